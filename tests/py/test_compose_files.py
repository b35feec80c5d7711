"""Composed documents (through _quorvel_test_hooks.compose) read by poppler,
qpdf, pikepdf and Pillow: fonts, text, paragraph line breaks against an
independent greedy fill, embedded images pixel for pixel, outlines, labels,
attachments and link URIs."""
import io
import json
import subprocess

import pytest

from conftest import have

hooks = pytest.importorskip("_quorvel_test_hooks", reason="the test hooks module is built with QUORVEL_TESTS=ON")
pikepdf = pytest.importorskip("pikepdf")
Image = pytest.importorskip("PIL.Image")

HELVETICA, TIMES_BOLD, COURIER, SYMBOL, ZAPF = 0, 5, 8, 12, 13
LEFT, CENTER, RIGHT, JUSTIFY = range(4)
needs_poppler = pytest.mark.skipif(not have("pdftotext"), reason="poppler-utils is not installed")


def write(tmp_path, data, name="out.pdf"):
    path = tmp_path / name
    path.write_bytes(data)
    r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert r.returncode == 0 and "WARNING" not in r.stdout + r.stderr, r.stdout + r.stderr
    return path


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, check=True).stdout.decode()


def text_item(value, font=HELVETICA, x=72, y=700, size=12, color=None):
    return ("text", value, x, y, font, size, color)


@needs_poppler
def test_fonts_and_text(tmp_path):
    items = [
        text_item("caf\u00e9 Stra\u00dfe \u201cq\u201d \u2013 5\u20ac", HELVETICA, y=700),
        text_item("bold", TIMES_BOLD, y=680),
        text_item("mono", COURIER, y=660),
        text_item("\u03b1\u03b2", SYMBOL, y=640),
        text_item("\u2701", ZAPF, y=620),
        text_item("again", HELVETICA, y=600, color=(1, 0, 0)),
    ]
    path = write(tmp_path, hooks.compose([("a4", 0, items), ("letter", 0, [text_item("p2", HELVETICA)])]))
    rows = [line.split() for line in run("pdffonts", str(path)).splitlines()[2:]]
    names = [r[0] for r in rows]
    assert sorted(names) == sorted(["Helvetica", "Times-Bold", "Courier", "Symbol", "ZapfDingbats"])
    for r in rows:
        assert r[1:3] == ["Type", "1"] and r[-5] == "no"
        assert r[3] == (r[0] if r[0] in ("Symbol", "ZapfDingbats") else "WinAnsi")  # built-in encodings
    text = run("pdftotext", "-enc", "UTF-8", str(path), "-")
    assert "caf\u00e9 Stra\u00dfe \u201cq\u201d \u2013 5\u20ac" in text
    assert "\u03b1\u03b2" in text and "bold" in text and "p2" in text
    info = run("pdfinfo", "-f", "1", "-l", "2", str(path))
    assert "595.28 x 841.89" in info and "612 x 792" in info


def greedy_lines(text, font, size, width):
    """An independent greedy fill with reportlab's metrics."""
    from reportlab.pdfbase.pdfmetrics import stringWidth

    lines = []
    for piece in text.split("\n"):
        words = piece.split()
        if not words:
            lines.append([])
            continue
        line = [words[0]]
        for w in words[1:]:
            if stringWidth(" ".join(line + [w]), font, size) > width:
                lines.append(line)
                line = [w]
            else:
                line.append(w)
        lines.append(line)
    return lines


WORDS = ("The quick brown fox jumps over the lazy dog while seven wizards quietly hex "
         "a jovial bugler; amazingly few discotheques provide jukeboxes. ") * 6


