"""AsyncDocument's whole-document coroutines: extract_text,
extract_markdown, layout and render_pages equal their Document twins, their
edge cases, argument errors at the call, and render_pages after a cancel."""
import asyncio

import pytest

import quorvel._quorvel as q

from aio_walk_fixtures import SAMPLES, corpus_pairs, open_bytes, text_pages
from conftest import CORPUS, async_pool, async_pool_drained, build_pdf, expect_left_out
from range_server import RangeServer

PAIRS = corpus_pairs()
# What the pairs leave out of the sample files, by reason (the password file
# is opened without its password).
LEFT_OUT = {"not opened synchronously": 1, "not opened asynchronously, table rebuilt synchronously": 1}


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the corpus is not available")
def test_only_counted_files_are_left_out():
    expect_left_out(PAIRS.left_out, LEFT_OUT)


def blocks_key(pages):
    return [[(b.kind, b.role, b.level, b.bbox, b.text, [(i.marker, i.text, i.bbox) for i in b.items],
              [[(c.text, c.colspan, c.rowspan) for c in row] for row in b.rows]) for b in blocks] for blocks in pages]


async def whole(doc, **kw):
    return (await doc.extract_text(**kw), await doc.extract_markdown(**kw), blocks_key(await doc.layout(**kw)))


def sync_whole(d, **kw):
    return (d.extract_text(**kw), d.extract_markdown(**kw), blocks_key(d.layout(**kw)))


@pytest.mark.skipif(not PAIRS, reason="the corpus is not available")
@pytest.mark.parametrize("order", ["content", "structure-tree", "geometric"])
def test_text_methods_equal_the_document_twins(order):
    async def main():
        for name, data in PAIRS:
            d = q.Document(data=data)
            doc = await q.AsyncDocument.from_bytes(data)
            assert await whole(doc, reading_order=order) == sync_whole(d, reading_order=order), name
            if order == "content":
                assert (await whole(doc, invisible_text=True)) == sync_whole(d, invisible_text=True), name

    asyncio.run(main())


@pytest.mark.skipif(not PAIRS, reason="the corpus is not available")
def test_render_pages_equals_the_document_twin_over_bytes_and_http(tmp_path):
    for i, (_, data) in enumerate(PAIRS):
        (tmp_path / ("%d.pdf" % i)).write_bytes(data)

    async def main(server):
        for i, (name, data) in enumerate(PAIRS):
            want = q.Document(data=data).render_pages()
            assert await (await q.AsyncDocument.from_bytes(data)).render_pages() == want, name
            assert await (await q.AsyncDocument.open_url(server.url("%d.pdf" % i))).render_pages() == want, name

    with RangeServer(tmp_path) as server:
        asyncio.run(main(server))


def no_pages():
    return build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"])


def test_a_document_without_pages():
    async def main():
        doc = await q.AsyncDocument.from_bytes(no_pages())
        assert doc.page_count == 0
        assert await doc.extract_text() == ""
        assert await doc.extract_markdown() == ""
        assert await doc.layout() == []
        assert await doc.render_pages() == []

    asyncio.run(main())


def test_text_joins_pages_by_form_feeds_and_skips_unreadable_content():
    data = text_pages([["one"], [], ["three"], ["four"]], broken={3})

    async def main():
        doc = await q.AsyncDocument.from_bytes(data)
        assert await doc.extract_text() == "one\f\fthree\f"
        d = q.Document(data=data)
        assert await whole(doc) == sync_whole(d)

    asyncio.run(main())


def test_layout_picks_pages_after_laying_out_all():
    data = text_pages([["Title"], ["body a"], ["body b"], ["last page"]])

    async def main():
        doc = await q.AsyncDocument.from_bytes(data)
        d = q.Document(data=data)
        assert blocks_key(await doc.layout(pages=[-1])) == blocks_key(d.layout(pages=[-1]))
        assert [b.text for b in (await doc.layout(pages=[-1]))[0]] == ["last page"]
        assert blocks_key(await doc.layout(pages=[3, 0], min_pitch_steps=2)) == blocks_key(
            d.layout(pages=[3, 0], min_pitch_steps=2))
        with pytest.raises(IndexError, match=r"^page index 4 out of range$"):
            await doc.layout(pages=[4])

    asyncio.run(main())


