#!/usr/bin/env python3
"""Writes the encoding library's constant tables as C++.

Inputs: the Adobe Glyph List files (glyphlist.txt, aglfn.txt,
zapfdingbats.txt), the Adobe core-font AFM files, and Python's cp1252 and
mac_roman codecs, which define WinAnsi and Mac OS Roman.

usage: gen_tables.py AGL_DIR AFM_DIR OUT.cpp
"""
import os
import sys

# Glyph names of TeX math fonts that the glyph list lacks.
TEX_MATH = """
0028: parenleftBig parenleftBigg parenleftbig parenleftbigg
0029: parenrightBig parenrightBigg parenrightbig parenrightbigg
002F: slashBig slashBigg slashbig slashbigg
005B: bracketleftBig bracketleftBigg bracketleftbig bracketleftbigg
005C: backslashBig backslashBigg backslashbig backslashbigg
005D: bracketrightBig bracketrightBigg bracketrightbig bracketrightbigg
005E: hatwide hatwider hatwidest
007B: braceleftBig braceleftBigg braceleftbig braceleftbigg
007C: vextendsingle
007D: bracerightBig bracerightBigg bracerightbig bracerightbigg
007E: tildewide tildewider tildewidest
00A9: circlecopyrt
0338: negationslash
03D6: pi1
03F1: rho1
03F5: epsilon1
2016: bardbl vextenddouble
2032: prime
2040: tie
20D7: vector
2111: Ifractur
2113: lscript
211C: Rfractur
2195: arrowbothv
2196: arrownorthwest
2197: arrownortheast
2198: arrowsoutheast
2199: arrowsouthwest
21A6: mapsto
21A9: arrowhookleft
21AA: arrowhookright
21BC: arrowlefttophalf
21BD: arrowleftbothalf
21C0: arrowrighttophalf
21C1: arrowrightbothalf
21D5: arrowdblbothv
2204: notexistential
220B: owner
220F: productdisplay producttext
2210: coproduct coproductdisplay coproducttext
2211: summationdisplay summationtext
221A: radicalBig radicalBigg radicalbig radicalbigg
2221: measuredangle
222B: integraldisplay integraltext
222E: contintegraldisplay contintegraltext
2240: wreathproduct
2243: similarequal
224D: equivasymptotic
2260: nequal
226A: lessmuch
226B: greatermuch
2272: lessorsimilar
2273: greaterorsimilar
227C: precedesequal
227D: followsequal
228A: subsetnoteql
228E: unionmulti
2291: subsetsqequal
2292: supersetsqequal
2293: intersectionsq
2294: unionsq
2296: circleminus
2298: circledivide
2299: circledot
22A2: turnstileleft
22A3: turnstileright
22A4: latticetop
22BA: intercal
22C0: logicalanddisplay logicalandtext
22C1: logicalordisplay logicalortext
22C2: intersectiondisplay intersectiontext
22C3: uniondisplay uniontext
22C4: diamondmath
22C6: star
2308: ceilingleft ceilingleftBig ceilingleftBigg ceilingleftbig ceilingleftbigg
2309: ceilingright ceilingrightBig ceilingrightBigg ceilingrightbig ceilingrightbigg
230A: floorleft floorleftBig floorleftBigg floorleftbig floorleftbigg
230B: floorright floorrightBig floorrightBigg floorrightbig floorrightbigg
2322: slurabove
2323: slurbelow
25A0: squaresolid
25B3: triangle
25B7: triangleright
25BD: triangleinv
25C1: triangleleft
25CB: Circle
266D: flat
266E: natural
266F: sharp
27E8: angbracketleft angbracketleftBig angbracketleftBigg angbracketleftbig angbracketleftbigg
27E9: angbracketright angbracketrightBig angbracketrightBigg angbracketrightbig angbracketrightbigg
2A00: circledotdisplay circledottext
2A01: circleplusdisplay circleplustext
2A02: circlemultiplydisplay circlemultiplytext
2A04: unionmultidisplay unionmultitext
2A05: intersectionsqdisplay intersectionsqtext
2A06: unionsqdisplay unionsqtext
"""

# Where the encodings' names differ from the AGLFN name of the code's
# character (ISO 32000-1 Annex D; Mac OS Roman for TrueType fonts).
WIN_NAME_FIXES = {0xA0: "space", 0xAD: "hyphen", 0xB2: "twosuperior",
                  0xB3: "threesuperior", 0xB9: "onesuperior"}
MAC_NAME_FIXES = {0xBD: "Omega", 0xCA: "space", 0xDE: "fi", 0xDF: "fl",
                  0xF0: "apple"}

WIDTH_TABLES = [("kHelvetica", "helvetic/phvr8a.afm"),
                ("kHelveticaBold", "helvetic/phvb8a.afm"),
                ("kTimesRoman", "times/ptmr8a.afm"),
                ("kTimesItalic", "times/ptmri8a.afm"),
                ("kTimesBold", "times/ptmb8a.afm"),
                ("kTimesBoldItalic", "times/ptmbi8a.afm")]


def fail(msg):
    sys.exit("gen_tables.py: " + msg)


def byte_key(name):
    return name.encode()


def read_afm(path):
    """(code or -1, name, width) per glyph of the CharMetrics section."""
    rows = []
    with open(path, encoding="latin-1") as f:
        for line in f:
            if not line.startswith("C "):
                continue
            fields = {}
            for part in line.split(";"):
                bits = part.split()
                if bits:
                    fields[bits[0]] = bits[1:]
            rows.append((int(fields["C"][0]), fields["N"][0], int(fields["WX"][0])))
    return rows


