"""Files whose catalog reaches no page, read through the page objects the file
scan finds, and files whose tree is broken in a way the reader steps over (a
loop, a kid that is no page, a /Count that disagrees with the leaves): every
operation that writes them afresh keeps exactly the pages the reader shows,
in its order, with what they inherit, under a tree qpdf accepts and every
reader counts alike; so does a file whose own tree is sound, under a tree
rebuilt from its pages."""
import io
import subprocess

import pytest

from conftest import build_pdf
from quorvel import _quorvel as q

w = q.write
pikepdf = pytest.importorskip("pikepdf")
pymupdf = pytest.importorskip("pymupdf")
needs_qpdf = pytest.mark.tools("qpdf")

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def text(s):
    data = b"BT /F1 20 Tf 40 60 Td (%s) Tj ET" % s
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def recovered_pdf(pages_entry, root=1):
    """Three pages: two under a /Pages node the catalog does not reach (which
    gives them a 300 x 400 box, /Rotate 90 and the font; the second turns
    itself to 180), and one standing alone with its own box and font."""
    return build_pdf([
        b"<< /Type /Catalog " + pages_entry + b" /PageMode /UseNone >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 300 400] /Rotate 90"
        b" /Resources << /Font << /F1 8 0 R >> >> >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 5 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R /Rotate 180 >>",
        text(b"first"),
        text(b"second"),
        b"<< /Type /Page /MediaBox [0 0 500 250] /Resources << /Font << /F1 8 0 R >> >> /Contents 9 0 R >>",
        FONT,
        text(b"third"),
        b"[3 0 R 4 0 R]",
    ], "/Root %d 0 R" % root)


# Every way a catalog can fail to reach the pages.
BROKEN = {
    "missing": b"",
    "null": b"/Pages null",
    "dangling": b"/Pages 40 0 R",
    "string": b"/Pages (2 0 R)",
    "array": b"/Pages 10 0 R",
    "empty tree": b"/Pages << /Type /Pages /Kids [] >>",
    "dead kids": b"/Pages << /Type /Pages /Kids [40 0 R 41 0 R] /Count 2 >>",
    # /Root names the first page itself.
    "root is a page": 3,
}


def shown(data, password=""):
    """What a reader sees: per page its text, rotation and media box."""
    with pymupdf.open(stream=data, filetype="pdf") as d:
        if password:
            assert d.authenticate(password)
        return [(p.get_text().strip(), p.rotation, tuple(p.mediabox)) for p in d]


def ours(data):
    doc = q.Document(data=data)
    return [(p.extract_text().strip(), p.rotation, tuple(p.media_box)) for p in doc]


def checked(tmp_path, data, password=""):
    path = tmp_path / "out.pdf"
    path.write_bytes(data)
    r = subprocess.run(["qpdf", "--check", *([f"--password={password}"] if password else []), str(path)],
                       capture_output=True, text=True)
    assert r.returncode == 0 and "WARNING" not in r.stdout + r.stderr, r.stdout + r.stderr
    with pikepdf.open(io.BytesIO(data), password=password) as p:
        count = len(p.pages)
    got = shown(data, password)
    assert count == len(got)
    return got


EXPECTED = [("first", 90, (0.0, 0.0, 300.0, 400.0)), ("second", 180, (0.0, 0.0, 300.0, 400.0)),
            ("third", 0, (0.0, 0.0, 500.0, 250.0))]


@needs_qpdf
@pytest.mark.parametrize("entry", BROKEN.values(), ids=BROKEN.keys())
def test_recovered_pages_survive_every_fresh_write(tmp_path, entry):
    data = recovered_pdf(b"", root=entry) if isinstance(entry, int) else recovered_pdf(entry)
    assert ours(data) == EXPECTED
    for name, out, password, want in [
        ("rewrite", w.rewrite(data), "", EXPECTED),
        ("decrypt", w.decrypt(data), "", EXPECTED),
        ("encrypt", w.encrypt(data, user_password="u"), "u", EXPECTED),
        ("merge", w.merge([data, (data, [2, 0])]), "", EXPECTED + [EXPECTED[2], EXPECTED[0]]),
        ("rotate", w.rotate(data, 90, pages=[1, 2], rewrite=True), "",
         [EXPECTED[0], ("second", 270, EXPECTED[1][2]), ("third", 90, EXPECTED[2][2])]),
    ]:
        assert checked(tmp_path, out, password) == want, name
        if not password:
            assert ours(out) == want, name
    parts = w.split(data, 2)
    assert [checked(tmp_path, part) for part in parts] == [EXPECTED[:2], EXPECTED[2:]]


