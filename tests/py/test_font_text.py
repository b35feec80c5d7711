"""What fonts real producers write decodes to the text the page shows: a
/ToUnicode that is a name, encoding CMaps written with bf sections, single
codes redefined after a broad ToUnicode range, Type 3 glyphs named by their
codes and a CFF program's own encoding. Fixtures are made here with pikepdf
and fontTools from the substitute faces."""

import io
import pathlib

import pytest

import quorvel

pikepdf = pytest.importorskip("pikepdf")
fontTools = pytest.importorskip("fontTools")

from fontTools import subset as ft_subset  # noqa: E402
from fontTools.fontBuilder import FontBuilder  # noqa: E402
from fontTools.pens.t2CharStringPen import T2CharStringPen  # noqa: E402
from fontTools.ttLib import TTFont  # noqa: E402

CMAP_HEAD = (
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Custom def\n"
    "1 begincodespacerange {space} endcodespacerange\n"
)
CMAP_TAIL = "endcmap CMapName currentdict /CMap defineresource pop end end\n"


def tinos():
    import quorvel_fonts

    return pathlib.Path(quorvel_fonts.font_dir()) / "Tinos-Regular.ttf"


def truetype_subset(text):
    """Tinos cut down to the glyphs of `text`, glyph ids kept, and its cmap."""
    font = TTFont(tinos())
    opts = ft_subset.Options()
    opts.retain_gids = True
    opts.notdef_outline = True
    sub = ft_subset.Subsetter(opts)
    sub.populate(text=text)
    sub.subset(font)
    out = io.BytesIO()
    font.save(out)
    return out.getvalue(), font.getBestCmap(), font.getGlyphOrder()


def page_pdf(path, font, content, *, extra_fonts=None):
    pdf = pikepdf.new()
    fonts = {"/F1": font(pdf)}
    for name, f in (extra_fonts or {}).items():
        fonts[name] = f(pdf)
    page = pikepdf.Dictionary(
        Type=pikepdf.Name.Page,
        MediaBox=[0, 0, 300, 200],
        Resources=pikepdf.Dictionary(Font=pikepdf.Dictionary(fonts)),
        Contents=pdf.make_stream(content),
    )
    pdf.pages.append(pikepdf.Page(page))
    pdf.save(path)
    return quorvel.Document(path)


def cid_font(pdf, subtype, program_key, program, *, cid_to_gid=None, ordering="Identity", program_subtype=None):
    descriptor = pikepdf.Dictionary(
        Type=pikepdf.Name.FontDescriptor, FontName=pikepdf.Name("/Fixture"), Flags=4,
        FontBBox=[0, -200, 1000, 900], ItalicAngle=0, Ascent=900, Descent=-200, CapHeight=700, StemV=80,
    )
    stream = pdf.make_stream(program)
    if program_subtype:
        stream.Subtype = pikepdf.Name(program_subtype)
    descriptor[program_key] = stream
    d = pikepdf.Dictionary(
        Type=pikepdf.Name.Font, Subtype=pikepdf.Name(subtype), BaseFont=pikepdf.Name("/Fixture"),
        CIDSystemInfo=pikepdf.Dictionary(Registry=pikepdf.String("Adobe"), Ordering=pikepdf.String(ordering), Supplement=0),
        FontDescriptor=pdf.make_indirect(descriptor), DW=600,
    )
    if cid_to_gid is not None:
        d.CIDToGIDMap = cid_to_gid
    return pdf.make_indirect(d)


def type0(pdf, descendant, encoding, to_unicode=None):
    d = pikepdf.Dictionary(
        Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type0, BaseFont=pikepdf.Name("/Fixture"),
        Encoding=encoding, DescendantFonts=[descendant],
    )
    if to_unicode is not None:
        d.ToUnicode = to_unicode
    return pdf.make_indirect(d)


def show_hex(codes, width):
    return ("BT /F1 24 Tf 20 100 Td <%s> Tj ET" % "".join("%0*x" % (width, c) for c in codes)).encode()


