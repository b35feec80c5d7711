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


def test_document_parts_read_back(tmp_path):
    pikepdf = pytest.importorskip("pikepdf")
    outline = w.Outline(w.Bookmark("A", 0, children=[w.Bookmark("A1", 1), w.Bookmark("A2", 0)]), w.Bookmark("B", 1))
    pdf = (w.Pdf() | w.Page() | w.Page("a5") | outline | w.Viewer("two-page-left", "use-thumbs", 1)
           | w.Attachment("b.txt", b"bee") | w.Attachment("a.txt", bytearray(b"ay"), "text/plain", "first")
           | w.PageLabel(1, "letters-upper", "x", 2) | w.PageLabel(0) | w.Metadata(author="me"))
    data = pdf.to_bytes()
    with pikepdf.open(io.BytesIO(data)) as p:
        assert p.Root.PageLayout == "/TwoPageLeft" and p.Root.PageMode == "/UseThumbs"
        assert p.Root.OpenAction[0].objgen == p.pages[1].objgen
        names = p.Root.Names.EmbeddedFiles.Names
        assert [str(names[i]) for i in (0, 2)] == ["a.txt", "b.txt"]
        assert str(names[1].Desc) == "first" and names[1].EF.F.Subtype == "/text/plain"
        nums = p.Root.PageLabels.Nums
        assert int(nums[0]) == 0 and int(nums[2]) == 1 and nums[3].S == "/A" and int(nums[3].St) == 2
        assert str(p.docinfo.Author) == "me"
        top = p.Root.Outlines
        assert int(top.Count) == 4 and str(top.First.Title) == "A" and str(top.First.First.Next.Title) == "A2"
    d = quorvel.Document(data=data)
    assert len(d) == 2


def test_document_parts_in_pymupdf():
    pymupdf = pytest.importorskip("pymupdf")
    outline = w.Outline(w.Bookmark("A", 0, children=[w.Bookmark("A1", 2), w.Bookmark("\u00c4 2", 0)]),
                        w.Bookmark("B", 1))
    pdf = (w.Pdf() | w.Page() | w.Page("a5") | w.Page() | w.Page() | outline
           | w.Attachment("b.txt", b"bee") | w.Attachment("a.txt", b"ay", "text/plain", "first")
           | w.PageLabel(0, "roman-lower") | w.PageLabel(2, "letters-upper", "x-", 2) | w.Metadata(author="me"))
    with pymupdf.open(stream=pdf.to_bytes(), filetype="pdf") as d:
        assert d.get_toc() == [[1, "A", 1], [2, "A1", 3], [2, "\u00c4 2", 1], [1, "B", 2]]
        assert [p.get_label() for p in d] == ["i", "ii", "x-B", "x-C"]
        assert sorted(d.embfile_names()) == ["a.txt", "b.txt"]
        assert d.embfile_get("a.txt") == b"ay" and d.embfile_get("b.txt") == b"bee"
        assert d.embfile_info("a.txt")["description"] == "first"
        assert d.metadata["author"] == "me"
        assert [round(p.rect.width, 2) for p in d] == [595.28, 419.53, 595.28, 595.28]


