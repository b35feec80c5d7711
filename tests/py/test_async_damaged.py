"""Damaged files Document reads a page of (by mending a table whose offsets
moved, or by scanning the file for page objects) open asynchronously with
those pages or not at all: never as an empty document that looks sound."""
import asyncio

import pytest

from aio_walk_fixtures import UNREAD_TREE
from conftest import build_pdf
from quorvel import _quorvel as q

CATALOG = b"<< /Type /Catalog /Pages 2 0 R >>"
PAGE = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] >>"
SOUND = build_pdf([CATALOG, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", PAGE])



def moved(data):
    """Bytes slipped in after the header, startxref mended: every offset of
    the table falls short of its object."""
    head, tail = data.split(b"\n", 1)
    data = head + b"\n% moved\n" + tail
    at = data.rindex(b"startxref\n") + len(b"startxref\n")
    end = data.index(b"\n", at)
    return data[:at] + b"%d" % (int(data[at:end]) + 8) + data[end:]


DAMAGED = {
    "moved offsets": moved(SOUND),
    "dangling root": build_pdf([CATALOG, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", PAGE], "/Root 9 0 R"),
    "tree cycle": build_pdf([CATALOG, b"<< /Type /Pages /Kids [2 0 R] /Count 1 >>", PAGE]),
    "dead kids": build_pdf([CATALOG, b"<< /Type /Pages /Kids [7 0 R 8 0 R] /Count 2 >>", PAGE]),
}


async def opened(tmp_path, data):
    """Per source: the page count, or the error text."""
    path = tmp_path / "in.pdf"
    path.write_bytes(data)
    out = []
    for open_it in [lambda: q.AsyncDocument.from_bytes(data), lambda: q.AsyncDocument.open(path)]:
        try:
            out.append((await open_it()).page_count)
        except q.PdfError as e:
            out.append(str(e))
    return out


@pytest.mark.parametrize("data", DAMAGED.values(), ids=DAMAGED.keys())
def test_damaged_files_open_with_their_pages_or_not_at_all(tmp_path, data):
    assert q.Document(data=data).page_count == 1
    assert asyncio.run(opened(tmp_path, data)) == [UNREAD_TREE, UNREAD_TREE]


def test_sound_and_empty_trees_still_open(tmp_path):
    empty = build_pdf([CATALOG, b"<< /Type /Pages /Kids [] /Count 0 >>"])
    assert asyncio.run(opened(tmp_path, SOUND)) == [1, 1]
    assert asyncio.run(opened(tmp_path, empty)) == [0, 0]