@needs_poppler
@pytest.mark.parametrize("align", [LEFT, CENTER, RIGHT, JUSTIFY])
def test_paragraph_breaks_match_a_greedy_fill(tmp_path, align):
    pytest.importorskip("reportlab")
    from reportlab.pdfbase.pdfmetrics import stringWidth

    x0, y0, x1, y1, size = 72.0, 100.0, 372.0, 760.0, 11.0
    text = WORDS + "\nSecond piece after a line feed."
    path = write(tmp_path, hooks.compose([("a4", 0, [("para", text, (x0, y0, x1, y1), HELVETICA, size, None, align,
                                                      None)])]))
    html = run("pdftotext", "-bbox", str(path), "-")
    words = [(float(a), float(b), float(c), w) for a, b, c, w in
             __import__("re").findall(r'xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)<', html)]
    rows = {}
    for xa, ya, xb, w in words:
        rows.setdefault(round(ya, 1), []).append((xa, xb, w))
    got = [sorted(r) for _, r in sorted(rows.items())]
    want = [l for l in greedy_lines(text, "Helvetica", size, x1 - x0) if l]
    assert [[w for _, _, w in r] for r in got] == want
    for i, (row, line) in enumerate(zip(got, want)):
        u = stringWidth(" ".join(line), "Helvetica", size)
        start = {LEFT: x0, CENTER: x0 + (x1 - x0 - u) / 2, RIGHT: x1 - u, JUSTIFY: x0}[align]
        assert abs(row[0][0] - start) < 0.05, (i, row[0][0], start)
        if align == JUSTIFY and i not in (len(want) - 1, len(want) - 2) and len(line) > 1:
            assert abs(row[-1][1] - x1) < 0.05, (i, row[-1][1])


def png_bytes(img, **kw):
    buf = io.BytesIO()
    img.save(buf, format="PNG", **kw)
    return buf.getvalue()


def images():
    rgb = Image.new("RGB", (5, 3))
    rgb.putdata([(i * 17 % 256, i * 53 % 256, i * 91 % 256) for i in range(15)])
    gray = rgb.convert("L")
    pal = rgb.convert("P", palette=Image.Palette.ADAPTIVE, colors=4)
    rgba = rgb.copy()
    rgba.putalpha(Image.new("L", (5, 3), 128))
    one_bit = gray.point(lambda v: 255 if v > 100 else 0).convert("1")
    gray16 = Image.new("I;16", (5, 3))
    gray16.putdata([i * 4000 for i in range(15)])
    return {
        "rgb": (png_bytes(rgb), "rgb", rgb, None),
        "gray": (png_bytes(gray), "gray", gray, None),
        "palette": (png_bytes(pal), "index", pal.convert("RGB"), None),
        "rgba": (png_bytes(rgba), "rgb", rgb, rgba.getchannel("A")),
        "one-bit": (png_bytes(one_bit), "gray", one_bit.convert("L"), None),
        "gray-trns": (png_bytes(gray, transparency=int(gray.getpixel((0, 0)))), "gray", gray, "mask"),
        "gray16": (png_bytes(gray16), "gray", gray16.point(lambda v: v / 256).convert("L"), None),
    }


@needs_poppler
@pytest.mark.parametrize("name", list(images()))
def test_png_images_pixel_exact(tmp_path, name):
    data, color, want, alpha = images()[name]
    path = write(tmp_path, hooks.compose([("a4", 0, [("image", data, 50, 50, 100.0, None)])]))
    rows = [l.split() for l in run("pdfimages", "-list", str(path)).splitlines()[2:]]
    kinds = [r[2] for r in rows]
    assert rows[0][3:5] == ["5", "3"] and rows[0][5] == color, rows
    assert kinds == (["image", "smask"] if alpha is not None else ["image"]), rows
    run("pdfimages", "-png", str(path), str(tmp_path / "x"))
    got = Image.open(tmp_path / "x-000.png")
    if name == "palette":
        got = got.convert("RGB")
    if name == "gray16":
        # 16 bits cut to the high byte.
        want = Image.new("L", (5, 3))
        want.putdata([(i * 4000) >> 8 for i in range(15)])
    assert got.convert(want.mode).tobytes() == want.tobytes()
    if isinstance(alpha, Image.Image):
        mask = Image.open(tmp_path / "x-001.png").convert("L")
        assert mask.tobytes() == alpha.tobytes()


