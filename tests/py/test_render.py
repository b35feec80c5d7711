"""Page.render and Page.render_reporting: arguments, formats, reports and threads."""

import struct
import threading
import zlib

import pytest

import quorvel
from conftest import build_pdf


def one_page(content, page_extra=b"/MediaBox [0 0 612 792]", content_dict=b"", more=()):
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + page_extra + b" >>",
        b"<< /Length %d %s >>\nstream\n" % (len(content), content_dict) + content + b"\nendstream",
        *more,
    ]
    return quorvel.Document(data=build_pdf(bodies))


@pytest.fixture
def page():
    return one_page(b"0 0 1 rg 100 100 200 300 re f 1 0 0 RG 4 w 50 50 m 500 700 l S")[0]


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


def test_formats(page):
    assert png_size(page.render()) == (612, 792)
    assert png_size(page.render(1.5)) == (918, 1188)
    ppm = page.render(scale=1.5, format="ppm")
    assert ppm.startswith(b"P6\n918 1188\n255\n") and len(ppm) == 16 + 918 * 1188 * 3
    assert page.render(format="BMP")[:2] == b"BM"
    for name in ("jpeg", "Jpg"):
        assert page.render(format=name, quality=50)[:3] == b"\xff\xd8\xff"
    # Every format but JPEG carries the same pixels.
    assert page.render(compression="none") != page.render(compression="best")
    assert png_size(page.render(compression="none")) == png_size(page.render(compression="best"))


def test_pixels_from_a_ppm(page):
    ppm = page.render(format="ppm")
    header = len(b"P6\n612 792\n255\n")

    def at(x, y):
        i = header + 3 * (y * 612 + x)
        return tuple(ppm[i : i + 3])

    assert at(200, 792 - 250) == (0, 0, 255)
    assert at(5, 5) == (255, 255, 255)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"quality": 0}, ValueError, "quality must be between 1 and 100, got 0"),
        ({"quality": 101, "format": "png"}, ValueError, "quality must be between 1 and 100, got 101"),
        ({"format": "gif"}, ValueError, "unknown format \"gif\": expected 'png', 'ppm', 'bmp' or 'jpeg'"),
        ({"format": "gif", "quality": 0}, ValueError, "quality must be between 1 and 100, got 0"),
        ({"compression": "zip", "format": "jpeg"}, ValueError,
         "unknown compression \"zip\": expected 'none', 'fast', 'default' or 'best'"),
        ({"scale": 0}, ValueError, "scale must be a positive, finite number"),
        ({"scale": -1.0}, ValueError, "scale must be a positive, finite number"),
        ({"scale": float("nan")}, ValueError, "scale must be a positive, finite number"),
        ({"scale": float("inf")}, ValueError, "scale must be a positive, finite number"),
        ({"scale": 1e300}, ValueError, "scale must be a positive, finite number"),  # infinite as a 32-bit float
        # The scale is checked before the fonts mode, and both before the format.
        ({"scale": 0, "fonts": "bogus", "format": "gif"}, ValueError, "scale must be a positive, finite number"),
        ({"fonts": "bogus", "format": "gif"}, ValueError,
         "unknown fonts mode \"bogus\": expected 'embedded-only', 'all-embedded' or 'full'"),
    ],
)
def test_argument_errors(page, kwargs, error, message):
    for method in (page.render, page.render_reporting):
        with pytest.raises(error) as e:
            method(**kwargs)
        assert str(e.value) == message


@pytest.mark.parametrize("name, value", [("scale", "2"), ("fonts", 5), ("font_dir", b"/tmp"), ("compression", None),
                                         ("format", 3), ("quality", 9.0)])
def test_argument_types(page, name, value):
    with pytest.raises(TypeError, match=name):
        page.render(**{name: value})