def semicolon_rows(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                yield line.split(";")


def cstr(text):
    out = []
    for b in text.encode():
        if 0x20 <= b < 0x7F and b not in (0x22, 0x5C, 0x3F):
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"sv'


def main():
    if len(sys.argv) != 4:
        fail("usage: gen_tables.py AGL_DIR AFM_DIR OUT.cpp")
    agl_dir, afm_dir, out_path = sys.argv[1:]

    glyphs = {}
    for name, codes in semicolon_rows(os.path.join(agl_dir, "glyphlist.txt")):
        glyphs[name] = "".join(chr(int(c, 16)) for c in codes.split())
    if len(glyphs) != 4281:
        fail("glyph list has %d rows, expected 4281" % len(glyphs))

    aglfn = {}
    for code, name, _ in semicolon_rows(os.path.join(agl_dir, "aglfn.txt")):
        aglfn[int(code, 16)] = name

    dingbat_values = {}
    for name, code in semicolon_rows(os.path.join(agl_dir, "zapfdingbats.txt")):
        dingbat_values[name] = int(code, 16)

    extra = []
    for line in TEX_MATH.strip().splitlines():
        value, names = line.split(":")
        extra += [(n, int(value, 16)) for n in names.split()]

    std = read_afm(os.path.join(afm_dir, "helvetic/phvr8a.afm"))
    std_names = {code: name for code, name, _ in std if code >= 0}
    if len(std_names) != 149:
        fail("StandardEncoding has %d codes, expected 149" % len(std_names))

    symbol = [(c, n) for c, n, _ in read_afm(os.path.join(afm_dir, "symbol/psyr.afm")) if c >= 0]
    symbol.append((0xA0, "Euro"))
    symbol.sort()
    if len(symbol) != 189 or len({c for c, _ in symbol}) != 189:
        fail("Symbol encoding is not 189 distinct codes")

    dingbats = []
    for code, name, _ in read_afm(os.path.join(afm_dir, "zapfding/pzdr.afm")):
        if code < 0:
            continue
        value = 0x20 if name == "space" else dingbat_values[name]
        dingbats.append((code, name, value))
    dingbats.sort()
    if len(dingbats) != 188:
        fail("ZapfDingbats encoding has %d codes, expected 188" % len(dingbats))

    def codec_char(codec, code):
        try:
            return ord(bytes([code]).decode(codec))
        except UnicodeDecodeError:
            return None

    def codec_name(codec, code, fixes):
        if code in fixes:
            return fixes[code]
        ch = codec_char(codec, code)
        if ch is None:
            return ""
        if ch not in aglfn:
            fail("no glyph name for %s code %#x" % (codec, code))
        return aglfn[ch]

    out = []
    w = out.append
    w("// Generated by src/encoding/gen_tables.py; do not edit.")
    w('#include "encoding/tables.h"')
    w("namespace quorvel::encoding::tables {")
    w("using namespace std::string_view_literals;")

    rows = sorted(glyphs.items(), key=lambda kv: byte_key(kv[0]))
    w("extern const std::array<GlyphText, %d> kGlyphList = {{" % len(rows))
    for name, text in rows:
        w("  {%s, %s}," % (cstr(name), cstr(text)))
    w("}};")

    extra.sort(key=lambda kv: byte_key(kv[0]))
    w("constinit const GlyphChar kExtraNamesData[] = {")
    for name, value in extra:
        w("  {%s, 0x%04X}," % (cstr(name), value))
    w("};")
    w("extern const std::span<const GlyphChar> kExtraNames{kExtraNamesData};")

    w("extern const std::array<CodeName, 189> kSymbol = {{")
    for code, name in symbol:
        w("  {%d, %s}," % (code, cstr(name)))
    w("}};")

    w("extern const std::array<Dingbat, 188> kZapfDingbats = {{")
    for code, name, value in dingbats:
        w("  {%s, %d, 0x%04X}," % (cstr(name), code, value))
    w("}};")

    def names(var, codes, fn):
        w("extern const std::array<std::string_view, %d> %s = {" % (len(codes), var))
        w("  " + ", ".join(cstr(fn(c)) for c in codes))
        w("};")

    names("kStandardLow", range(32, 127), lambda c: std_names[c])
    names("kStandardHigh", range(161, 252), lambda c: std_names.get(c, ""))
    names("kWinAnsi128", range(128, 160), lambda c: codec_name("cp1252", c, WIN_NAME_FIXES))
    names("kWinAnsi160", range(160, 256), lambda c: codec_name("cp1252", c, WIN_NAME_FIXES))
    names("kMacRoman", range(128, 256), lambda c: codec_name("mac_roman", c, MAC_NAME_FIXES))

    def chars(var, codec, codes):
        vals = [codec_char(codec, c) or 0 for c in codes]
        w("extern const std::array<char32_t, %d> %s = {" % (len(vals), var))
        w("  " + ", ".join("0x%04X" % v for v in vals))
        w("};")

    chars("kWinAnsiChars128", "cp1252", range(128, 160))
    chars("kMacRomanChars", "mac_roman", range(128, 256))

    name_set = None
    for var, rel in WIDTH_TABLES:
        metrics = sorted(((n, wx) for _, n, wx in read_afm(os.path.join(afm_dir, rel))),
                         key=lambda kv: byte_key(kv[0]))
        these = [n for n, _ in metrics]
        if len(these) != 228 or (name_set is not None and these != name_set):
            fail("%s does not hold the 228 shared glyph names" % rel)
        name_set = these
        w("extern const std::array<Width, 228> %s = {{" % var)
        for n, wx in metrics:
            w("  {%s, %d}," % (cstr(n), wx))
        w("}};")

    w("}  // namespace quorvel::encoding::tables")
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")
    os.replace(tmp, out_path)


if __name__ == "__main__":
    main()
