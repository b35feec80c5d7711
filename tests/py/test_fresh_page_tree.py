"""Files written afresh from a source whose page tree is broken in a way the
reader steps over (a loop, a kid that is no page, a /Count that disagrees
with the leaves): the output carries the pages the reader read, under a tree
qpdf accepts, and every reader counts them alike."""
import io
import subprocess

import pytest

from conftest import build_pdf, oracle
from quorvel import _quorvel as q

w = q.write
needs_qpdf = pytest.mark.tools("qpdf")

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def text(s):
    data = b"BT /F1 20 Tf 40 60 Td (%s) Tj ET" % s
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def page(content, extra=b""):
    return b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R %s >>" % (content, extra)


def tree(kids, count, extra=b""):
    return (b"<< /Type /Pages /Kids [%s] /Count %s /MediaBox [0 0 300 400] /Resources << /Font << /F1 6 0 R >> >> %s >>"
            % (kids, count, extra))


# Objects 3 and 4 are the pages (contents 5 and 7), 6 the font; object 8 is
# an intermediate node where a case needs one.
def source(pages_node, node8=b"null"):
    return build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", pages_node, page(5), page(7, b"/Rotate 90"),
                      text(b"first"), FONT, text(b"second"), node8])


BROKEN = {
    # A kid that leads back to the root: the reader walks it once.
    "loop": source(tree(b"3 0 R 8 0 R", b"3"), b"<< /Type /Pages /Kids [2 0 R 4 0 R] /Count 2 /Parent 2 0 R >>"),
    # Kids that resolve to nothing or to no page node.
    "null kid": source(tree(b"3 0 R 40 0 R 4 0 R 8 0 R", b"4")),
    # Counts that disagree with the leaves, on the root and below it.
    "count": source(tree(b"8 0 R 4 0 R", b"6"), b"<< /Type /Pages /Kids [3 0 R] /Count 3 /Parent 2 0 R >>"),
    "hostile count": source(tree(b"3 0 R 4 0 R", b"-2147483648")),
}

OVERLAY = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                     b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Font << /F1 5 0 R >> >>"
                     b" /Contents 4 0 R >>", text(b"mark"), FONT])


def counts(data, password=""):
    """The page count by quorvel, pikepdf and PyMuPDF."""
    pikepdf, pymupdf = oracle("pikepdf"), oracle("pymupdf")
    ours = q.Document(data=data, password=password).page_count
    with pikepdf.open(io.BytesIO(data), password=password) as p:
        theirs = len(p.pages)
    with pymupdf.open(stream=data, filetype="pdf") as d:
        if password:
            assert d.authenticate(password)
        mupdf = d.page_count
    return ours, theirs, mupdf


def qpdf_check(tmp_path, data, password=""):
    path = tmp_path / "out.pdf"
    path.write_bytes(data)
    r = subprocess.run(["qpdf", "--check", *([f"--password={password}"] if password else []), str(path)],
                       capture_output=True, text=True)
    return r.returncode == 0 and "WARNING" not in r.stdout + r.stderr, r.stdout + r.stderr


@needs_qpdf
@pytest.mark.parametrize("data", BROKEN.values(), ids=BROKEN.keys())
def test_fresh_writes_carry_the_pages_read(tmp_path, data):
    doc = q.Document(data=data)
    read = [(p.extract_text().strip(), p.rotation, p.media_box) for p in doc]
    assert [t for t, _, _ in read] == ["first", "second"]
    for name, out, password in [
        ("rewrite", w.rewrite(data), ""),
        ("decrypt", w.decrypt(data), ""),
        ("encrypt", w.encrypt(data, user_password="u"), "u"),
        ("rotate", w.rotate(data, 180, pages=[0], rewrite=True), ""),
        ("watermark", w.watermark(data, OVERLAY, rewrite=True), ""),
    ]:
        ok, said = qpdf_check(tmp_path, out, password)
        assert ok, f"{name}: {said}"
        assert counts(out, password) == (2, 2, 2), name
        got = q.Document(data=out, password=password)
        assert [(p.rotation, p.media_box) for p in got] == \
            [((r + 180) % 360 if name == "rotate" and i == 0 else r, box) for i, (_, r, box) in enumerate(read)], name