# A /ToUnicode written as the name /Identity-H reads as absent: the text
# comes from the program's own cmap, through /CIDToGIDMap.
@pytest.mark.parametrize("cid_to_gid", ["identity", "stream"])
def test_tounicode_name_falls_back_to_the_truetype_cmap(tmp_path, cid_to_gid):
    text = "Grüße"
    data, cmap, order = truetype_subset(text)
    gids = [order.index(cmap[ord(c)]) for c in text]
    if cid_to_gid == "identity":
        cids, mapping = gids, pikepdf.Name.Identity
    else:
        # CIDs 1, 2, ... point at the glyphs through a map stream.
        cids = [i + 1 for i in range(len(text))]
        table = bytearray(2 * (len(text) + 1))
        for cid, gid in zip(cids, gids):
            table[2 * cid : 2 * cid + 2] = gid.to_bytes(2, "big")
        mapping = None

    def font(pdf):
        m = mapping if mapping is not None else pdf.make_stream(bytes(table))
        desc = cid_font(pdf, "/CIDFontType2", "/FontFile2", data, cid_to_gid=m)
        return type0(pdf, desc, pikepdf.Name("/Identity-H"), pikepdf.Name("/Identity-H"))

    doc = page_pdf(tmp_path / "t.pdf", font, show_hex(cids, 4))
    assert doc[0].extract_text().strip() == text
    assert [s.text for s in doc[0].spans()] == [text]


def cff_program(glyphs, *, encoding=None, cid=False):
    """A CFF font (bare table bytes) whose glyphs are boxes of the given names."""
    names = [".notdef"] + glyphs
    fb = FontBuilder(1000, isTTF=False)
    fb.setupGlyphOrder(names)
    charstrings = {}
    for n in names:
        pen = T2CharStringPen(600, None)
        pen.moveTo((100, 0))
        pen.lineTo((500, 0))
        pen.lineTo((500, 700))
        pen.lineTo((100, 700))
        pen.closePath()
        charstrings[n] = pen.getCharString()
    fb.setupCFF("Fixture", {"FullName": "Fixture"}, charstrings, {})
    cff = fb.font["CFF "].cff
    top = cff.topDictIndex[0]
    if encoding is not None:
        table = [".notdef"] * 256
        for code, name in encoding.items():
            table[code] = name
        top.Encoding = table
    out = io.BytesIO()
    cff.compile(out, fb.font)
    return out.getvalue()


# The same fallback for a CFF descendant: a name-keyed program's glyph names.
def test_tounicode_name_falls_back_to_cff_glyph_names(tmp_path):
    program = cff_program(["H", "e", "y", "uni00E9"])

    def font(pdf):
        desc = cid_font(pdf, "/CIDFontType0", "/FontFile3", program, program_subtype="/CIDFontType0C")
        return type0(pdf, desc, pikepdf.Name("/Identity-H"), pikepdf.Name("/Identity-H"))

    doc = page_pdf(tmp_path / "c.pdf", font, show_hex([1, 2, 4, 3], 4))
    assert doc[0].extract_text().strip() == "Heéy"


# An embedded encoding CMap that lists one-byte codes with bfchar and
# bfrange: read as code-to-CID, it draws and reads as the same text shown
# through Identity-H.
BF_TEXT = "Checkliste Service"


@pytest.fixture
def bf_documents(tmp_path):
    data, cmap, order = truetype_subset(BF_TEXT)
    gid = {c: order.index(cmap[ord(c)]) for c in set(BF_TEXT)}
    letters = sorted(set(BF_TEXT) - {"C", "h"})
    program = CMAP_HEAD.format(space="<00> <FF>")
    program += "2 beginbfchar <%02x> <%04x> <%02x> <%04x> endbfchar\n" % (ord("C"), gid["C"], ord("h"), gid["h"])
    program += "%d beginbfrange\n" % len(letters)
    program += "".join("<%02x> <%02x> <%04x>\n" % (ord(c), ord(c), gid[c]) for c in letters)
    program += "endbfrange\n" + CMAP_TAIL
    to_unicode = CMAP_HEAD.format(space="<00> <FF>") + "1 beginbfrange <20> <7e> <0020> endbfrange\n" + CMAP_TAIL

    def font(pdf):
        desc = cid_font(pdf, "/CIDFontType2", "/FontFile2", data, cid_to_gid=pikepdf.Name.Identity)
        return type0(pdf, desc, pdf.make_stream(program.encode()), pdf.make_stream(to_unicode.encode()))

    def reference(pdf):
        desc = cid_font(pdf, "/CIDFontType2", "/FontFile2", data, cid_to_gid=pikepdf.Name.Identity)
        return type0(pdf, desc, pikepdf.Name("/Identity-H"))

    shown = ("BT /F1 24 Tf 20 100 Td (%s) Tj ET" % BF_TEXT).encode()
    doc = page_pdf(tmp_path / "bf.pdf", font, shown)
    ref = page_pdf(tmp_path / "ref.pdf", reference, show_hex([gid[c] for c in BF_TEXT], 4))
    return doc, ref