def test_part_messages():
    cases = [
        (lambda: w.Viewer("x"), TypeError, 'unknown page layout "x": single-page, one-column, two-column-left, '
                                           "two-column-right, two-page-left or two-page-right"),
        (lambda: w.Viewer(mode="y"), TypeError, 'unknown page mode "y": use-none, use-outlines, use-thumbs or full-screen'),
        (lambda: w.PageLabel(0, "Decimal"), TypeError,
         'unknown page label style "Decimal": decimal, roman-upper, roman-lower, letters-upper or letters-lower'),
        (lambda: w.PageLabel(0, start_at=None), TypeError, None),
        (lambda: w.PageLabel(0, start_at=2**32), OverflowError, None),
        (lambda: w.Bookmark("t", -1), OverflowError, None),
        (lambda: w.Bookmark("t", 0, children="ab"), TypeError, None),
        (lambda: w.Outline(5), TypeError, None),
        (lambda: w.Pdf() | w.Outline() | w.Outline(), TypeError, "Pdf already has Outline \u2014 one per document"),
        (lambda: w.Pdf() | w.Viewer() | w.Viewer(), TypeError, "Pdf already has Viewer \u2014 one per document"),
        (lambda: w.Attachment("n", "text"), TypeError, None),
        (lambda: (w.Pdf() | w.Page() | w.PageLabel(0, start_at=0)).to_bytes(), quorvel.PdfError,
         "page label at page 0 has start_at 0: numbering starts at 1"),
        (lambda: (w.Pdf() | w.Page() | w.Attachment("x", b"") | w.Attachment("x", b"")).to_bytes(), quorvel.PdfError,
         'duplicate attachment name: "x"'),
        (lambda: (w.Pdf() | w.Page() | w.Viewer(open_to=1)).to_bytes(), quorvel.PdfError,
         "open_to target page 1 is out of range: the document has 1 pages"),
    ]
    for make, exc, msg in cases:
        with pytest.raises(exc) as e:
            make()
        if msg is not None:
            assert str(e.value) == msg


def test_deep_bookmarks():
    b = w.Bookmark("leaf", 0)
    for i in range(100_000):
        b = w.Bookmark(str(i), 0, children=[b])
    data = (w.Pdf() | w.Page() | w.Outline(b)).to_bytes()
    assert data.startswith(b"%PDF-1.7")
    del b  # released without recursion


@pytest.mark.parametrize("size,landscape,want", [("letter", True, "792 x 612"), ((500, 800), True, "800 x 500"),
                                                 ("a4", True, "841.89 x 595.28"), ("a4", False, "595.28 x 841.89")])
def test_landscape_sizes(tmp_path, size, landscape, want):
    path = tmp_path / "p.pdf"
    (w.Pdf() | w.Page(size, landscape=landscape)).save(path)
    out = subprocess.run(["pdfinfo", str(path)], capture_output=True, text=True).stdout
    line = next(l for l in out.splitlines() if l.startswith("Page size:"))
    assert line.split(":", 1)[1].strip().startswith(f"{want} pts"), line


def test_seeded_random_compositions(tmp_path):
    import random

    pymupdf = pytest.importorskip("pymupdf")
    rng = random.Random(1234)
    fonts = [getattr(w.Standard14, n) for n in ("HELVETICA", "TIMES_ITALIC", "COURIER_BOLD")]
    words = ["alpha", "beta", "\u00e9t\u00e9", "x" * 40, "", "\n"] * 6 + ["\u20ac", "\u03b1"]
    built = 0
    image = png()
    for case in range(40):
        pdf = w.Pdf()
        pages = rng.randint(1, 3)
        for _ in range(pages):
            page = w.Page(rng.choice(["a4", "letter", "a6", "10cmx5cm"]), landscape=rng.random() < 0.3)
            for _ in range(rng.randint(0, 4)):
                kind = rng.randrange(4)
                text = " ".join(rng.choice(words) for _ in range(rng.randint(0, 12)))
                if kind == 0:
                    page = page | w.Text(text.replace("\n", " "), (rng.uniform(0, 500), rng.uniform(0, 800)),
                                         font=rng.choice(fonts), size=rng.uniform(4, 30))
                elif kind == 1:
                    x0, y0 = rng.uniform(0, 300), rng.uniform(0, 500)
                    page = page | w.Paragraph(text, (x0, y0, x0 + rng.uniform(1, 300), y0 + rng.uniform(1, 300)),
                                              font=rng.choice(fonts), align=rng.choice(["left", "justify", "right"]))
                elif kind == 2:
                    page = page | w.Image(image, (rng.uniform(0, 400), rng.uniform(0, 700)),
                                          width=rng.choice([None, 50.0]))
                else:
                    page = page | w.Link((0, 0, 10, 10), page=rng.randrange(pages + 1))
            pdf = pdf | page
        if rng.random() < 0.5:
            pdf = pdf | w.Outline(w.Bookmark("b", rng.randrange(pages), children=[w.Bookmark("c", 0)]))
        if rng.random() < 0.5:
            pdf = pdf | w.PageLabel(0 if rng.random() < 0.9 else 1, "roman-lower", start_at=rng.randint(0, 9) or 1)
        try:
            data = pdf.to_bytes()
        except quorvel.PdfError:
            continue
        path = tmp_path / f"r{case}.pdf"
        path.write_bytes(data)
        r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
        assert r.returncode == 0 and "WARNING" not in r.stdout + r.stderr, (case, r.stdout)
        assert pymupdf.open(stream=data, filetype="pdf").page_count == pages
        built += 1
    assert built >= 15