@pytest.mark.parametrize("pages, want", [
    ([2, 0, 2], [2, 0, 2]),
    ([7], "parse: page index 7 out of bounds (3 pages)"),
    ([0, 9, 1], "parse: page index 9 out of bounds (3 pages)"),
    ([], []),
])
def test_render_pages_positions(pages, want):
    data = text_pages([["a"], ["b"], ["c"]])
    single = [q.Document(data=data)[i].render() for i in range(3)]

    async def main():
        doc = await q.AsyncDocument.from_bytes(data)
        if isinstance(want, str):
            with pytest.raises(q.PdfError) as e:
                await doc.render_pages(pages)
            assert str(e.value) == want
        else:
            assert await doc.render_pages(pages) == [single[i] for i in want]

    asyncio.run(main())


def test_render_pages_formats_equal_the_twin():
    data = text_pages([["a"], ["b"]])
    d = q.Document(data=data)

    async def main():
        doc = await q.AsyncDocument.from_bytes(data)
        for kw in [dict(format="ppm"), dict(format="jpeg", quality=40), dict(scale=0.25, compression="fast"),
                   dict(format="BMP", pages=[1])]:
            assert await doc.render_pages(**kw) == d.render_pages(**kw), kw

    asyncio.run(main())


def test_argument_errors_come_from_the_call_in_order_without_a_loop():
    doc = open_bytes(text_pages([["a"]]))
    cases = [
        (lambda: doc.extract_text(reading_order="Content"), ValueError, "unknown reading order \"Content\""),
        (lambda: doc.extract_markdown(invisible_text=1), TypeError, "argument 'invisible_text'"),
        (lambda: doc.layout(pages="01"), TypeError, "argument 'pages'"),
        (lambda: doc.layout(bogus=1), TypeError, "layout\\(\\) got an unexpected keyword argument \"bogus\""),
        (lambda: doc.layout(paragraph_pitch="x"), ValueError, None),
        (lambda: doc.render_pages([-1]), OverflowError, None),
        (lambda: doc.render_pages("12"), TypeError, "argument 'pages'"),
        (lambda: doc.render_pages(scale=0, compression="x", quality=0, format="y"), ValueError,
         "^scale must be a positive, finite number$"),
        (lambda: doc.render_pages(compression="x", format="y"), ValueError, "^unknown compression \"x\""),
        (lambda: doc.render_pages(quality=0), ValueError, "^quality must be between 1 and 100, got 0$"),
        (lambda: doc.render_pages(format="gif"), ValueError, "^unknown format \"gif\""),
        (lambda: doc.render_pages(fonts="some"), ValueError, "^unknown fonts mode \"some\""),
    ]
    for call, exc, text in cases:
        with pytest.raises(exc, match=text):
            call()
    for call in [doc.extract_text, doc.extract_markdown, doc.layout, doc.render_pages]:
        with pytest.raises(RuntimeError, match="no running event loop"):
            call()


def test_a_cancelled_render_stops_its_workers_and_leaves_the_document_sound(tmp_path, capfd):
    workers = async_pool()[0]
    # More pages than twice the workers: a worker that went on after the
    # cancel would send more reads than there are workers.
    count = max(48, 2 * workers + 16)
    # Each page's content lies in chunks of its own, fetched only when drawn.
    data = text_pages([["page %d" % i] for i in range(count)], pad=100_000)
    path = tmp_path / "doc.pdf"
    path.write_bytes(data)
    want = q.Document(data=data).render_pages(scale=0.25)

    def gets(server):
        return sum(1 for e in server.log() if e["method"] == "GET")

    async def main(server):
        doc = await q.AsyncDocument.open_url(server.url(path.name))
        # Every ranged read takes a while, so the cancel lands mid-render.
        server.plan([{"method": "GET", "delay": 0.5}])
        before = gets(server)
        first = doc.render_pages(scale=0.25)
        while gets(server) == before and not first.done():
            await asyncio.sleep(0.01)
        at_cancel = gets(server)
        first.cancel()
        with pytest.raises(asyncio.CancelledError):
            await first
        # No worker takes another page: each sends at most the one read it
        # was about to send or had in flight, and then the call ends.
        await async_pool_drained()
        assert at_cancel <= gets(server) <= at_cancel + workers
        server.plan([])
        assert await doc.render_pages(scale=0.25) == want
        fresh = await q.AsyncDocument.open_url(server.url(path.name))
        assert await fresh.render_pages(scale=0.25) == want

    with RangeServer(path.parent) as server:
        asyncio.run(main(server))
    assert capfd.readouterr().err == ""