def test_encoding_cmap_with_bf_sections_reads(bf_documents):
    doc, _ = bf_documents
    assert doc[0].extract_text().strip() == BF_TEXT


def test_encoding_cmap_with_bf_sections_draws(bf_documents):
    doc, ref = bf_documents
    got, want = doc[0].render(format="ppm"), ref[0].render(format="ppm")
    # Not a blank page: the reference draws the text.
    assert len(set(want[20:])) > 2
    assert got == want


# A ToUnicode range that runs past its first byte, then single codes inside
# it, as Thai fonts write them: each later entry redefines its code.
def test_later_tounicode_entries_redefine_a_broad_range(tmp_path):
    to_unicode = CMAP_HEAD.format(space="<0000> <FFFF>")
    to_unicode += "1 beginbfrange <00ff> <01ff> <0e0b> endbfrange\n"
    to_unicode += "2 beginbfrange <0130> <0130> <0e40> <0136> <0136> <0e35> endbfrange\n" + CMAP_TAIL

    def font(pdf):
        desc = pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.Font, Subtype=pikepdf.Name.CIDFontType2, BaseFont=pikepdf.Name("/Fixture"),
            CIDSystemInfo=pikepdf.Dictionary(Registry=pikepdf.String("Adobe"), Ordering=pikepdf.String("Identity"),
                                             Supplement=0)))
        return type0(pdf, desc, pikepdf.Name("/Identity-H"), pdf.make_stream(to_unicode.encode()))

    doc = page_pdf(tmp_path / "thai.pdf", font, show_hex([0x130, 0x136, 0x100], 4))
    assert doc[0].extract_text().strip() == "\u0e40\u0e35\u0e0c"


# A Type 3 font whose glyphs are named by their codes, without a ToUnicode.
def test_type3_glyphs_named_by_code(tmp_path):
    def font(pdf):
        proc = pdf.make_stream(b"600 0 0 0 500 700 d1 0 0 500 700 re f")
        names = ["/a224", "/a192", "/a231", "/a233", "/a101"]
        return pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type3, FontBBox=[0, 0, 500, 700],
            FontMatrix=[0.001, 0, 0, 0.001, 0, 0],
            CharProcs=pikepdf.Dictionary({n: proc for n in names}),
            Encoding=pikepdf.Dictionary(Type=pikepdf.Name.Encoding,
                                        Differences=[0xC1] + [pikepdf.Name(n) for n in names]),
            FirstChar=0xC1, LastChar=0xC5, Widths=[600] * 5,
        ))

    doc = page_pdf(tmp_path / "t3.pdf", font, b"BT /F1 24 Tf 20 100 Td <c1c2c3c4c5> Tj ET")
    assert doc[0].extract_text().strip() == "àÀçée"


# An embedded CFF program with its own encoding and no /Encoding in the font
# dictionary (TeX's CMSY): the text follows the program, as drawing does.
def test_cff_builtin_encoding(tmp_path):
    program = cff_program(["braceleft", "braceright", "bar"], encoding={102: "braceleft", 103: "braceright", 106: "bar"})

    def font(pdf):
        descriptor = pikepdf.Dictionary(
            Type=pikepdf.Name.FontDescriptor, FontName=pikepdf.Name("/CMSY10"), Flags=4,
            FontBBox=[0, -200, 1000, 900], ItalicAngle=0, Ascent=900, Descent=-200, CapHeight=700, StemV=80,
            FontFile3=pdf.make_stream(program, Subtype=pikepdf.Name.Type1C),
        )
        return pdf.make_indirect(pikepdf.Dictionary(
            Type=pikepdf.Name.Font, Subtype=pikepdf.Name.Type1, BaseFont=pikepdf.Name("/CMSY10"),
            FirstChar=102, LastChar=106, Widths=[600] * 5, FontDescriptor=pdf.make_indirect(descriptor),
        ))

    doc = page_pdf(tmp_path / "cmsy.pdf", font, b"BT /F1 24 Tf 20 100 Td (fjg) Tj ET")
    assert doc[0].extract_text().strip() == "{|}"