NAN, INF = float("nan"), float("inf")


class Drawing:
    def __init__(self, paint):
        self.paint = paint

    def draw(self, c):
        self.paint(c)


def drawn(paint):
    return (w.Pdf() | (w.Page() | Drawing(paint))).to_bytes()


@pytest.mark.parametrize("make, arg", [
    (lambda: w.Text("x", (NAN, 1)), "at"),
    (lambda: w.Text("x", (1, INF)), "at"),
    (lambda: w.Text("x", (1, 1e39)), "at"),
    (lambda: w.Text("x", (1, 1), size=NAN), "size"),
    (lambda: w.Text("x", (1, 1), size=-5), "size"),
    (lambda: w.Text("x", (1, 1), size=0), "size"),
    (lambda: w.Text("x", (1, 1), color=(0, NAN, 0)), "color"),
    (lambda: w.Paragraph("x", (0, 0, INF, 1)), "rect"),
    (lambda: w.Paragraph("x", (0, 0, 1, 1), size=-1), "size"),
    (lambda: w.Paragraph("x", (0, 0, 1, 1), leading=NAN), "leading"),
    (lambda: w.Paragraph("x", (0, 0, 1, 1), color=(INF, 0, 0)), "color"),
    (lambda: w.Image(b"", (NAN, 0)), "at"),
    (lambda: w.Image(b"", (0, 0), width=0), "width"),
    (lambda: w.Image(b"", (0, 0), height=0.0), "height"),
    (lambda: w.Image(b"", (0, 0), width=-INF), "width"),
    (lambda: w.Link((0, NAN, 1, 1), url="u"), "rect"),
    (lambda: drawn(lambda c: c.text("x", (NAN, 1))), "at"),
    (lambda: drawn(lambda c: c.text("x", (1, 1), size=-12)), "size"),
    (lambda: drawn(lambda c: c.line(0, 0, 1, INF)), "y2"),
    (lambda: drawn(lambda c: c.line(0, 0, 1, 1, width=-1)), "width"),
    (lambda: drawn(lambda c: c.set_line_width(-0.5)), "width"),
    (lambda: drawn(lambda c: c.set_line_width(NAN)), "width"),
    (lambda: drawn(lambda c: c.rect(0, 0, INF, 1)), "w"),
    (lambda: drawn(lambda c: c.move_to(NAN, 0)), "x"),
    (lambda: drawn(lambda c: c.line_to(0, -INF)), "y"),
    (lambda: drawn(lambda c: c.curve_to(0, 0, 0, 0, 0, NAN)), "y3"),
    (lambda: drawn(lambda c: c.set_fill((NAN, 0, 0))), "rgb"),
    (lambda: drawn(lambda c: c.set_stroke((0, 0, INF))), "rgb"),
])
def test_impossible_numbers_are_refused(make, arg):
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value).startswith(f"argument '{arg}': ")


