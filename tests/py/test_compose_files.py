"""Composed documents (through _quorvel_test_hooks.compose) read by poppler,
qpdf, pikepdf and Pillow: fonts, text, paragraph line breaks against an
independent greedy fill, embedded images pixel for pixel, outlines, labels,
attachments and link URIs."""
import io
import json
import subprocess

import pytest


hooks = pytest.importorskip("_quorvel_test_hooks", reason="the test hooks module is built with QUORVEL_TESTS=ON")
pikepdf = pytest.importorskip("pikepdf")
Image = pytest.importorskip("PIL.Image")

HELVETICA, TIMES_BOLD, COURIER, SYMBOL, ZAPF = 0, 5, 8, 12, 13
LEFT, CENTER, RIGHT, JUSTIFY = range(4)
needs_poppler = pytest.mark.tools("pdftotext")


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
@pytest.mark.tools("cjpeg")
@pytest.mark.parametrize("args", [[], ["-grayscale"], ["-progressive"], ["-restart", "1"]])
def test_jpeg_passes_through(tmp_path, args):
    src = Image.new("RGB", (16, 8), (10, 200, 30))
    ppm = tmp_path / "in.ppm"
    src.save(ppm)
    jpeg = subprocess.run(["cjpeg", *args, str(ppm)], capture_output=True, check=True).stdout
    path = write(tmp_path, hooks.compose([("a4", 0, [("image", jpeg, 10, 10, None, None)])]))
    run("pdfimages", "-j", str(path), str(tmp_path / "j"))
    assert (tmp_path / "j-000.jpg").read_bytes() == jpeg


@pytest.mark.tools("pdfdetach")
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


def render(path, tmp_path, stem):
    subprocess.run(["pdftoppm", "-r", "150", "-png", "-singlefile", str(path), str(tmp_path / stem)], check=True)
    return Image.open(tmp_path / f"{stem}.png").convert("RGB")


@needs_poppler
def test_pictures_match_reportlab(tmp_path):
    pytest.importorskip("reportlab")
    from reportlab.lib.utils import ImageReader
    from reportlab.pdfbase.pdfmetrics import stringWidth
    from reportlab.pdfgen import canvas

    photo = Image.new("RGB", (40, 20))
    photo.putdata([((x * 6) % 256, (y * 12) % 256, 128) for y in range(20) for x in range(40)])
    png = png_bytes(photo)
    fonts = [(HELVETICA, "Helvetica"), (TIMES_BOLD, "Times-Bold"), (COURIER, "Courier")]
    para_text = WORDS[:400]
    rect = (72.0, 300.0, 300.0, 520.0)
    items = [("rect", 60, 560, 200, 80, (0.9, 0.8, 0.2))]
    for i, (f, _) in enumerate(fonts):
        items.append(text_item(f"Sample {i} caf\u00e9", f, y=760 - 30 * i, size=14, color=(0.1 * i, 0.3, 0.6)))
    items.append(("para", para_text, rect, HELVETICA, 10.0, None, JUSTIFY, (0.2, 0.2, 0.2)))
    items += [("image", png, 350, 600, 80.0, None), ("image", png, 350, 500, None, 30.0),
              ("image", png, 350, 400, None, None), ("image", png, 450, 400, 60.0, 90.0)]
    ours = write(tmp_path, hooks.compose([("a4", 0, items)]), "ours.pdf")

    ref = tmp_path / "ref.pdf"
    c = canvas.Canvas(str(ref), pagesize=(595.28, 841.89))
    c.setFillColorRGB(0.9, 0.8, 0.2)
    c.rect(60, 560, 200, 80, stroke=0, fill=1)
    for i, (_, name) in enumerate(fonts):
        c.setFillColorRGB(0.1 * i, 0.3, 0.6)
        c.setFont(name, 14)
        c.drawString(72, 760 - 30 * i, f"Sample {i} caf\u00e9")
    c.setFillColorRGB(0.2, 0.2, 0.2)
    lines = [l for l in greedy_lines(para_text, "Helvetica", 10.0, rect[2] - rect[0]) if l]
    for i, line in enumerate(lines):
        t = c.beginText(rect[0], rect[3] - 10.0 - 12.0 * i)
        t.setFont("Helvetica", 10.0)
        u = stringWidth(" ".join(line), "Helvetica", 10.0)
        if i < len(lines) - 1 and len(line) > 1:
            t.setWordSpace((rect[2] - rect[0] - u) / (len(line) - 1))
        t.textOut(" ".join(line))
        c.drawText(t)
    reader = ImageReader(io.BytesIO(png))
    for x, y, w, h in [(350, 600, 80, 40), (350, 500, 60, 30), (350, 400, 40, 20), (450, 400, 60, 90)]:
        c.drawImage(reader, x, y, w, h)
    c.save()
    a, b = render(ours, tmp_path, "ours"), render(ref, tmp_path, "ref")
    assert a.size == b.size
    pa, pb = a.tobytes(), b.tobytes()
    diffs = [abs(x - y) for x, y in zip(pa, pb)]
    assert sum(diffs) / len(diffs) <= 1.0
    off = sum(1 for i in range(0, len(diffs), 3) if max(diffs[i:i + 3]) > 32)
    assert off <= 0.002 * (len(diffs) // 3), off
