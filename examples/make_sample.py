"""Writes a small, valid one-page PDF (with a correct cross-reference table)."""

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


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(build())
