"""Structure-tree reading order on tagged LibreOffice exports, their reordered copies and untagged pages."""

import re
import unicodedata

import pikepdf
import pytest

import _quorvel_test_hooks as hooks
import quorvel
from conftest import html_to_pdf, need

# Headings, nested lists and a table with a merged cell.
HTML = """<html><body>
<h1>Alpha heading</h1>
<p>First paragraph text.</p>
<h2>Beta subheading</h2>
<ul><li>Item one<ul><li>Nested item two</li><li>Nested item three</li></ul></li><li>Item four</li></ul>
<table border="1"><tr><td colspan="2">Merged cell</td></tr><tr><td>Cell left</td><td>Cell right</td></tr></table>
<h3>Gamma third</h3>
<ol><li>Numbered first</li><li>Numbered second<ol><li>Deep numbered</li></ol></li></ol>
<p>Closing words here.</p>
</body></html>
"""

TAGGED = 'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"}}'


@pytest.fixture(scope="module")
def tagged(tmp_path_factory):
    need("soffice")
    d = tmp_path_factory.mktemp("tagged")
    path = html_to_pdf(d, HTML, TAGGED)
    assert path.exists(), "LibreOffice made no PDF"
    with pikepdf.open(path) as pdf:
        assert "/StructTreeRoot" in pdf.Root
    return path


def norm(text):
    return re.sub(r"\s+", "", unicodedata.normalize("NFKC", text))


def tree_mcids(pdf, page):
    """MCIDs of `page` in a depth-first, pre-order walk of /StructTreeRoot /K."""
    out = []

    def walk(k, pg):
        if isinstance(k, pikepdf.Array):
            for kid in k:
                walk(kid, pg)
        elif isinstance(k, int):
            if pg is not None and pg.objgen == page.objgen:
                out.append(int(k))
        elif isinstance(k, pikepdf.Dictionary):
            own = k.get("/Pg", pg)
            if k.get("/Type") == "/MCR":
                if own is not None and own.objgen == page.objgen:
                    out.append(int(k.MCID))
            elif k.get("/Type") != "/OBJR" and "/K" in k:
                walk(k.K, own)

    walk(pdf.Root.StructTreeRoot.get("/K"), None)
    return out


def mcid_texts(path, index):
    """Text of each marked-content sequence, by pdfplumber's per-character MCIDs."""
    import pdfplumber

    texts = {}
    with pdfplumber.open(path) as p:
        for c in p.pages[index].chars:
            if c.get("mcid") is not None:
                texts[c["mcid"]] = texts.get(c["mcid"], "") + c["text"]
    return texts


def expected_text(path, index=0):
    with pikepdf.open(path) as pdf:
        order = tree_mcids(pdf, pdf.pages[index].obj)
    texts = mcid_texts(path, index)
    assert order and set(texts) <= set(order)
    return "".join(norm(texts.get(m, "")) for m in order)


def our_text(spans):
    return "".join(norm(s.text) for s in spans if s.artifact is None)


def reversed_copy(src, dst):
    """The page's top-level marked-content sequences written in reverse order."""
    with pikepdf.open(src) as pdf:
        page = pdf.pages[0]
        ops = pikepdf.parse_content_stream(page)
        head, blocks, tail, depth, current = [], [], [], 0, None
        for operands, op in ops:
            name = str(op)
            if depth == 0 and name == "BDC" and current is None:
                current = []
            if current is not None:
                current.append((operands, op))
            elif blocks:
                tail.append((operands, op))
            else:
                head.append((operands, op))
            if name in ("BDC", "BMC"):
                depth += 1
            elif name == "EMC":
                depth -= 1
                if depth == 0 and current is not None:
                    blocks.append(current)
                    current = None
        assert len(blocks) > 3
        # Whatever lies between the sequences (artifacts) follows them.
        page.obj.Contents = pdf.make_stream(pikepdf.unparse_content_stream(
            head + [item for block in reversed(blocks) for item in block] + tail))
        pdf.save(dst)


def test_tagged_export_follows_the_tree(tagged):
    doc = quorvel.Document(str(tagged))
    want = expected_text(tagged)
    spans = list(doc[0].spans(reading_order="structure-tree"))
    assert our_text(spans) == want
    # This export writes content in tree order already; the document-wide walk agrees page by page.
    assert our_text(doc.spans(reading_order="structure-tree")) == our_text(
        s for i in range(len(doc)) for s in doc[i].spans(reading_order="structure-tree"))


def test_reordered_copy_comes_back_in_tree_order(tagged, tmp_path):
    copy = tmp_path / "reversed.pdf"
    reversed_copy(tagged, copy)
    doc = quorvel.Document(str(copy))
    want = expected_text(tagged)
    content = our_text(doc[0].spans())
    assert content != want  # the copy's content order really differs
    assert our_text(doc[0].spans(reading_order="structure-tree")) == want
    assert our_text(doc.spans(pages=[0], reading_order="structure-tree")) == want
    assert our_text(doc[0].spans(reading_order="geometric")) == content


def types_of(spans, prefix):
    """(innermost type, path) of the first span of the run of spans whose text starts `prefix`."""
    joined, starts = "", []
    for text, inner, path in spans:
        starts.append((len(joined), inner, path))
        joined += norm(text)
    at = joined.index(norm(prefix))
    return next((inner, path) for pos, inner, path in starts if pos >= at)


def test_structure_carries_standard_types(tagged, tmp_path):
    copy = tmp_path / "reversed.pdf"
    reversed_copy(tagged, copy)
    for path in (tagged, copy):
        spans, order = hooks.structure_spans(path.read_bytes(), 0)
        assert order == "structure-tree"
        cases = [
            ("Alpha heading", "H1", ["Document", "H1"]),
            ("Beta subheading", "H2", ["Document", "H2"]),
            ("First paragraph", "P", ["Document", "P"]),
            ("Nested item two", "P", ["Document", "L", "LI", "LBody", "L", "LI", "LBody", "P"]),
            ("Merged cell", "P", ["Document", "Table", "TR", "TD", "P"]),
            ("Deep numbered", "P", ["Document", "L", "LI", "LBody", "L", "LI", "LBody", "P"]),
        ]
        for prefix, inner, want in cases:
            assert types_of(spans, prefix) == (inner, want), prefix
        # Every span LibreOffice tags sits under the Document element.
        assert all(p[0] == "Document" for _, inner, p in spans if p)


def test_untagged_pages_keep_content_order(tmp_path):
    from conftest import build_pdf

    content = b"BT /F1 12 Tf 72 700 Td (second) Tj 0 40 Td (first) Tj ET"
    data = build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ])
    doc = quorvel.Document(data=data)
    assert [s.text for s in doc[0].spans(reading_order="structure-tree")] == ["second", "first"]
    assert [s.text for s in doc.spans(reading_order="structure-tree")] == ["second", "first"]
    spans, order = hooks.structure_spans(data, 0)
    assert order == "content"
    assert spans == [("second", None, None), ("first", None, None)]