def test_possible_numbers_still_pass():
    def paint(c):
        c.line(0, 0, 10, 10, width=0)
        c.set_line_width(0)
        c.set_fill((2, -1, 0.5))
        c.rect(10, 10, -5, -5)
    data = (w.Pdf() | (w.Page() | w.Text("x", (-10, 1e30), size=0.5) | Drawing(paint)
                       | w.Paragraph("x", (0, 0, 100, 100), leading=0) | w.Paragraph("x", (0, 0, 100, 100), leading=-3)
                       | w.Image(png(), (0, 0), width=-20))).to_bytes()
    import pikepdf

    with pikepdf.open(io.BytesIO(data)) as p:
        content = p.pages[0].Contents.read_bytes().decode()
    for piece in ["/F1 0.5 Tf", "-10 1000000000000000000000000000000.0 Td", "0 w\n0 0 m", "0 w\n2 -1 0.5 rg",
                  "10 10 -5 -5 re", "-20 0 0 -10 0 0 cm"]:
        assert piece in content, piece


def test_an_overflowing_image_side_is_refused():
    tall = io.BytesIO()
    PIL.new("RGB", (10, 20)).save(tall, "PNG")
    with pytest.raises(quorvel.PdfError, match="cannot be drawn: each side must be finite and not 0"):
        (w.Pdf() | (w.Page() | w.Image(tall.getvalue(), (0, 0), width=3e38))).to_bytes()


def test_symbol_greek_letters_and_their_look_alikes():
    import pikepdf

    greek = [chr(c) for c in range(0x391, 0x3AA) if c != 0x3A2] + [chr(c) for c in range(0x3B1, 0x3CA)]
    twins = {"\u2206": "\u0394", "\u2126": "\u03a9", "\u00b5": "\u03bc"}
    text = "".join(greek) + "".join(twins)
    data = (w.Pdf() | (w.Page() | w.Text(text, (10, 700), font=w.Standard14.SYMBOL))).to_bytes()
    with pikepdf.open(io.BytesIO(data)) as p:
        shown = [bytes(operands[0]) for operands, op in pikepdf.parse_content_stream(p.pages[0]) if str(op) == "Tj"]
    codes = dict(zip(text, shown[0]))
    assert len(shown[0]) == len(text)
    assert all(codes[sign] == codes[letter] for sign, letter in twins.items())
    assert (codes["\u0394"], codes["\u03a9"], codes["\u03bc"], codes["\u03b1"]) == (0x44, 0x57, 0x6D, 0x61)
    assert len(set(codes.values())) == len(greek)


def test_directory_as_image_path(tmp_path):
    with pytest.raises(quorvel.PdfError) as e:
        (w.Pdf() | (w.Page() | w.Image(str(tmp_path), (0, 0)))).to_bytes()
    assert str(e.value).startswith(f'failed to read image "{tmp_path}": ')


def test_composing_item_by_item_shares_the_earlier_items():
    # Every intermediate page is kept: a page that copied its predecessor's
    # list would hold one more reference to the first item each time.
    first = w.Text("first", (72, 720))
    pages = [w.Page() | first]
    for i in range(2000):
        pages.append(pages[-1] | w.Text(str(i), (72, 700)))
    assert sys.getrefcount(first) < 10
    pdfs = [w.Pdf()]
    for p in pages[:2000:100]:
        pdfs.append(pdfs[-1] | p)
    assert sys.getrefcount(pages[0]) < 10
    # Branching from a page that was composed onto already keeps both results apart.
    base = w.Page() | w.Text("a", (72, 720))
    left = base | w.Text("b", (72, 700))
    right = base | w.Text("c", (72, 680))
    more = left | w.Text("d", (72, 660))
    doc = w.Pdf() | base | left | right | more
    assert [p.extract_text().split() for p in quorvel.Document(data=doc.to_bytes())] == \
        [["a"], ["a", "b"], ["a", "c"], ["a", "b", "d"]]
    again = pdfs[3] | pages[5]
    assert len(quorvel.Document(data=again.to_bytes())) == 4 and len(quorvel.Document(data=pdfs[4].to_bytes())) == 4
