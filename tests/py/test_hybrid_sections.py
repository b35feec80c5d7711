"""An update whose classic table redefines an object while its /XRefStm names
an older cross-reference stream that still lists the object at its old
place: the table's own entry is the object, for every reader and writer."""
import asyncio
import struct

import pytest

from quorvel import _quorvel as q
from conftest import oracle

w = q.write

OLD_TREE = b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 350] >>"
NEW_TREE = b"<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 200 300] >>"


def hybrid_update():
    """A file whose first section is a cross-reference stream, then an update
    whose table gives object 2 anew and whose /XRefStm names that stream."""
    out = bytearray(b"%PDF-1.5\n")
    offsets = {}
    for num, body in [(1, b"<< /Type /Catalog /Pages 2 0 R >>"), (2, OLD_TREE), (3, b"<< /Type /Page /Parent 2 0 R >>")]:
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, body)
    xs = len(out)
    rows = struct.pack(">BHB", 0, 0, 255)
    for num in (1, 2, 3):
        rows += struct.pack(">BHB", 1, offsets[num], 0)
    rows += struct.pack(">BHB", 1, xs, 0)
    out += (b"4 0 obj\n<< /Type /XRef /W [1 2 1] /Size 5 /Root 1 0 R /Length %d >>\nstream\n" % len(rows) + rows +
            b"\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n" % xs)
    new2 = len(out)
    out += b"2 0 obj\n%s\nendobj\n" % NEW_TREE
    table = len(out)
    out += (b"xref\n0 1\n0000000000 65535 f \n2 1\n%010d 00000 n \n" % new2 +
            b"trailer\n<< /Size 5 /Root 1 0 R /Prev %d /XRefStm %d >>\nstartxref\n%d\n%%%%EOF\n" % (xs, xs, table))
    return bytes(out)


def box(data):
    return q.Document(data=data)[0].media_box


def test_the_tables_entry_wins_over_its_stream():
    data = hybrid_update()
    assert box(data) == (0.0, 0.0, 200.0, 300.0)
    pymupdf = oracle("pymupdf")
    with pymupdf.open(stream=data, filetype="pdf") as d:
        assert tuple(d[0].mediabox) == (0.0, 0.0, 200.0, 300.0)

    async def opened():
        doc = await q.AsyncDocument.from_bytes(data)
        return doc[0].media_box

    assert asyncio.run(opened()) == (0.0, 0.0, 200.0, 300.0)
    for name, out in [("rewrite", w.rewrite(data)), ("merge", w.merge([data])), ("split", w.split(data, 1)[0])]:
        assert box(out) == (0.0, 0.0, 200.0, 300.0), name


def test_the_stream_still_gives_what_the_table_marks_free():
    # Object 3 free in the update's table but listed by its stream: the page
    # is still found, and object 2 comes from the table.
    data = hybrid_update().replace(b"0 1\n0000000000 65535 f \n2 1\n", b"0 1\n0000000000 65535 f \n2 2\n", 1)
    at = data.rindex(b" 00000 n \n") + len(b" 00000 n \n")
    data = data[:at] + b"0000000000 00000 f \n" + data[at:]
    doc = q.Document(data=data)
    assert doc.page_count == 1
    assert doc[0].media_box == (0.0, 0.0, 200.0, 300.0)
