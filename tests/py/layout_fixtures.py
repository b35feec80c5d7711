"""Small text PDFs for the layout tests: lines of Helvetica at given places."""

from conftest import build_pdf

FONTS = (b"<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >> "
         b"/F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >> >>")


def content(lines):
    """One BT block per (x, y, size, text[, font]) line."""
    out = []
    for x, y, size, text, *font in lines:
        t = text.encode("cp1252").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        out.append(b"BT /%s %g Tf %g %g Td (%s) Tj ET" % (font[0] if font else b"F1", size, x, y, t))
    return b"\n".join(out)


def text_pdf(pages, media_box=b"[0 0 612 792]"):
    """A page per entry: a list of lines, or raw bytes given as a Flate stream (damaged on purpose)."""
    n = len(pages)
    kids = b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(n))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n)]
    for i, page in enumerate(pages):
        raw = isinstance(page, bytes)
        data = page if raw else content(page)
        bodies.append(b"<< /Type /Page /Parent 2 0 R /MediaBox %s /Resources << /Font %s >> /Contents %d 0 R >>"
                      % (media_box, FONTS, 4 + 2 * i))
        bodies.append(b"<< %s/Length %d >>\nstream\n" % (b"/Filter /FlateDecode " if raw else b"", len(data))
                      + data + b"\nendstream")
    return build_pdf(bodies)


BODY = [(72, 700, 20, "Introduction", b"F2"),
        (72, 670, 11, "The first paragraph opens the report and runs over"),
        (72, 656, 11, "two lines of body text in a plain face."),
        (72, 620, 11, "1."), (90, 620, 11, "First item of the list"),
        (72, 606, 11, "2."), (90, 606, 11, "Second item of the list"),
        (72, 570, 11, "A closing paragraph after the list.")]


def report_page(i, body=BODY):
    """A running head above the body and the page number below it."""
    return [(72, 760, 9, "Quarterly Report")] + body + [(300, 40, 9, str(i + 1))]
