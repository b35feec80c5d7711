"""Text, Markdown and layout of sample files a new user meets first: Arabic
whose producer maps a whole word to one glyph, and literal asterisks beside
an emphasised word, read back with GitHub's Markdown parser."""

import re

import pytest

import quorvel
from conftest import CORPUS

SAMPLES = CORPUS / "sample-files"
ARABIC = ["habibi.pdf", "habibi-oneline-cmap.pdf", "habibi-rotated.pdf"]
WORD = "\u062d\u064e\u0628\u064a\u0628\u064a"  # the word as the producer's ToUnicode gives it


def sample(*parts):
    path = SAMPLES.joinpath(*parts)
    if not path.exists():
        pytest.skip(f"shared corpus not present: {path}")
    return path


def words(text):
    return re.sub(r"\s+", " ", text).strip()


@pytest.mark.parametrize("name", ARABIC)
def test_arabic_entry_points_agree_with_the_spans(name):
    doc = quorvel.Document(str(sample("015-arabic", name)))
    for page in doc:
        spans = words(" ".join(s.text for s in page.spans()))
        assert spans == f"{WORD} habibi {WORD}"
        assert words(page.extract_text()) == spans
        assert words(page.extract_markdown()) == spans
        assert [words(b.text) for b in page.layout()] == [spans]
    assert [words(t) for t in doc.extract_text().split("\f")] == [f"{WORD} habibi {WORD}"] * len(doc)
    assert [[words(b.text) for b in blocks] for blocks in doc.layout()] == [[f"{WORD} habibi {WORD}"]] * len(doc)


def test_literal_asterisks_beside_emphasis_read_back():
    cmarkgfm = pytest.importorskip("cmarkgfm", reason="cmarkgfm is not installed in the project environment")
    doc = quorvel.Document(str(sample("011-google-doc-document", "google-doc-document.pdf")))
    # The zen line sets "right" in Arial-ItalicMT (its /StemV of 129.9 counts
    # as bold) between two regular asterisks.
    line = next(l for l in doc.extract_markdown().splitlines() if "never is often better than" in l)
    html = cmarkgfm.github_flavored_markdown_to_html(line)
    assert "<em><strong>right</strong></em>" in html or "<strong><em>right</em></strong>" in html, html
    assert re.sub(r"<[^>]+>", "", html).strip() == "Although never is often better than *right* now."