def test_fonts_modes_and_directories(page, tmp_path):
    plain = page.render()
    for kwargs in ({"fonts": "embedded-only", "font_dir": "/no/such/dir"}, {"fonts": "all-embedded"},
                   {"font_dir": str(tmp_path)}, {"fonts": "full", "font_dir": str(tmp_path)}):
        assert page.render(**kwargs) == plain
    assert page.render(1, None, None, "default", "png", 90) == plain  # all by position


def test_reporting_lines():
    clean = one_page(b"0 0 10 10 re f")[0]
    data, warnings = clean.render_reporting()
    assert warnings == [] and png_size(data) == (612, 792)
    broken = one_page(b"0 0 10 10 re f", content_dict=b"/Filter /NoSuchDecode")[0]
    data, warnings = broken.render_reporting(format="ppm")
    assert warnings == ["1 content stream skipped: unsupported filter /NoSuchDecode"]
    assert set(data[len(b"P6\n612 792\n255\n"):]) == {255}


def test_reporting_counts_equal_drops():
    packed = zlib.compress(b"/X1 Do /X2 Do /X1 Do")
    page = one_page(packed, content_dict=b"/Filter /FlateDecode")[0]
    _, warnings = page.render_reporting()
    assert len(warnings) == 1 and warnings[0].startswith("3 XObjects skipped: ")


def test_two_threads_render_equal_bytes():
    doc = one_page(b"".join(b"%d %d m %d %d l " % (i, 0, 612 - i, 792) for i in range(0, 612, 3)) + b"S")
    results = [None] * 4

    def work(i):
        results[i] = doc[0].render(scale=2.0, format="ppm")

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results[0] is not None and all(r == results[0] for r in results)


def test_the_fonts_mode_passed_is_the_one_drawn():
    # A Type 3 glyph (a filled square) is drawn except in "embedded-only".
    font = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
            b"/CharProcs << /sq 6 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> "
            b"/FirstChar 65 /LastChar 65 /Widths [1000] >>")
    proc = b"1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f"
    doc = one_page(b"BT /F1 100 Tf 100 100 Td (A) Tj ET",
                   b"/MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>",
                   more=[font, b"<< /Length %d >>\nstream\n" % len(proc) + proc + b"\nendstream"])
    header = len(b"P6\n612 792\n255\n")

    def at(ppm, x, y):
        i = header + 3 * (y * 612 + x)
        return tuple(ppm[i:i + 3])

    for mode, inside in (("all-embedded", (0, 0, 0)), ("embedded-only", (255, 255, 255))):
        ppm = doc[0].render(fonts=mode, format="ppm")
        assert at(ppm, 150, 792 - 150) == inside, mode
        assert doc.render_pages(fonts=mode, format="ppm") == [ppm], mode


@pytest.mark.parametrize("box, extra, scale, size, warning", [
    (b"0 0 20000 10", b"", 1.0, (16384, 10), "page cut to 16384 x 10 pixels from the 20000 x 10 asked for: "
                                             "a side is at most 16384"),
    (b"0 0 10 20000", b"/Rotate 90", 1.0, (16384, 10), "page cut to 16384 x 10 pixels from the 20000 x 10 asked for: "
                                                       "a side is at most 16384"),
    (b"0 0 612 1", b"", 30.0, (16384, 30), "page cut to 16384 x 30 pixels from the 18360 x 30 asked for: "
                                           "a side is at most 16384"),
    (b"0 0 16384 10", b"", 1.0, (16384, 10), None),
    (b"0 0 8192.5 4", b"", 2.0, (16384, 8), "page cut to 16384 x 8 pixels from the 16385 x 8 asked for: "
                                            "a side is at most 16384"),
])
def test_a_cut_page_says_so(box, extra, scale, size, warning):
    doc = one_page(b"", page_extra=b"/MediaBox [" + box + b"] " + extra)
    data, warnings = doc[0].render_reporting(scale=scale, format="ppm")
    assert data.split(b"\n")[1] == b"%d %d" % size
    assert warnings == ([warning] if warning else [])


