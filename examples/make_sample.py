"""Writes the quick start's sample PDF, and holds the tests' small PDF writer.

`build()` is the one-page file the tests open; `build_report()` the two-page
report the quick start and the README's examples read.
"""

import sys
import zlib


def build_pdf(bodies, trailer="/Root 1 0 R", header=b"%PDF-1.7\n") -> bytes:
    """A PDF from numbered object bodies (bytes), with a correct xref table."""
    out = bytearray(header)
    offsets = []
    for num, body in enumerate(bodies, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (len(bodies) + 1, trailer.encode(), xref)
    return bytes(out)


def build() -> bytes:
    content = b"BT /F1 24 Tf 72 700 Td (Hello from quorvel) Tj ET\n0 0 1 RG 72 680 m 300 680 l S\n"
    packed = zlib.compress(content)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R /PageLabels << /Nums [0 << /S /r >>] >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
        b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R /Rotate 0 >>",
        b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(packed) + packed + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Title (Quorvel sample) /Author <FEFF00510075006F007200760065006C> "
        b"/CreationDate (D:20260101120000+01'00') >>",
    ]
    return build_pdf(objects, "/Root 1 0 R /Info 6 0 R", b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")


def _text(font, size, x, y, s):
    esc = s.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    return b"BT /%s %g Tf %g %g Td (%s) Tj ET\n" % (font.encode(), size, x, y, esc.encode("cp1252"))


def _report_pages():
    """Content streams of a two-page report: headings, paragraphs, a list, a ruled table."""
    p1 = [
        _text("F2", 20, 72, 720, "Quarterly field report"),
        _text("F1", 11, 72, 690, "This sample is written by examples/make_sample.py with the standard"),
        _text("F1", 11, 72, 676, "library alone. Its two pages hold the blocks a reader looks for: headings,"),
        _text("F1", 11, 72, 662, "paragraphs, a bulleted list and a ruled table."),
        _text("F2", 14, 72, 628, "Highlights"),
    ]
    items = ["Three new survey sites opened in the north.",
             "Sampling time fell from nine days to six.",
             "Every station reported on schedule."]
    y = 604
    for item in items:
        p1.append(_text("F1", 11, 84, y, "\u2022"))
        p1.append(_text("F1", 11, 96, y, item))
        y -= 18
    p1.append(_text("F1", 11, 72, y - 10, "The table on the next page gives the figures for each site."))
    rows = [("Site", "Samples", "Days"), ("North", "412", "6"), ("Coast", "298", "5"), ("Valley", "355", "7")]
    xs = [72, 232, 392, 540]
    top, h = 680, 24
    p2 = [_text("F2", 14, 72, 720, "Figures by site")]
    grid = [b"0.5 w\n"]
    for r in range(len(rows) + 1):
        grid.append(b"%d %d m %d %d l S\n" % (xs[0], top - r * h, xs[-1], top - r * h))
    for x in xs:
        grid.append(b"%d %d m %d %d l S\n" % (x, top, x, top - len(rows) * h))
    p2 += grid
    for r, row in enumerate(rows):
        for c, cell in enumerate(row):
            p2.append(_text("F2" if r == 0 else "F1", 11, xs[c] + 6, top - r * h - 16, cell))
    p2.append(_text("F1", 11, 72, top - len(rows) * h - 34, "Counts are final; the coast site closed for one day in March."))
    p2.append(b"q 192 0 0 96 72 380 cm /Im1 Do Q\n")
    return [b"".join(p1), b"".join(p2)]


def build_report() -> bytes:
    """The quick start's sample: two Letter pages, titled, with a list and a ruled
    table, an outline, a link, a form field and an attached CSV file."""
    contents = [zlib.compress(c) for c in _report_pages()]
    csv = b"site,samples,days\nNorth,412,6\nCoast,298,5\nValley,355,7\n"
    fonts = b"<< /F1 5 0 R /F2 6 0 R >>"
    pixels = zlib.compress(bytes(v for y in range(32) for x in range(64) for v in (x * 4, y * 8, 160)))
    objects = [
        # 1 catalogue, 2 page tree, 3-4 pages
        b"<< /Type /Catalog /Pages 2 0 R /Outlines 10 0 R /AcroForm << /Fields [13 0 R] >> "
        b"/Names << /EmbeddedFiles << /Names [(figures.csv) 14 0 R] >> >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
        b"<< /Type /Page /Parent 2 0 R /Resources << /Font %s >> /Contents 7 0 R /Annots [9 0 R] >>" % fonts,
        b"<< /Type /Page /Parent 2 0 R /Resources << /Font %s /XObject << /Im1 17 0 R >> >> /Contents 8 0 R "
        b"/Annots [13 0 R] >>" % fonts,
        # 5-6 fonts, 7-8 contents
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
    ]
    for c in contents:
        objects.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(c) + c + b"\nendstream")
    objects += [
        # 9 the link over the last line of page 1, to page 2
        b"<< /Type /Annot /Subtype /Link /Rect [72 528 380 542] /Border [0 0 0] /Dest [4 0 R /XYZ 72 740 0] >>",
        # 10-12 the outline: one item a page
        b"<< /Type /Outlines /First 11 0 R /Last 12 0 R /Count 2 >>",
        b"<< /Title (Highlights) /Parent 10 0 R /Next 12 0 R /Dest [3 0 R /XYZ 72 740 0] >>",
        b"<< /Title (Figures by site) /Parent 10 0 R /Prev 11 0 R /Dest [4 0 R /XYZ 72 740 0] >>",
        # 13 a text field with its widget, below the table
        b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (reviewer) /V (A. Nilsen) /Rect [72 520 300 540] "
        b"/P 4 0 R /F 4 /DA (/F1 11 Tf 0 g) >>",
        # 14-15 the attachment
        b"<< /Type /Filespec /F (figures.csv) /UF (figures.csv) /EF << /F 15 0 R >> /Desc (The table as CSV) >>",
        b"<< /Type /EmbeddedFile /Subtype /text#2Fcsv /Length %d /Params << /Size %d >> >>\nstream\n"
        % (len(csv), len(csv)) + csv + b"\nendstream",
        b"<< /Title (Quarterly field report) /Producer (make_sample.py) >>",
        # 17 a 64 x 32 colour gradient drawn below the table
        b"<< /Type /XObject /Subtype /Image /Width 64 /Height 32 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
        b"/Filter /FlateDecode /Length %d >>\nstream\n" % len(pixels) + pixels + b"\nendstream",
    ]
    return build_pdf(objects, "/Root 1 0 R /Info 16 0 R", b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")

if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(build_report())
