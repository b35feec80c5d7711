"""A file whose page tree lies behind a stream in a filter the reader does not
decode (its cross-reference stream, the object stream holding the catalogue)
is refused with that filter's name, not read as an empty document; the same
filter anywhere the pages do not depend on leaves the file readable."""
import struct
import zlib

import pytest

from quorvel import _quorvel as q

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
TREE = b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"
INFO = b"<< /Title (Stored apart) >>"


def encoded(data, filter_name):
    return zlib.compress(data) if filter_name == "FlateDecode" else data


def packed_pdf(xref_filter, packed_filter, packed):
    """Objects 1 to 4 (catalogue, tree, page, /Info), those numbered in
    `packed` inside object stream 5 in `packed_filter`, the rest in the file;
    object 6 the cross-reference stream in `xref_filter`."""
    bodies = {1: CATALOG, 2: TREE, 3: PAGE, 4: INFO}
    out = bytearray(b"%PDF-2.0\n")
    where = {}
    for num in sorted(set(bodies) - set(packed)):
        where[num] = (1, len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (num, bodies[num])
    if packed:
        header, members = b"", b""
        for i, num in enumerate(packed):
            header += b"%d %d " % (num, len(members))
            members += bodies[num] + b"\n"
            where[num] = (2, 5, i)
        data = encoded(header + members, packed_filter)
        where[5] = (1, len(out))
        out += (b"5 0 obj\n<< /Type /ObjStm /N %d /First %d /Filter /%s /Length %d >>\nstream\n"
                % (len(packed), len(header), packed_filter.encode(), len(data)) + data + b"\nendstream\nendobj\n")
    where[6] = (1, len(out))
    rows = struct.pack(">BIH", 0, 0, 65535)
    for num in range(1, 7):
        e = where.get(num, (0, 0, 0))
        rows += struct.pack(">BIH", e[0], e[1], e[2] if e[0] == 2 else 0)
    data = encoded(rows, xref_filter)
    at = len(out)
    out += (b"6 0 obj\n<< /Type /XRef /W [1 4 2] /Size 7 /Root 1 0 R /Info 4 0 R /Filter /%s /Length %d >>\nstream\n"
            % (xref_filter.encode(), len(data)) + data + b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % at)
    return bytes(out)


@pytest.mark.parametrize("xref_filter, packed", [
    ("BrotliDecode", [1, 2, 3]),
    ("FlateDecode", [1, 2, 3]),
    ("FlateDecode", [2, 3]),   # the catalogue is read, its tree's root is not
])
def test_a_tree_behind_an_unknown_filter_is_refused(xref_filter, packed):
    data = packed_pdf(xref_filter, "BrotliDecode", packed)
    with pytest.raises(q.PdfError, match="^unsupported filter /BrotliDecode$"):
        q.Document(data=data)


@pytest.mark.parametrize("xref_filter, packed", [
    ("BrotliDecode", []),      # the file scan finds every object
    ("FlateDecode", [4]),      # only /Info is out of reach
    ("BrotliDecode", [4]),
    ("FlateDecode", [1, 2, 3]),
])
def test_the_pages_read_wherever_the_filter_does_not_stand_in_the_way(xref_filter, packed):
    packed_filter = "BrotliDecode" if packed != [1, 2, 3] else "FlateDecode"
    doc = q.Document(data=packed_pdf(xref_filter, packed_filter, packed))
    assert doc.page_count == 1
    assert doc[0].media_box == (0.0, 0.0, 200.0, 300.0)