@needs_qpdf
def test_recovered_pages_take_the_watermark(tmp_path):
    data = recovered_pdf(b"/Pages null")
    overlay = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 5 0 R"
                         b" >> >> /Contents 4 0 R >>", text(b"mark"), FONT])
    got = checked(tmp_path, w.watermark(data, overlay, rewrite=True))
    assert [(sorted(t.split()), r, box) for t, r, box in got] == \
        [(sorted(["mark", word]), r, box) for word, r, box in EXPECTED]


def test_a_sound_tree_is_rebuilt_from_the_pages_read():
    # The catalog reaches the two pages under object 2: the lone third page
    # is not the reader's and stays behind, and the pages come out under a
    # tree of their own, each carrying the box it inherited.
    data = recovered_pdf(b"/Pages 2 0 R")
    assert ours(data) == EXPECTED[:2]
    out = w.rewrite(data)
    assert ours(out) == EXPECTED[:2]
    with pymupdf.open(stream=out, filetype="pdf") as d:
        node = int(d.xref_get_key(d.pdf_catalog(), "Pages")[1].split()[0])
        assert d.xref_get_key(node, "Kids")[1].count(" R") == 2
        assert d.xref_get_key(node, "Count") == ("int", "2")
        assert d.xref_get_key(node, "MediaBox") == ("null", "null")
        assert [d.xref_get_key(page.xref, "MediaBox") for page in d] == [("array", "[0 0 300 400]")] * 2
        assert [d.xref_get_key(page.xref, "Parent")[1] for page in d] == [f"{node} 0 R"] * 2
        assert "third" not in "".join(page.get_text() for page in d)


def broken_tree(pages_node, node8=b"null"):
    """Pages 3 and 4 (contents 5 and 7, font 6) under the given root node;
    object 8 is an intermediate node where a case needs one."""
    page = b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R %s >>"
    return build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", pages_node, page % (5, b""), page % (7, b"/Rotate 90"),
                      text(b"first"), FONT, text(b"second"), node8])


def tree_node(kids, count):
    return (b"<< /Type /Pages /Kids [%s] /Count %s /MediaBox [0 0 300 400] /Resources << /Font << /F1 6 0 R >> >> >>"
            % (kids, count))


BROKEN_TREES = {
    # A kid that leads back to the root: the reader walks it once.
    "loop": broken_tree(tree_node(b"3 0 R 8 0 R", b"3"),
                        b"<< /Type /Pages /Kids [2 0 R 4 0 R] /Count 2 /Parent 2 0 R >>"),
    # Kids that resolve to nothing or to no page node.
    "null kid": broken_tree(tree_node(b"3 0 R 40 0 R 4 0 R 8 0 R", b"4")),
    # Counts that disagree with the leaves, on the root and below it.
    "count": broken_tree(tree_node(b"8 0 R 4 0 R", b"6"), b"<< /Type /Pages /Kids [3 0 R] /Count 3 /Parent 2 0 R >>"),
    "hostile count": broken_tree(tree_node(b"3 0 R 4 0 R", b"-2147483648")),
}


def counts_are_true(data, password=""):
    """Whether every node of the written tree counts the leaves below it."""
    with pikepdf.open(io.BytesIO(data), password=password) as p:
        def leaves(node):
            if node.get("/Type") == "/Page":
                return 1
            n = sum(leaves(kid) for kid in node.Kids)
            assert int(node.Count) == n
            return n
        leaves(p.Root.Pages)
    return True


@needs_qpdf
@pytest.mark.parametrize("data", BROKEN_TREES.values(), ids=BROKEN_TREES.keys())
def test_broken_trees_are_written_as_the_pages_read(tmp_path, data):
    read = ours(data)
    assert read == [("first", 0, (0.0, 0.0, 300.0, 400.0)), ("second", 90, (0.0, 0.0, 300.0, 400.0))]
    overlay = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                         b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 5 0 R"
                         b" >> >> /Contents 4 0 R >>", text(b"mark"), FONT])
    turned = [("first", 180, read[0][2]), read[1]]
    for name, out, password, want in [
        ("rewrite", w.rewrite(data), "", read),
        ("decrypt", w.decrypt(data), "", read),
        ("encrypt", w.encrypt(data, user_password="u"), "u", read),
        ("rotate", w.rotate(data, 180, pages=[0], rewrite=True), "", turned),
    ]:
        assert checked(tmp_path, out, password) == want, name
        assert counts_are_true(out, password), name
    out = w.watermark(data, overlay, rewrite=True)
    assert counts_are_true(out)
    marked = checked(tmp_path, out)
    assert [(sorted(t.split()), r, box) for t, r, box in marked] == \
        [(sorted(["mark", word]), r, box) for word, r, box in read]