@needs_poppler
@pytest.mark.skipif(not have("cjpeg"), reason="libjpeg-turbo-progs is not installed")
@pytest.mark.parametrize("args", [[], ["-grayscale"], ["-progressive"], ["-restart", "1"]])
def test_jpeg_passes_through(tmp_path, args):
    src = Image.new("RGB", (16, 8), (10, 200, 30))
    ppm = tmp_path / "in.ppm"
    src.save(ppm)
    jpeg = subprocess.run(["cjpeg", *args, str(ppm)], capture_output=True, check=True).stdout
    path = write(tmp_path, hooks.compose([("a4", 0, [("image", jpeg, 10, 10, None, None)])]))
    run("pdfimages", "-j", str(path), str(tmp_path / "j"))
    assert (tmp_path / "j-000.jpg").read_bytes() == jpeg


@pytest.mark.skipif(not have("pdfdetach"), reason="poppler-utils is not installed")
def test_outline_labels_attachments(tmp_path):
    outline = [("A", 0, [("A1", 1, []), ("A2", 0, [])]), ("B", 1, [])]
    atts = [("b.txt", b"bee", "text/plain", "second"), ("\u00e4.txt", b"umlaut", None, None),
            ("a.txt", b"\x00\x01ay", None, None)]
    labels = [(2, 1, "x-", 4), (0, 0, None, 1)]
    pages = [("a4", 0, []), ("a5", 90, []), ("letter", 0, [])]
    data = hooks.compose(pages, outline=outline, attachments=atts, labels=labels, viewer=(1, 1, 2),
                         metadata={"title": "T\u00e9st", "author": "me"})
    path = write(tmp_path, data)
    listed = run("pdfdetach", "-list", str(path)).splitlines()[1:]
    assert [l.split(": ", 1)[1] for l in listed] == ["a.txt", "b.txt", "\u00e4.txt"]
    run("pdfdetach", "-saveall", "-o", str(tmp_path), str(path))
    assert (tmp_path / "a.txt").read_bytes() == b"\x00\x01ay" and (tmp_path / "b.txt").read_bytes() == b"bee"
    j = json.loads(run("qpdf", "--json", str(path)))
    titles = [(o["title"], [c["title"] for c in o["kids"]]) for o in j["outlines"]]
    assert titles == [("A", ["A1", "A2"]), ("B", [])]
    assert [(p["index"], p["label"].get("/S"), p["label"].get("/P"), p["label"].get("/St")) for p in
            j["pagelabels"]] == [(0, "/D", None, 1), (2, "/R", "u:x-", 4)]
    with pikepdf.open(io.BytesIO(data)) as pdf:
        assert str(pdf.docinfo["/Title"]) == "T\u00e9st"
        assert pdf.Root.PageLayout == "/OneColumn" and pdf.Root.PageMode == "/UseOutlines"
        assert pdf.pages[1].Rotate == 90
        with pdf.open_metadata() as meta:
            assert meta["dc:title"] == "T\u00e9st" and meta["dc:creator"] == ["me"]


def test_link_uris_are_ascii(tmp_path):
    links = [("link", (10, 10, 50, 20), "https://example.org/gr\u00f6\u00dfe?q=\u00e4", None),
             ("link", (10, 30, 50, 40), "https://example.org/a%20b", None),
             ("link", (10, 50, 50, 60), None, 1)]
    data = hooks.compose([("a4", 0, links), ("a4", 0, [])])
    write(tmp_path, data)
    with pikepdf.open(io.BytesIO(data)) as pdf:
        annots = pdf.pages[0].Annots
        assert bytes(annots[0].A.URI) == b"https://example.org/gr%C3%B6%C3%9Fe?q=%C3%A4"
        assert bytes(annots[1].A.URI) == b"https://example.org/a%20b"
        assert annots[2].A.D[0].objgen == pdf.pages[1].objgen


def test_deep_outline_assembles(tmp_path):
    outline = []
    node = outline
    for i in range(2000):
        child = []
        node.append((str(i), 0, child))
        node = child
    data = hooks.compose([("a4", 0, [])], outline=outline)
    write(tmp_path, data)
