"""Content a page loses and what says so: fonts that paint nothing, unreadable
parts of /Contents, and forms that draw themselves."""

import pathlib
import zlib

import pytest

import quorvel
from conftest import CORPUS, build_pdf, needs_corpus, oracle
from quorvel._quorvel import write as w

PPM_HEADER = len(b"P6\n612 792\n255\n")


def stream(data, extra=b""):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def doc_of(contents, resources=b"", more=()):
    """One 612 x 792 page; objects 4.. are `more`."""
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents
        + b" /Resources << " + resources + b" >> >>",
        *more,
    ]
    return build_pdf(bodies)


def pixel(ppm, x, y):
    i = PPM_HEADER + 3 * (y * 612 + x)
    return tuple(ppm[i:i + 3])


# ---------------------------------------------------------------- fonts

HELVETICA = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
WIDTHS = b"/FirstChar 32 /LastChar 126 /Widths [" + b" 500" * 95 + b"]"


def embedded(subtype, key, program):
    """A simple font (object 5) with a descriptor (6) holding `program` (7) under `key`."""
    font = (b"<< /Type /Font /Subtype /" + subtype + b" /BaseFont /Embedded " + WIDTHS
            + b" /FontDescriptor 6 0 R >>")
    descriptor = (b"<< /Type /FontDescriptor /FontName /Embedded /Flags 32 /FontBBox [0 0 1000 1000] "
                  b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /" + key + b" 7 0 R >>")
    return [font, descriptor, stream(program)]


def cid_cff(program):
    """A Type 0 font (object 5) over a CIDFontType0 descendant (6), whose
    descriptor (7) holds the CFF `program` (8) under /FontFile3."""
    font = b"<< /Type /Font /Subtype /Type0 /BaseFont /Embedded /Encoding /Identity-H /DescendantFonts [6 0 R] >>"
    cid = (b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /Embedded /CIDSystemInfo << /Registry (Adobe) "
           b"/Ordering (Identity) /Supplement 0 >> /DW 500 /FontDescriptor 7 0 R >>")
    descriptor = (b"<< /Type /FontDescriptor /FontName /Embedded /Flags 32 /FontBBox [0 0 1000 1000] "
                  b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 8 0 R >>")
    return [font, cid, descriptor, stream(program, b"/Subtype /CIDFontType0C")]


BROKEN_CFF = cid_cff(b"\x01\x00\x04\x01 not a CFF font")

TYPE3 = (b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
         b"/CharProcs << /sq 6 0 R >> /Encoding << /Type /Encoding /Differences [65 /sq] >> "
         b"/FirstChar 65 /LastChar 65 /Widths [1000] >>")
SQUARE = stream(b"1000 0 0 0 1000 1000 d1 0 0 1000 1000 re f")

NOT_EMBEDDED = "font /Helvetica is not embedded and this fonts mode draws no substitute face"
# An unembedded TrueType CID font under Identity-H: substitute faces serve simple fonts only.
ARIAL_CID = [
    b"<< /Type /Font /Subtype /Type0 /BaseFont /Arial /Encoding /Identity-H /DescendantFonts [6 0 R] >>",
    b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Arial /CIDSystemInfo << /Registry (Adobe) /Ordering"
    b" (Identity) /Supplement 0 >> /FontDescriptor 7 0 R /DW 600 >>",
    b"<< /Type /FontDescriptor /FontName /Arial /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0"
    b" /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 >>",
]


def lost(count, reason):
    return f"{count} glyph{'s' if count != 1 else ''} skipped: {reason}"


@pytest.mark.parametrize("fonts, objects, text, warnings", [
    # "Hello, world" holds eleven glyphs besides its space.
    ("all-embedded", [HELVETICA], b"(Hello, world) Tj", [lost(11, NOT_EMBEDDED)]),
    ("embedded-only", [HELVETICA], b"(Hello, world) Tj", [lost(11, NOT_EMBEDDED)]),
    # Strings of one font add up under one entry.
    ("all-embedded", [HELVETICA], b"(ab) Tj [(c) -250 (d e)] TJ (f) ' ", [lost(6, NOT_EMBEDDED)]),
    # Invisible text loses nothing.
    ("all-embedded", [HELVETICA], b"3 Tr (Hello) Tj", []),
    ("embedded-only", [TYPE3, SQUARE], b"(AA) Tj",
     [lost(2, "font /F1 is a Type 3 font, which the embedded-only fonts mode does not draw")]),
    ("all-embedded", [TYPE3, SQUARE], b"(AA) Tj", []),
    ("full", ARIAL_CID, b"<002B00480048> Tj",
     ["1 glyph skipped: no glyph for code 43 in /Arial", "2 glyphs skipped: no glyph for code 72 in /Arial"]),
    ("all-embedded", ARIAL_CID, b"<002B00480048> Tj",
     [lost(3, "font /Arial is not embedded and this fonts mode draws no substitute face")]),
    ("embedded-only", embedded(b"Type1", b"FontFile", b"%!PS-AdobeFont-1.0: Broken"), b"(abc) Tj",
     [lost(3, "font /Embedded has a Type 1 program, which the embedded-only fonts mode does not draw")]),
    ("all-embedded", embedded(b"Type1", b"FontFile", b"%!PS-AdobeFont-1.0: Broken"), b"(abc) Tj",
     [lost(3, "font /Embedded has an embedded program that could not be used")]),
    ("embedded-only", embedded(b"TrueType", b"FontFile2", b"OTTO\0\0\0\0"), b"(abc) Tj",
     [lost(3, "font /Embedded has an OpenType CFF program, which the embedded-only fonts mode does not draw")]),
    ("all-embedded", embedded(b"TrueType", b"FontFile2", b"OTTO\0\0\0\0"), b"(abc) Tj",
     [lost(3, "font /Embedded has an embedded program that could not be used")]),
    # The kind of a Type 0 font's program is its descendant's.
    ("embedded-only", BROKEN_CFF, b"<000100020003> Tj",
     [lost(3, "font /Embedded has a CFF program, which the embedded-only fonts mode does not draw")]),
    ("all-embedded", BROKEN_CFF, b"<000100020003> Tj",
     [lost(3, "font /Embedded has an embedded program that could not be used")]),
    ("full", BROKEN_CFF, b"<000100020003> Tj",
     [lost(1, "no glyph for code %d in /Embedded" % code) for code in (1, 2, 3)]),
])
def test_a_font_that_paints_nothing_is_reported(fonts, objects, text, warnings):
    content = b"BT /F1 24 Tf 72 700 Td " + text + b" ET"
    data = doc_of(b"4 0 R", b"/Font << /F1 5 0 R >>", [stream(content)] + objects)
    page = quorvel.Document(data=data)[0]
    ppm, got = page.render_reporting(fonts=fonts, format="ppm")
    assert got == warnings
    if warnings:  # what is reported is what was left out: the page stays white
        assert set(ppm[PPM_HEADER:]) == {255}
    # The report changes nothing drawn.
    assert page.render(fonts=fonts, format="ppm") == ppm


def test_two_undrawn_fonts_two_entries_once_per_render():
    times = b"<< /Type /Font /Subtype /TrueType /BaseFont /Times-Roman >>"
    content = b"BT /F1 12 Tf (ab) Tj /F2 12 Tf (c) Tj /F1 12 Tf (d) Tj ET"
    doc = quorvel.Document(data=doc_of(b"4 0 R", b"/Font << /F1 5 0 R /F2 6 0 R >>",
                                       [stream(content), HELVETICA, times]))
    for _ in range(2):  # a second render reports the same, not more
        _, warnings = doc[0].render_reporting(fonts="all-embedded")
        assert warnings == [lost(3, NOT_EMBEDDED),
                            lost(1, "font /Times-Roman is not embedded and this fonts mode draws no substitute face")]


def sfnt_with(program, drop, add=()):
    """`program` with the tables `drop` left out and `add` (tag, bytes) put in."""
    import struct

    count = struct.unpack(">H", program[4:6])[0]
    tables = []
    for i in range(count):
        tag, _, offset, length = struct.unpack(">4sIII", program[12 + 16 * i:28 + 16 * i])
        if tag not in drop:
            tables.append((tag, program[offset:offset + length]))
    tables += list(add)
    head = bytearray(program[:4] + struct.pack(">HHHH", len(tables), 0, 0, 0))
    body = bytearray()
    for tag, data in tables:
        head += struct.pack(">4sIII", tag, 0, 12 + 16 * len(tables) + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    return bytes(head + body)


def stale_post(names):
    """A post table of format 2.0 for 60 glyphs giving custom names to the glyph ids of `names`."""
    import struct

    index = [0] * 60
    strings = b""
    for n, (name, gid) in enumerate(names.items()):
        index[gid] = 258 + n
        strings += bytes([len(name)]) + name.encode()
    return struct.pack(">I28xH", 0x20000, 60) + struct.pack(">60H", *index) + strings


def test_a_truetype_font_without_a_cmap_draws_its_codes_as_glyph_ids():
    """A subset "Hello" (glyphs 1 to 4) without a cmap, whose post table, left from the
    full font, names glyphs it no longer holds: the codes are the glyph ids."""
    import io

    from fontTools import subset
    from fontTools.ttLib import TTFont

    import quorvel_fonts

    face = TTFont(pathlib.Path(quorvel_fonts.font_dir()) / "Arimo-Bold.ttf")
    options = subset.Options()
    options.notdef_outline = True
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="Helo")
    subsetter.subset(face)
    assert face.getGlyphOrder()[1:] == ["H", "e", "l", "o"]
    out = io.BytesIO()
    face.save(out)
    full = out.getvalue()
    stripped = sfnt_with(full, {b"cmap", b"post"},
                         [(b"post", stale_post({"H": 40, "e": 41, "l": 42, "o": 43, "exclam": 44}))])

    def page(program):
        # Codes 1 to 4 are named by /Differences, as is 33, a glyph the subset lacks.
        font = (b"<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Arimo /FirstChar 1 /LastChar 33"
                b" /Widths [" + b" 600" * 33 + b"] /Encoding << /Differences [1 /H /e /l /o 33 /exclam] >>"
                b" /FontDescriptor 6 0 R >>")
        descriptor = (b"<< /Type /FontDescriptor /FontName /ABCDEF+Arimo /Flags 32 /FontBBox [0 -200 1000 900]"
                      b" /ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>")
        content = b"BT /F1 48 Tf 72 650 Td <0102030304> Tj ET BT /F1 48 Tf 72 500 Td <21> Tj ET"
        return quorvel.Document(data=doc_of(b"4 0 R", b"/Font << /F1 5 0 R >>",
                                            [stream(content), font, descriptor, stream(program)]))[0]

    # With its cmap the font draws the word through the names; without it, through the codes.
    want, want_report = page(full).render_reporting(fonts="all-embedded", format="ppm")
    got, report = page(stripped).render_reporting(fonts="all-embedded", format="ppm")
    word = slice(PPM_HEADER, PPM_HEADER + 3 * 612 * 250)  # the rows above the second line
    assert got[word] == want[word] and set(got[word]) != {255}
    assert want_report == report == ["1 glyph skipped: no glyph for code 33 in /ABCDEF+Arimo"]


# ---------------------------------------------------------------- JPEG 2000 images


@needs_corpus
@pytest.mark.parametrize("space", [b"[/Indexed /DeviceRGB 1 <000000FFFFFF>]", b"/DeviceGray", None])
def test_a_jpeg2000_image_under_a_disagreeing_colour_space_is_drawn_as_pymupdf_draws_it(space):
    """file1.jp2 carries three colour channels: a one-component /ColorSpace yields to them."""
    import numpy as np

    import render_compare

    pymupdf = oracle("pymupdf")
    codestream = (CORPUS / "jpeg2000" / "file1.jp2").read_bytes()
    entries = b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /JPXDecode"
    if space:
        entries += b" /ColorSpace " + space
    data = doc_of(b"4 0 R", b"/XObject << /Im 5 0 R >>",
                  [stream(b"q 612 0 0 792 0 0 cm /Im Do Q"), stream(codestream, entries)])
    ppm, warnings = quorvel.Document(data=data)[0].render_reporting(format="ppm")
    assert warnings == ([] if space is None else [
        "1 image skipped: JPXDecode: /ColorSpace expects 1 component(s) but the codestream carries 3 colour "
        "channel(s); drawn in the codestream's colour space"])
    pix = pymupdf.open(stream=data, filetype="pdf")[0].get_pixmap()
    theirs = np.frombuffer(pix.samples, np.uint8).reshape(pix.height, pix.width, pix.n)[:, :, :3]
    assert render_compare.mismatch_share(render_compare.read_netpbm(ppm), theirs) <= 0.01


# ---------------------------------------------------------------- content parts

GOOD = b"0 0 1 rg 100 100 200 300 re f BT /F1 24 Tf 72 700 Td (Hello part one) Tj ET"
BAD = {
    "flate": stream(b"this is not zlib data at all", b"/Filter /FlateDecode"),
    "dct": stream(b"\xff\xd8\xff\xe0 not a picture", b"/Filter /DCTDecode"),
    "jbig2": stream(b"\x00\x01 not jbig2 either", b"/Filter /JBIG2Decode"),
}


def parted(order, good=GOOD):
    """A page whose /Contents lists `order`: "good" or a key of BAD."""
    more, refs = [HELVETICA], []
    for name in order:
        refs.append(b"%d 0 R" % (4 + len(more)))
        more.append(stream(good) if name == "good" else BAD[name])
    return doc_of(b"[" + b" ".join(refs) + b"]", b"/Font << /F1 4 0 R >>", more)


CASES = [["good", "flate"], ["good", "dct"], ["good", "jbig2"], ["good", "flate", "dct", "jbig2"],
         ["jbig2", "good", "dct"]]


@pytest.mark.parametrize("order", CASES, ids=["+".join(c) for c in CASES])
def test_one_bad_content_part_leaves_the_rest(order):
    doc = quorvel.Document(data=parted(order))
    page = doc[0]
    assert page.extract_text().strip() == "Hello part one"
    assert "".join(s.text for s in page.spans()).strip() == "Hello part one"
    assert "Hello part one" in repr(page.layout())
    ops = [e for e in doc.elements(physical=False, content_ops=True) if e.kind == "content_op"]
    assert len(ops) == len([e for e in quorvel.Document(data=parted(["good"])).elements(
        physical=False, content_ops=True) if e.kind == "content_op"]) > 0

    ppm, warnings = page.render_reporting(fonts="all-embedded", format="ppm")
    assert pixel(ppm, 200, 792 - 250) == (0, 0, 255)
    skipped = [line for line in warnings if "content stream" in line]
    bad = len(order) - 1
    assert sum(int(line.split()[0]) for line in skipped) == bad
    assert all(" skipped: " in line for line in skipped)
    assert ppm == quorvel.Document(data=parted(["good"]))[0].render(fonts="all-embedded", format="ppm")


def test_a_page_with_nothing_readable_fails_as_before():
    doc = quorvel.Document(data=parted(["flate", "dct"]))
    ppm, warnings = doc[0].render_reporting(fonts="all-embedded", format="ppm")
    assert set(ppm[PPM_HEADER:]) == {255}
    assert len(warnings) == 1 and warnings[0].startswith("1 content stream skipped: ")
    assert doc[0].extract_text() == ""


def test_a_watermark_overlay_keeps_its_good_parts():
    base = doc_of(b"4 0 R", b"", [stream(b"")])
    marked = quorvel.Document(data=w.watermark(base, parted(["good", "flate"])))
    ppm = marked[0].render(fonts="all-embedded", format="ppm")
    assert pixel(ppm, 200, 792 - 250) == (0, 0, 255)


# ---------------------------------------------------------------- forms

def form(content, resources=b""):
    return stream(content, b"/Type /XObject /Subtype /Form /BBox [0 0 5 5] /Resources << " + resources + b" >>")


def test_a_form_that_draws_itself_runs_once():
    # Left alone it would open 2^16 frames, each filling the page.
    doc = quorvel.Document(data=doc_of(b"4 0 R", b"/XObject << /S 5 0 R >>", [
        stream(b"q 200 0 0 200 0 0 cm /S Do Q"),
        form(b"0 0 5 5 re f /S Do /S Do", b"/XObject << /S 5 0 R >>")]))
    ppm, warnings = doc[0].render_reporting(format="ppm")
    assert warnings == ["2 form XObjects skipped: a nesting limit stopped the render here"]
    assert pixel(ppm, 300, 300) == (0, 0, 0)
    assert doc[0].extract_text() == ""


def test_a_cycle_of_two_forms_is_cut_where_it_closes():
    # A draws B, B draws A: each runs once on the chain, the second A is refused.
    doc = quorvel.Document(data=doc_of(b"4 0 R", b"/XObject << /A 5 0 R >>", [
        stream(b"q 100 0 0 100 0 0 cm /A Do Q"),
        form(b"0 0 1 1 re f /B Do", b"/XObject << /B 6 0 R >>"),
        form(b"0 0 1 rg 2 2 1 1 re f /A Do", b"/XObject << /A 5 0 R >>")]))
    ppm, warnings = doc[0].render_reporting(format="ppm")
    assert warnings == ["1 form XObject skipped: a nesting limit stopped the render here"]
    assert pixel(ppm, 50, 792 - 50) == (0, 0, 0)
    assert pixel(ppm, 250, 792 - 250) == (0, 0, 255)


def test_a_form_used_twice_off_its_own_chain_is_drawn_twice():
    # The same form beside itself and inside another form: no cycle, no report.
    doc = quorvel.Document(data=doc_of(b"4 0 R", b"/XObject << /A 5 0 R /B 6 0 R >>", [
        stream(b"q 20 0 0 20 0 0 cm /A Do Q q 20 0 0 20 200 0 cm /A Do Q q 20 0 0 20 400 0 cm /B Do Q"),
        form(b"0 0 5 5 re f"),
        form(b"/A Do", b"/XObject << /A 5 0 R >>")]))
    ppm, warnings = doc[0].render_reporting(format="ppm")
    assert warnings == []
    for x in (50, 250, 450):
        assert pixel(ppm, x, 792 - 50) == (0, 0, 0), x


def test_text_and_images_of_a_self_drawing_form_are_read_once():
    # Each level would sit 20 points below the last: without the cut, one
    # line and one image per level of nesting.
    body = b"BT /F1 12 Tf (Hi) Tj ET q 10 0 0 10 0 0 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI Q /T Do"
    doc = quorvel.Document(data=doc_of(b"4 0 R", b"/XObject << /T 5 0 R >>", [
        stream(b"q 1 0 0 1 72 700 cm /T Do Q"),
        stream(body, b"/Type /XObject /Subtype /Form /BBox [0 -400 100 100] /Matrix [1 0 0 1 0 -20] "
                     b"/Resources << /Font << /F1 6 0 R >> /XObject << /T 5 0 R >> >>"),
        HELVETICA]))
    page = doc[0]
    assert page.extract_text().strip() == "Hi"
    assert [s.text for s in page.spans()] == ["Hi"]
    assert len(page.extract_images()) == 1
