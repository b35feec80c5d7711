"""What the writers and Document(path) refuse or read otherwise than they
did: a unit after the height measures both sides of a page size, a page side
above 14,400 units and a negative page margin are refused, high-quality
printing granted alone brings printing with it, and a path that is not a
regular file is refused instead of blocking or reading without end."""
import io
import os
import subprocess
import sys
import textwrap

import pytest

import quorvel
from quorvel._quorvel import write as w


def page_size(data):
    page = quorvel.Document(data=data)[0]
    return page.width, page.height


@pytest.mark.parametrize("size,want", [
    ("210x297mm", (595.2756, 841.8898)),
    ("8.5x11in", (612, 792)),
    ("8.5 x 11 in", (612, 792)),
    ("20x30cm", (566.9291, 850.3937)),
    ("210mmx297", (595.2756, 297)),     # a unit after the width alone stays with it
    ("400ptx6in", (400, 432)),
    ("14400x14400", (14400, 14400)),
    ("200x200in", (14400, 14400)),
])
def test_page_size_units(size, want):
    got = page_size(quorvel.md_to_pdf("x", size=size))
    assert got == pytest.approx(want, abs=1e-3)
    got = page_size((w.Pdf() | w.Page(size=size)).to_bytes())
    assert got == pytest.approx(want, abs=1e-3)


@pytest.mark.parametrize("size,shown", [
    ("14401x14401", "14401 x 14401"),
    ("1e6x1e6in", "72000000 x 72000000"),
    ("10x14400.5", "10 x 14400.5"),
    ("201x10in", "14472 x 720"),
])
def test_page_sides_above_the_format_limit(size, shown):
    want = f'page size "{size}" is {shown} pt: a side may be at most 14400 pt'
    for call in (lambda: quorvel.md_to_pdf("x", size=size), lambda: quorvel.md_to_pdf("x", size=size, landscape=True),
                 lambda: w.Page(size=size)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == want


@pytest.mark.parametrize("size,want", [
    ((14401, 10), "page size (14401, 10) is 14401 x 10 pt: a side may be at most 14400 pt"),
    ((10, 1e300), "page size (10, 1e300) is 10 x 1e300 pt: a side may be at most 14400 pt"),
])
def test_page_tuples_above_the_format_limit(size, want):
    with pytest.raises(ValueError) as e:
        w.Page(size=size)
    assert str(e.value) == want
    assert page_size((w.Pdf() | w.Page(size=(14400, 14400))).to_bytes()) == (14400, 14400)


@pytest.mark.parametrize("theme,side,value", [
    ("body { margin: -1e6pt }", "top", "-1e+06"),
    ("body { margin: 72pt 72pt 72pt -1pt }", "left", "-1"),
    ("body { margin-bottom: -0.5in }", "bottom", "-36"),
])
def test_negative_page_margins_are_refused(theme, side, value):
    with pytest.raises(ValueError) as e:
        quorvel.md_to_pdf("a word", theme=theme)
    assert str(e.value) == f"body margin-{side} of {value} pt is negative: the page margins must be 0 or more"


def test_zero_page_margins_and_negative_element_margins_stay_accepted():
    assert quorvel.md_to_pdf("a word", theme="body { margin: 0 }").startswith(b"%PDF")
    assert quorvel.md_to_pdf("a\n\nb", theme="p { margin-top: -4pt }").startswith(b"%PDF")


def test_print_hires_brings_print():
    pikepdf = pytest.importorskip("pikepdf")
    data = (w.Pdf() | w.Page()).to_bytes()

    def allowed(allow):
        out = w.encrypt(data, owner_password="owner", allow=allow)
        with pikepdf.open(io.BytesIO(out)) as pdf:
            a = pdf.allow
            return a.print_lowres, a.print_highres, a.modify_other

    assert allowed(["print-hires"]) == (True, True, False)
    assert allowed(["print-hires", "print"]) == (True, True, False)
    assert allowed(["print"]) == (True, False, False)
    assert allowed([]) == (False, False, False)


# Run in a child so that the old behaviour, reading /dev/zero without end or
# waiting on a pipe with the interpreter lock held, fails by the time-out
# instead of hanging the run.
PATHS_SCRIPT = textwrap.dedent("""
    import os, resource, sys, threading
    resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
    import quorvel
    from quorvel._quorvel import write as w

    fifo, pdf = sys.argv[1], sys.argv[2]
    calls = {"Document": lambda path: quorvel.Document(path),
             "Image": lambda path: (w.Pdf() | (w.Page() | w.Image(path, (0, 0)))).to_bytes()}
    for what, path in [("Image", fifo), ("Document", "/dev/zero"), ("Image", "/dev/zero"),
                       ("Document", sys.argv[3]), ("Image", sys.argv[3])]:
        try:
            calls[what](path)
            print(what, "read")
        except quorvel.PdfError as e:
            print(what, e)
        except MemoryError:
            print(what, "MemoryError")
        sys.stdout.flush()

    # A pipe is read, not refused, and while it waits for its writer the
    # interpreter goes on: here the writer is this process's own thread.
    opened = []
    reader = threading.Thread(target=lambda: opened.append(quorvel.Document(fifo)))
    reader.start()
    reader.join(0.5)
    print("waiting" if reader.is_alive() else "ended early")
    with open(fifo, "wb") as f:
        f.write(open(pdf, "rb").read())
    reader.join(30)
    print("pages", opened[0].page_count if opened else None)
""")


def test_paths_that_are_not_regular_files(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    pdf = tmp_path / "one.pdf"
    pdf.write_bytes((w.Pdf() | w.Page()).to_bytes())
    script = tmp_path / "paths.py"
    script.write_text(PATHS_SCRIPT)
    p = subprocess.run([sys.executable, str(script), str(fifo), str(pdf), str(tmp_path)], capture_output=True,
                       text=True, timeout=60)
    assert p.returncode == 0, p.stderr
    assert p.stdout.splitlines() == [
        # A pipe has no size to check before an image is read whole.
        f'Image failed to read image "{fifo}": not a regular file',
        "Document i/o error: not a regular file or a pipe",
        'Image failed to read image "/dev/zero": not a regular file',
        "Document i/o error: Is a directory (os error 21)",
        f'Image failed to read image "{tmp_path}": Is a directory (os error 21)',
        "waiting",
        "pages 1",
    ]
