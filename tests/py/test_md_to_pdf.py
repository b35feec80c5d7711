"""md_to_pdf: its arguments and their order, the warning, and the files it
writes as qpdf, pdffonts, pdfinfo, pdftotext, pdftoppm and PyMuPDF see them."""
import shutil
import struct
import subprocess
import warnings
import zlib

import pytest

import quorvel

needs = pytest.mark.skipif(not all(shutil.which(t) for t in ("qpdf", "pdffonts", "pdfinfo", "pdftotext", "pdftoppm")),
                           reason="qpdf and poppler-utils are needed (deps/debian-test-packages.txt)")


def png(w, h, rgb):
    """An RGB PNG of one colour, written without any imaging library."""
    raw = b"".join(b"\x00" + bytes(rgb) * w for _ in range(h))

    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def quiet(markdown, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        return quorvel.md_to_pdf(markdown, **kw)


def save(tmp_path, data, name="out.pdf"):
    path = tmp_path / name
    path.write_bytes(data)
    check = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout + check.stderr
    return path


def tool(*args):
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout


def raster(tmp_path, path):
    """Page 1 at 72 dpi as rows of (r, g, b): one pixel a point."""
    tool("pdftoppm", "-r", "72", "-f", "1", "-l", "1", str(path), str(tmp_path / "page"))
    ppm = next(tmp_path.glob("page*.ppm")).read_bytes()
    parts = ppm.split(maxsplit=4)
    w, h = int(parts[1]), int(parts[2])
    data = parts[4]
    return [[tuple(data[3 * (y * w + x):3 * (y * w + x) + 3]) for x in range(w)] for y in range(h)]


FIXTURE = """# Heading one

## Heading two

### Heading three

#### Heading four

##### Heading five

###### Heading six

A paragraph with *italic*, **bold**, `code`, ~~struck~~ and a [linked phrase](https://example.org/a).

- outer bullet
  - inner bullet
- [ ] open task
- [x] done task

7. seven
8. eight

> quoted words
>
> > nested quote

| left | centre | right |
|:-----|:------:|------:|
| 1 | 2 |
| wide cell text here | x | y |

```
code	tab
```

---

Euro \u20ac arrow \u2192 end
"""

WORDS = ["Heading", "one", "Heading", "two", "Heading", "three", "Heading", "four", "Heading", "five", "Heading", "six",
         "A", "paragraph", "with", "italic,", "bold,",
         "code,", "struck", "and", "a", "linked", "phrase.", "outer", "bullet", "inner", "bullet", "open", "task",
         "done", "task", "7.", "seven", "8.", "eight", "quoted", "words", "nested", "quote", "left", "centre",
         "right", "1", "2", "wide", "cell", "text", "here", "x", "y", "code", "tab", "Euro", "?", "arrow", "?", "end"]


@needs
def test_fixture_file_fonts_and_words(tmp_path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        data = quorvel.md_to_pdf(FIXTURE)
    assert [str(w.message) for w in caught] == [
        "replaced 2 characters unavailable in the standard fonts: '\u20ac'\u00d71, '\u2192'\u00d71"]
    assert all(w.category is UserWarning for w in caught)
    path = save(tmp_path, data)
    fonts = tool("pdffonts", str(path)).splitlines()[2:]
    assert fonts
    for line in fonts:
        cols = line.split()
        assert cols[1:3] == ["Type", "1"] and cols[-5] == "no", line
    # Layout mode reads the table line by line; plain mode takes the
    # right-aligned column apart.
    words = [w for w in tool("pdftotext", "-layout", str(path), "-").split() if w not in ("\u2022", "\u2013")]
    assert words == WORDS
    ours = quorvel.Document(data=data).extract_text().split()
    assert [w for w in ours if w not in ("\u2022", "\u2013")] == WORDS


@needs
def test_pixels_where_the_layout_puts_them(tmp_path):
    (tmp_path / "img").mkdir()
    (tmp_path / "img" / "red.png").write_bytes(png(10, 20, (255, 0, 0)))
    md = "![red](img/red.png)\n\n- [ ] box\n- bullet\n\n> quoted line\n\n| a | b |\n|---|---|\n| 1 |\n\n```\ncode\n```\n"
    path = save(tmp_path, quiet(md, base_dir=tmp_path))
    px = raster(tmp_path, path)
    h, w = len(px), len(px[0])
    assert (w, h) == (596, 842)
    white = (255, 255, 255)

    def ink(x, y):
        return px[y][x] != white
    # 72 pt margins: nothing above, left or right of the content box.
    assert not any(ink(x, y) for y in range(72) for x in range(w))
    assert not any(ink(x, y) for y in range(h) for x in list(range(72)) + list(range(524, w)))
    # The image first, at one point per pixel from the top-left corner
    # (poppler paints every pixel an image edge touches).
    red = [(x, y) for y in range(h) for x in range(w) if px[y][x] == (255, 0, 0)]
    assert (min(x for x, _ in red), min(y for _, y in red)) == (72, 72)
    assert max(x for x, _ in red) in (81, 82) and max(y for _, y in red) in (91, 92)
    fitz = pytest.importorskip("fitz")
    page = fitz.open(path)[0]
    (info,) = page.get_images(full=True)
    assert (info[2], info[3]) == (10, 20)
    box = page.get_image_bbox(info)
    assert [round(v, 3) for v in (box.x0, box.y0, box.x1, box.y1)] == [72, 72, 82, 92]

    def rows_with(colour, x):
        return [y for y in range(h) if px[y][x] == colour]
    # The task box and the bullet end at x0 + 14.
    box_rows = rows_with((0, 0, 0), 86)
    assert box_rows, "no task box edge at x = 86"
    assert all(not ink(87, y) for y in box_rows)
    bullet_rows = [y for y in range(box_rows[-1] + 2, box_rows[-1] + 40) if any(ink(x, y) for x in range(72, 88))]
    assert bullet_rows and all(not ink(x, y) for y in bullet_rows for x in (86, 87))
    # The quote bar: 2 pt of #555 at 88 and 89, 8 pt left of the text at 96.
    bar = rows_with((85, 85, 85), 88)
    assert len(bar) >= 10 and bar == rows_with((85, 85, 85), 89)
    assert all(not ink(87, y) and not ink(90, y) for y in bar)
    # Table frames in gray 0.6; the head row on #e8e8e8.
    frame = rows_with((153, 153, 153), 72)
    assert len(frame) > 40
    assert any(px[y][80] == (232, 232, 232) for y in frame)
    # The code block's background from x0 to x1.
    code = rows_with((240, 240, 240), 73)
    assert len(code) > 20
    y = code[2]  # in the top padding, above the text
    assert all(px[y][x] == (240, 240, 240) for x in range(72, 523))
    assert not ink(71, y) and not ink(524, y)


@needs
def test_page_sizes_and_landscape(tmp_path):
    cases = [("a4", False, "595.28 x 841.89"), ("A4", True, "841.89 x 595.28"), ("letter", False, "612 x 792"),
             ("200x300mm", False, "566.929 x 850.394")]  # the unit after the height measures both
    for size, landscape, want in cases:
        path = save(tmp_path, quiet("x", size=size, landscape=landscape), f"{size}.pdf")
        line = next(l for l in tool("pdfinfo", str(path)).splitlines() if l.startswith("Page size:"))
        assert line.split(":", 1)[1].strip().startswith(want + " pts"), (size, line)


@needs
def test_links_cover_their_words(tmp_path):
    fitz = pytest.importorskip("fitz")
    md = "Before [first link](https://a.example/) middle [second](https://b.example/x) after.\n\n" + \
         "[" + "wrapped words " * 12 + "](https://c.example/)\n"
    doc = fitz.open(stream=quiet(md), filetype="pdf")
    page = doc[0]
    links = page.get_links()
    uris = [l["uri"] for l in links]
    # The wrapped link gives one box a line.
    assert uris[:2] == ["https://a.example/", "https://b.example/x"]
    assert len(uris) >= 4 and set(uris[2:]) == {"https://c.example/"}
    def covers(r, x0, y0, x1, y1):
        # Across the whole word, and over its middle: MuPDF's word boxes run
        # from the font's ascender to its descender, taller than the link box.
        return r.x0 - 0.5 <= x0 and x1 <= r.x1 + 0.5 and r.y0 <= (y0 + y1) / 2 <= r.y1
    linked = {"first": 0, "link": 0, "second": 1}
    seen = 0
    for x0, y0, x1, y1, text, *_ in page.get_text("words"):
        if text in linked:
            assert covers(links[linked[text]]["from"], x0, y0, x1, y1), text
            seen += 1
        elif text in ("wrapped", "words"):
            assert any(covers(l["from"], x0, y0, x1, y1) for l in links[2:]), (text, x0, y0)
            seen += 1
        else:
            assert not any(covers(l["from"], x0, y0, x1, y1) for l in links), text
    assert seen == 3 + 24


@needs
def test_long_texts_flow_onto_pages(tmp_path):
    md = "\n\n".join(f"Paragraph {i} " + "with some words " * 30 for i in range(60))
    path = save(tmp_path, quiet(md))
    pages = int(next(l for l in tool("pdfinfo", str(path)).splitlines() if l.startswith("Pages:")).split()[1])
    assert pages > 5
    assert quorvel.Document(data=path.read_bytes()).page_count == pages
    text = tool("pdftotext", str(path), "-")
    assert [w for w in text.split() if w.isdigit()] == [str(i) for i in range(60)]


def test_signature_and_docstring():
    f = quorvel.md_to_pdf
    assert f.__text_signature__ == '(markdown, theme=None, size="a4", landscape=False, base_dir=None)'
    assert f.__doc__.startswith("Composes CommonMark+GFM `markdown` into a themed PDF and returns the\nfile bytes.")
    assert f.__doc__.endswith("document warns about nothing.")
    names = quorvel._quorvel.__all__
    assert names.index("md_to_pdf") == names.index("PlacedImage") + 1


@pytest.mark.parametrize("args,kwargs,name", [
    ((1,), {}, "markdown"),
    ((1,), {"theme": 2, "size": None}, "markdown"),
    (("x",), {"theme": b"h1 {}", "size": None}, "theme"),
    (("x",), {"size": None, "landscape": 1}, "size"),
    (("x", None, "a4", 1), {}, "landscape"),
    (("x",), {"base_dir": 3}, "base_dir"),
])
def test_arguments_convert_in_order(args, kwargs, name):
    with pytest.raises(TypeError, match=f"'{name}'"):
        quorvel.md_to_pdf(*args, **kwargs)


def test_missing_and_extra_arguments():
    with pytest.raises(TypeError):
        quorvel.md_to_pdf()
    with pytest.raises(TypeError):
        quorvel.md_to_pdf("x", None, "a4", False, None, 6)
    with pytest.raises(TypeError):
        quorvel.md_to_pdf("x", colour="red")


def test_lone_surrogates_name_their_argument():
    for kwargs, name in [({}, "markdown"), ({"theme": "h1 { color: red } \ud800"}, "theme")]:
        md = "\udc00" if name == "markdown" else "x"
        with pytest.raises(UnicodeEncodeError) as e:
            quorvel.md_to_pdf(md, **kwargs)
        assert f"argument '{name}'" in getattr(e.value, "__notes__", [])


def test_theme_errors_come_before_size_errors():
    with pytest.raises(quorvel.PdfError, match=r"^line 2:12: unknown color name nope$"):
        quorvel.md_to_pdf("x", theme="h1 { color: red }\np { color: nope }", size="bogus")
    with pytest.raises(quorvel.PdfError, match=r'^unknown page size "bogus": a name \(a0'):
        quorvel.md_to_pdf("x", size="bogus")
    assert quiet("x", size="A4", theme="h1 { color: blue }", base_dir=None).startswith(b"%PDF-1.7")


def test_one_warning_or_none():
    assert quiet("Plain *ASCII* text, a [link](x) and `code`.\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        quorvel.md_to_pdf("one \u2192 and <b>two</b> and \u2192 again")
    assert len(caught) == 1
    assert str(caught[0].message) == ("replaced 2 characters unavailable in the standard fonts: '\u2192'\u00d72; "
                                      "skipped 2 raw html fragments")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        quorvel.md_to_pdf("<div>\nhtml\n</div>\n")
    assert [str(w.message) for w in caught] == ["skipped 1 raw html fragment"]


def test_warning_filter_error_raises():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning, match="replaced 1 character"):
            quorvel.md_to_pdf("\u2713")


def test_same_arguments_same_bytes():
    md = FIXTURE.replace("\u20ac", "E").replace("\u2192", "->")
    assert quiet(md, size="letter") == quiet(md, size="letter")


def test_empty_text_gives_one_page():
    data = quiet("")
    assert quorvel.Document(data=data).page_count == 1


def test_typesetting_errors(tmp_path):
    (tmp_path / "bad.png").write_bytes(b"not an image")
    with pytest.raises(quorvel.PdfError, match=r"^http://x/y.png: remote images are not supported; copy the file next "
                                               r"to the markdown$"):
        quiet("![a](http://x/y.png)")
    with pytest.raises(quorvel.PdfError, match=r"^none.png: No such file or directory \(os error 2\)$"):
        quiet("![a](none.png)", base_dir=str(tmp_path))
    with pytest.raises(quorvel.PdfError, match=r"^bad.png: "):
        quiet("![a](bad.png)", base_dir=tmp_path)
    outside = tmp_path / "outside.png"
    outside.write_bytes(png(2, 2, (0, 0, 0)))
    (tmp_path / "in").mkdir()
    with pytest.raises(quorvel.PdfError, match=r"image paths must stay inside base_dir; copy the file next to the"):
        quiet("![a](../outside.png)", base_dir=tmp_path / "in")
    assert quiet("![a](outside.png)", base_dir=tmp_path).startswith(b"%PDF")
    with pytest.raises(quorvel.PdfError, match="markdown too complex to typeset: the parser needed more than"):
        quiet("|a" * 1000 + "|\n" + "|-" * 1000 + "|\n" + "|x\n" * 1000)


def test_the_theme_is_applied():
    md = "# Title\n\nBody text."
    plain, red = quiet(md), quiet(md, theme="h1 { color: #ff0000 }")
    assert plain != red

    def reddish(data):
        ppm = quorvel.Document(data=data)[0].render(format="ppm")
        pixels = ppm[ppm.index(b"255\n") + 4:]
        return sum(1 for i in range(0, len(pixels), 3) if pixels[i] > 200 and pixels[i + 1] < 80 and pixels[i + 2] < 80)
    assert reddish(plain) == 0 and reddish(red) > 20
