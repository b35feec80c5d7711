"""Files other tools read despite their faults: WinAnsi bullets drawn with
unused codes, an /Encrypt that names no dictionary, a cross-reference
stream whose object-stream index field wraps, and merge inputs that fail."""
import asyncio
import struct

import pytest

import quorvel
from quorvel import _quorvel as q
from conftest import build_pdf

w = q.write

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
TREE = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>"
FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"


def stream(data):
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def text_pdf(lines, trailer="/Root 1 0 R", extra=()):
    content = b"BT /F1 12 Tf 72 700 Td 14 TL " + b" ".join(b"(%s) '" % line for line in lines) + b" ET"
    return build_pdf([CATALOG, TREE, PAGE, stream(content), FONT, *extra], trailer)


def bulleted(code):
    return text_pdf([b"Shopping", b"%c Apples and pears" % code, b"%c Bread from the baker" % code, b"%c Milk" % code])


@pytest.mark.parametrize("code", [0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D])
def test_unused_winansi_codes_read_as_bullets(code):
    doc = q.Document(data=bulleted(code))
    assert doc[0].extract_text() == "Shopping\n\u2022 Apples and pears\n\u2022 Bread from the baker\n\u2022 Milk"
    assert [s.text for s in doc[0].spans() if s.text.startswith("\u2022")] != []
    # The same list as one drawn with the bullet's own code.
    assert doc[0].extract_markdown() == q.Document(data=bulleted(0x95))[0].extract_markdown()
    assert "- Milk" in doc[0].extract_markdown()


# /Encrypt naming a missing object, a number, a name where "<<" was damaged,
# and a string: no handler is set up and the file reads as it is.
@pytest.mark.parametrize("trailer_encrypt, body", [
    ("/Encrypt 9 0 R", b"null"),
    ("/Encrypt 6 0 R", b"42"),
    ("/Encrypt 6 0 R", b"/Filter /Standard /V 2 /R 3 /Length 128 /P -4 >>"),
    ("/Encrypt 6 0 R", b"(<< /Filter /Standard >>)"),
])
def test_encrypt_naming_no_dictionary_reads_as_plain(trailer_encrypt, body):
    data = text_pdf([b"Plain text"], "/Root 1 0 R " + trailer_encrypt, extra=[body])
    assert q.Document(data=data)[0].extract_text() == "Plain text"

    async def read_async():
        doc = await q.AsyncDocument.from_bytes(data)
        return await doc.extract_text()

    assert asyncio.run(read_async()) == "Plain text"
    for out in (w.rewrite(data), w.decrypt(data), w.merge([data]), w.split(data, 1)[0]):
        assert b"/Encrypt" not in out
        assert q.Document(data=out)[0].extract_text() == "Plain text"


def test_a_real_handler_still_needs_its_password():
    handler = b"<< /Filter /Standard /V 2 /R 3 /Length 128 /O <%s> /U <%s> /P -4 >>" % (b"11" * 32, b"22" * 32)
    data = text_pdf([b"Secret"], "/Root 1 0 R /Encrypt 6 0 R /ID [<0011> <0011>]", extra=[handler])
    with pytest.raises(quorvel.PdfError, match="^encrypted documents are not supported$"):
        q.Document(data=data)


def wrapped_index_file(count):
    """An object stream of `count` members (objects 3, 4, ...) and a
    cross-reference stream whose index field is two bytes wide: the
    catalogue, page tree and page sit at indices 65,536 to 65,538, where the
    field wraps onto the link annotations at indices 0 to 2."""
    first = 3
    catalog, pages, page = first + 65536, first + 65537, first + 65538
    members = [b"<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] >>"] * 3 + [b"null"] * (count - 3)
    members[65536] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages
    members[65537] = b"<< /Type /Pages /Kids [%d 0 R] /Count 1 >>" % page
    members[65538] = b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 300 400] >>" % pages
    header, body = bytearray(), bytearray()
    for i, m in enumerate(members):
        header += b"%d %d " % (first + i, len(body))
        body += m + b"\n"
    out = bytearray(b"%PDF-1.7\n")
    stm_at = len(out)
    out += b"1 0 obj\n<< /Type /ObjStm /N %d /First %d /Length %d >>\nstream\n" % (count, len(header), len(header) + len(body))
    out += header + body + b"\nendstream\nendobj\n"
    xref_at = len(out)
    rows = bytearray(struct.pack(">BIH", 0, 0, 0) + struct.pack(">BIH", 1, stm_at, 0) + struct.pack(">BIH", 1, xref_at, 0))
    for i in range(count):
        rows += struct.pack(">BIH", 2, 1, i & 0xFFFF)
    out += b"2 0 obj\n<< /Type /XRef /W [1 4 2] /Size %d /Root %d 0 R /Length %d >>\nstream\n" % (first + count, catalog, len(rows))
    out += rows + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    return bytes(out)


def test_object_stream_indices_past_16_bits():
    data = wrapped_index_file(65542)
    doc = q.Document(data=data)
    assert len(doc) == 1
    assert doc[0].media_box == (0, 0, 300, 400)
    out = q.Document(data=w.rewrite(data))
    assert len(out) == 1 and out[0].media_box == (0, 0, 300, 400)


def test_merge_names_the_input_that_fails():
    good = text_pdf([b"Good"])
    with pytest.raises(quorvel.PdfError, match=r"^merge input 1: invalid or unrecoverable cross-reference data$"):
        w.merge([good, b"%PDF-1.7\nnothing here\n"])
    # An object that does not parse is copied as null, as it reads: what
    # fails a later input is a page it does not have.
    with pytest.raises(quorvel.PdfError, match=r"^merge input 2: page index 3 out of bounds \(1 pages\)$"):
        w.merge([good, (good, [0]), (good, [3])])


def ascii85_xref_file(stray_at=None, stray=b"a"):
    """Catalogue, page tree, page, content and font, indexed by one
    ASCII85-encoded cross-reference stream; with `stray_at`, one stray
    base-85 digit inside its data, which shifts every group after it."""
    import base64

    content = b"BT /F1 12 Tf 72 700 Td (Found through the scan) Tj ET"
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for num, body in enumerate([CATALOG, TREE, PAGE, stream(content), FONT], start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % num + body + b"\nendobj\n"
    xref_at = len(out)
    rows = struct.pack(">BHB", 0, 0, 255) + b"".join(struct.pack(">BHB", 1, o, 0) for o in offsets)
    rows += struct.pack(">BHB", 1, xref_at, 0)
    data = base64.a85encode(rows)
    if stray_at is not None:
        data = data[:stray_at] + stray + data[stray_at:]
    data += b"~>"
    out += (b"6 0 obj\n<< /Type /XRef /W [1 2 1] /Size 7 /Root 1 0 R /Filter /ASCII85Decode /Length %d >>\nstream\n"
            % len(data))
    out += data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xref_at
    return bytes(out)


@pytest.mark.parametrize("stray_at", [None, 3, 12, 20])
def test_damaged_cross_reference_stream_falls_back_to_the_scan(stray_at):
    doc = q.Document(data=ascii85_xref_file(stray_at))
    assert len(doc) == 1
    assert doc[0].media_box == (0, 0, 612, 792)
    assert doc[0].extract_text() == "Found through the scan"
