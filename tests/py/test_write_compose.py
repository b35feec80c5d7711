"""The composition classes of the write submodule: conversions and their
messages, |, lowering to bytes, and the atomic save."""
import io
import os
import subprocess
import sys

import pytest

import quorvel
from quorvel._quorvel import write as w

PIL = pytest.importorskip("PIL.Image")


def png():
    buf = io.BytesIO()
    PIL.new("RGB", (20, 10), (200, 10, 10)).save(buf, "PNG")
    return buf.getvalue()


def doc():
    page = (w.Page() | w.Text("Hello", (72, 720)) | w.Paragraph("Some words " * 40, (72, 400, 400, 700), align="justify")
            | w.Image(png(), (72, 300), width=100) | w.Link((72, 700, 200, 730), url="https://example.org/"))
    return w.Pdf() | page | w.Metadata(title="T") | w.Page("letter", landscape=True)


def test_to_bytes_and_save(tmp_path):
    pdf = doc()
    data = pdf.to_bytes()
    assert data == pdf.to_bytes()
    path = tmp_path / "out.pdf"
    pdf.save(path)
    assert path.read_bytes() == data
    d = quorvel.Document(str(path))
    assert len(d) == 2 and d[1].media_box == (0, 0, 792, 612)
    r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert r.returncode == 0 and "WARNING" not in r.stdout + r.stderr


@pytest.mark.parametrize("make,exc,msg", [
    (lambda: w.Page(size=(612, 0)), ValueError, "page size must be two positive numbers of points, got (612, 0)"),
    (lambda: w.Page(size=[612, 792]), TypeError,
     "size must be a page size name, a '<width>x<height>' string or a (width, height) tuple of points, not list"),
    (lambda: w.Page(size=(1, 2, 3)), TypeError,
     "size must be a page size name, a '<width>x<height>' string or a (width, height) tuple of points, not tuple"),
    (lambda: w.Page(landscape=1), TypeError, None),
    (lambda: w.Text("x", (1, 2, 3)), ValueError, None),
    (lambda: w.Text("x", [1, 2]), TypeError, None),
    (lambda: w.Text("x", (1, 2), font=None), TypeError, None),
    (lambda: w.Link((0, 0, 1, 1)), TypeError, "Link needs exactly one of url or page"),
    (lambda: w.Link((0, 0, 1, 1), url="u", page=1), TypeError, "Link accepts only one of url or page, not both"),
    (lambda: w.Paragraph("x", (0, 0, 1, 1), align="Left"), TypeError,
     'unknown paragraph align "Left": left, center, right or justify'),
    (lambda: w.Image(5, (1, 1)), TypeError, "Image data must be str (path) or bytes, got int"),
    (lambda: w.Pdf() | w.Text("x", (1, 1)), TypeError, "Pdf cannot compose with Text"),
    (lambda: w.Pdf() | w.Metadata() | w.Metadata(), TypeError, "Pdf already has Metadata \u2014 one per document"),
    (lambda: w.Page() | 5, TypeError, "Page cannot compose with int"),
    (lambda: w.Text("x", (1, 1)) | w.Page(), TypeError, None),
    (lambda: w.Pdf() | quorvel.Document(data=w.Pdf().__or__(w.Page()).to_bytes())[0], TypeError,
     "Pdf cannot compose with Page"),
    (lambda: w.Page("ledger"), quorvel.PdfError, None),
    (lambda: w.Pdf().to_bytes(), quorvel.PdfError, "a document needs at least one page"),
    (lambda: (w.Pdf() | (w.Page() | w.Image("/nonexistent/x.png", (0, 0)))).to_bytes(), quorvel.PdfError, None),
    (lambda: (w.Pdf() | (w.Page() | w.Image(b"nope", (0, 0)))).to_bytes(), quorvel.PdfError,
     "invalid image: not a png or jpeg (by content)"),
    (lambda: (w.Pdf() | (w.Page() | w.Link((0, 0, 1, 1), page=3))).to_bytes(), quorvel.PdfError,
     "link target page 3 is out of range: the document has 1 pages"),
    (lambda: w.Text("\udc80", (1, 1)), UnicodeEncodeError, None),
])
def test_refusals(make, exc, msg):
    with pytest.raises(exc) as e:
        make()
    if msg is not None:
        assert str(e.value) == msg


def test_missing_directory(tmp_path):
    with pytest.raises(quorvel.PdfError) as e:
        doc().save(tmp_path / "missing" / "x.pdf")
    assert str(e.value).startswith("i/o error: ")


def test_save_keeps_mode_and_follows_symlinks(tmp_path):
    target = tmp_path / "real.pdf"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.pdf"
    link.symlink_to(target)
    doc().save(str(link))
    assert link.is_symlink() and target.read_bytes() == doc().to_bytes()
    assert (target.stat().st_mode & 0o777) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.pdf", "real.pdf"]


def test_failed_save_leaves_the_file(tmp_path):
    target = tmp_path / "keep.pdf"
    target.write_bytes(b"original bytes")
    prog = (
        "import resource, signal, sys\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "from quorvel._quorvel import write as w\n"
        "import quorvel\n"
        "pdf = w.Pdf() | (w.Page() | w.Paragraph('word ' * 300, (0, 0, 595, 842)))\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))\n"
        "try:\n"
        "    pdf.save(sys.argv[1])\n"
        "except quorvel.PdfError as e:\n"
        "    print(e)\n"
    )
    r = subprocess.run([sys.executable, "-c", prog, str(target)], capture_output=True, text=True)
    assert r.stdout.startswith("i/o error: "), r.stdout + r.stderr
    assert target.read_bytes() == b"original bytes"
    assert [p.name for p in tmp_path.iterdir()] == ["keep.pdf"]
