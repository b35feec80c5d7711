"""Marked and optional content on crafted pages, through Page.spans."""

import quorvel
from conftest import build_pdf

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def page(content, catalog_extra=b""):
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b" >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> /XObject << /Im 7 0 R >> /Properties << /oc1 6 0 R /oc2 8 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        FONT,
        b"<< /Type /OCG /Name (Hidden layer) >>",
        b"<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        b"/Length 1 >>\nstream\n\x00\nendstream",
        b"<< /Type /OCMD /OCGs [6 0 R] /P /AllOn >>",
    ]
    return quorvel.Document(data=build_pdf(bodies))[0]


def test_actual_text_reversed_chars_artifacts_and_language():
    spans = page(
        b"BT /F1 10 Tf 72 700 Td "
        b"/Span << /ActualText (fi) >> BDC [(f) -20 (i)] TJ EMC "
        b"/ReversedChars BMC (olleh) Tj EMC "
        b"/Artifact << /Type /Pagination /Subtype /Header >> BDC (head) Tj EMC "
        b"/Artifact BMC (plain) Tj EMC "
        b"/P << /Lang (de) >> BDC /Span << /Alt (x) >> BDC (inner) Tj EMC EMC "
        b"(outside) Tj ET").spans()
    got = {s.text: s for s in spans}
    assert [s.text for s in spans] == ["fi", "hello", "head", "plain", "inner", "outside"]
    fi = got["fi"]
    # One span over both glyphs: its box reaches past the i, which starts after f's advance and the kern.
    assert fi.logical and fi.bbox[0] == 72 and fi.bbox[2] > 72 + 10 * (0.278 + 0.02)
    assert got["hello"].logical and not got["outside"].logical
    assert (got["head"].artifact, got["head"].artifact_subtype) == ("Pagination", "Header")
    assert (got["plain"].artifact, got["plain"].artifact_subtype) == ("Artifact", None)
    assert (got["inner"].lang, got["inner"].alt) == ("de", "x")
    assert (got["outside"].lang, got["outside"].artifact) == (None, None)


HIDDEN = (b"/OC /oc1 BDC BT /F1 10 Tf 72 700 Td (secret) Tj ET 10 10 m 200 10 l S "
          b"q 10 0 0 10 50 50 cm /Im Do Q EMC "
          b"/OC /oc2 BDC BT /F1 10 Tf 72 600 Td (member) Tj ET EMC "
          b"BT /F1 10 Tf 72 500 Td (shown) Tj ET")


def test_optional_content_hides_text_and_images():
    off = page(HIDDEN, b"/OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >>")
    assert [s.text for s in off.spans()] == ["shown"]
    assert off.images() == []
    # The same content without an optional-content state shows everything.
    on = page(HIDDEN)
    assert [s.text for s in on.spans()] == ["secret", "member", "shown"]
    assert len(on.images()) == 1