def two_pages(first, second):
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 5 0 R /MediaBox [0 0 200 100] >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 6 0 R /MediaBox [0 0 200 100] >>",
        b"<< /Length %d >>\nstream\n" % len(first) + first + b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(second) + second + b"\nendstream",
    ]
    return quorvel.Document(data=build_pdf(bodies))


def test_ppm_rows_left_blank_after_a_dark_page():
    # A page painted all over, then a page with one small mark: the second
    # page's canvas memory held the first page's pixels, and every row the
    # mark does not reach must still come out white, in Page.render and in
    # render_pages, as the BMP encoder sees it too.
    doc = two_pages(b"0 g 0 0 200 100 re f", b"1 0 0 rg 50 40 20 10 re f")
    header = b"P6\n200 100\n255\n"
    white, red = b"\xff\xff\xff", b"\xff\x00\x00"
    rows = [white * 200 if not 50 <= y < 60 else white * 50 + red * 20 + white * 130 for y in range(100)]
    marked, dark = header + b"".join(rows), header + b"\x00" * (3 * 200 * 100)
    bgr = [b"".join(row[i : i + 3][::-1] for i in range(0, 600, 3)) for row in rows]
    for _ in range(2):
        assert doc[0].render(format="ppm") == dark
        assert doc[1].render(format="ppm") == marked
        assert doc[1].render(format="bmp")[54:] == b"".join(reversed(bgr))
    images = doc.render_pages([0, 1] * 16, format="ppm")
    assert images == [dark, marked] * 16


def test_ppm_equals_bmp_whatever_the_page_paints():
    # A PPM is painted straight into its bytes until the page needs RGBA
    # (here the shading and the group); a BMP always comes from RGBA. Both
    # must show the same pixels, render after render in one thread and in
    # render_pages, which hand canvas memory on from page to page.
    contents = [
        b"0 0 1 rg 10 10 100 50 re f 0.4 g 30.5 20.25 41 33 re f",
        b"0 g 0 0 60 100 re f q 40 10 100 50 re W n /Sh sh Q 1 0 0 rg 20 20 30 30 re f",
        b"0.5 0 0 rg 0 60 200 40 re f",
        b"0.2 g 100 0 100 100 re f /G Do 0 1 0 rg 150 10 40 40 re f",
        b"",
    ]
    shading = (b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] "
               b"/Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >>")
    group = (b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency >> /Length 27 >>\n"
             b"stream\n0 0 1 rg 0 0 120 70 re f\nendstream")
    n = len(contents)
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (3 + k) for k in range(n)), n),
    ]
    resources = b"/Resources << /Shading << /Sh %d 0 R >> /XObject << /G %d 0 R >> >>" % (3 + 2 * n, 4 + 2 * n)
    for k in range(n):
        bodies.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /MediaBox [0 0 200 100] %s >>"
                      % (3 + n + k, resources))
    for c in contents:
        bodies.append(b"<< /Length %d >>\nstream\n" % len(c) + c + b"\nendstream")
    bodies += [shading, group]
    doc = quorvel.Document(data=build_pdf(bodies))

    def bmp_as_ppm(bmp, w, h):
        stride = (3 * w + 3) // 4 * 4
        rows = [bmp[54 + stride * (h - 1 - y):][: 3 * w] for y in range(h)]
        return b"P6\n%d %d\n255\n" % (w, h) + b"".join(
            b"".join(row[i:i + 3][::-1] for i in range(0, 3 * w, 3)) for row in rows)

    for scale in (1.0, 1.7):
        w, h = int(-(-200 * scale // 1)), int(-(-100 * scale // 1))
        expected = [bmp_as_ppm(doc[k].render(scale=scale, format="bmp"), w, h) for k in range(n)]
        order = [1, 0, 3, 2, 4, 1, 1, 0]
        assert [doc[k].render(scale=scale, format="ppm") for k in order] == [expected[k] for k in order]
        assert doc.render_pages(order * 3, scale=scale, format="ppm") == [expected[k] for k in order * 3]
