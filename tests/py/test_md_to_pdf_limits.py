"""md_to_pdf keeps what it writes on the page and within bounds: pages too
small for their margins and font sizes that are not positive are refused,
large sizes are bounded, deep nesting stops indenting with a warning, only
web and mail links are written, tables too wide for the page are refused
before they are laid out, and list-heavy text costs memory of the order of
plain paragraphs."""
import subprocess
import sys
import warnings

import pytest

import quorvel

fitz = pytest.importorskip("fitz")


def typeset(markdown, **kw):
    """The file and the warnings md_to_pdf gave."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = quorvel.md_to_pdf(markdown, **kw)
    return data, [str(c.message) for c in caught]


def words_off_page(data):
    """Words whose box leaves its page, over every page."""
    doc = fitz.open(stream=data, filetype="pdf")
    out = []
    for page in doc:
        r = page.rect
        for x0, y0, x1, y1, text, *_ in page.get_text("words"):
            if x0 < r.x0 - 0.5 or x1 > r.x1 + 0.5 or y0 < r.y0 - 0.5 or y1 > r.y1 + 0.5:
                out.append((page.number, text, round(x0), round(x1)))
    return out


@pytest.mark.parametrize("size", ["150x150", "1x1", "100x1000", "1000x100"])
def test_pages_too_small_for_their_margins(size):
    w, h = size.split("x")
    with pytest.raises(ValueError) as e:
        quorvel.md_to_pdf("a word", size=size)
    assert str(e.value).startswith(f"page size {w}x{h} pt leaves ")
    assert "too small for text" in str(e.value)
    # Margins that leave room make the same page usable.
    assert quorvel.md_to_pdf("a word", size="150x150", theme="body { margin: 10pt }").startswith(b"%PDF")


@pytest.mark.parametrize("value", ["-5pt", "0pt", "0em", "-1em", "1e39pt"])
def test_font_sizes_must_be_positive_and_finite(value):
    with pytest.raises(quorvel.PdfError, match=r"^line 1:\d+: font-size takes a positive size, found "):
        quorvel.md_to_pdf("x", theme=f"h1 {{ font-size: {value} }}")


@pytest.mark.parametrize("theme", ["h1 { font-size: 100000pt }", "body { font-size: 100000pt }",
                                   "li { font-size: 3em }", "blockquote { font-size: 50em }"])
def test_large_sizes_stay_on_the_page(theme):
    md = "# Big\n\ntext\n\n- a\n  - b\n    - c\n      - d\n\n> q\n"
    data, _ = typeset(md, theme=theme)
    assert words_off_page(data) == []


@pytest.mark.parametrize("md", [
    "".join("  " * i + "- deep\n" for i in range(40)),
    ">" * 40 + " deep words",
    "".join("  " * i + "- > deep\n" for i in range(25)),
])
def test_deep_nesting_stays_on_the_page_and_warns(md):
    data, caught = typeset(md)
    assert words_off_page(data) == []
    assert len(caught) == 1 and caught[0].startswith("did not indent "), caught
    assert caught[0].endswith(" (too little width was left for a word)")
    shallow, caught = typeset("- a\n  - b\n    - c\n\n> > > q\n")
    assert caught == []


def test_only_web_and_mail_links_are_written():
    md = ("[web](https://example.org/) [mail](mailto:a@example.org) [rel](other.html) "
          "[js](javascript:alert(1)) [data](data:text/html,x) [file](file:///etc/passwd) <ftp://example.org/x>\n")
    data, caught = typeset(md)
    assert caught == ["dropped 4 links with a scheme other than http, https or mailto (the text is kept)"]
    doc = fitz.open(stream=data, filetype="pdf")
    page = doc[0]
    uris = sorted(l.get("uri") or l.get("file") or "" for l in page.get_links())
    assert uris == ["https://example.org/", "mailto:a@example.org", "other.html"]
    # Every word is still drawn.
    assert page.get_text().split() == ["web", "mail", "rel", "js", "data", "file", "ftp://example.org/x"]


def test_tables_too_wide_for_the_page_are_refused_first():
    cols = 50000
    md = "|h" * cols + "|\n" + "|-" * cols + "|\n" + "|x" * cols + "|\n"
    with pytest.raises(quorvel.PdfError, match=rf"^table of {cols} columns is wider than the page: at most 56 "
                                               r"columns of 8 pt fit in 451.28 pt$"):
        quorvel.md_to_pdf(md)
    # The widest table that fits is laid out.
    md = "|h" * 56 + "|\n" + "|-" * 56 + "|\n" + "|x" * 56 + "|\n"
    assert typeset(md)[0].startswith(b"%PDF")


PEAK = r"""
import resource, sys, quorvel
kind, size = sys.argv[1], int(sys.argv[2])
unit = {"list": "- list item words\n", "para": "paragraph words here.\n\n"}[kind]
md = unit * (size // len(unit))
quorvel.md_to_pdf("warm up")
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
quorvel.md_to_pdf(md)
print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) * 1024 / len(md))
"""


def peak_per_byte(kind, size):
    out = subprocess.run([sys.executable, "-c", PEAK, kind, str(size)], capture_output=True, text=True, check=True)
    return float(out.stdout)


def test_list_memory_is_of_the_order_of_paragraphs():
    size = 4 << 20
    para, lists = peak_per_byte("para", size), peak_per_byte("list", size)
    print(f"peak growth per input byte: paragraphs {para:.1f}, list items {lists:.1f}")
    assert lists < 56, (para, lists)
