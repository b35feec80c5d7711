"""AsyncDocument.spans() and elements(): the walks equal their Document
twins, buffered steps complete without suspending, concurrent and
cancelled steps neither lose nor repeat an item, and the awaitable follows
the generator protocol."""
import asyncio
import random

import pytest

import quorvel._quorvel as q

from aio_walk_fixtures import SAMPLES, collect, open_bytes, corpus_pairs, element_key, span_key, sync_collect, text_pages
from conftest import CORPUS, build_pdf, expect_left_out
from range_server import RangeServer

PAIRS = corpus_pairs(CORPUS, same_pages=True)
# What the pairs leave out of the corpus, by reason.
LEFT_OUT = {"no page of the tree read asynchronously": 3, "not opened synchronously": 27, "table moved synchronously": 13,
            "table rebuilt synchronously": 44}


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the corpus is not available")
def test_only_counted_files_are_left_out():
    expect_left_out(PAIRS.left_out, LEFT_OUT)


def keys(items, key):
    # The error outcomes are compared as failures on both sides: where a
    # message points into the file is read differently by the two readers.
    return ["error" if isinstance(x, tuple) and x[:1] == ("error",) else key(x) for x in items]


@pytest.mark.skipif(not PAIRS, reason="the corpus or the test hooks module is not available")
def test_walks_equal_the_document_twins_over_bytes_and_http():
    async def walks(doc):
        elements = keys(await collect(doc.elements(content_ops=True)), element_key)
        spans = keys(await collect(doc.spans()), span_key)
        return elements, spans

    async def main(server):
        for name, data in PAIRS:
            d = q.Document(data=data)
            want = (keys(sync_collect(d.elements(content_ops=True)), element_key), keys(sync_collect(d.spans()), span_key))
            assert await walks(await q.AsyncDocument.from_bytes(data)) == want, name
            assert await walks(await q.AsyncDocument.open_url(server.url(name))) == want, name

    with RangeServer(CORPUS) as server:
        asyncio.run(main(server))


def three_pages_last_with_five_spans():
    return text_pages([[], [], ["w%d" % i for i in range(5)]])


def step(s):
    """One step of a NextStep by hand: ("yield", what) or ("done", item) or ("raise", exc)."""
    try:
        return ("yield", s.send(None))
    except StopIteration as e:
        return ("done", e.value)
    except BaseException as e:  # noqa: B036 - the step's own outcome
        return ("raise", e)


async def drive(s):
    """Steps `s` to its end, waiting on what it yields; the number of suspensions and the outcome."""
    suspended = 0
    while True:
        kind, what = step(s)
        if kind != "yield":
            return suspended, kind, what
        suspended += 1
        # As a task does with the future a step yields.
        what._asyncio_future_blocking = False
        await what


def test_buffered_steps_complete_without_suspending():
    async def main():
        doc = await q.AsyncDocument.from_bytes(three_pages_last_with_five_spans())
        it = doc.spans()
        assert it.__aiter__() is it
        first = await drive(it.__anext__())
        assert first[0] == 1 and first[1] == "done" and (first[2].page, first[2].text) == (2, "w0")
        for i in range(1, 5):
            kind, span = step(it.__anext__())
            assert kind == "done" and span.text == "w%d" % i
        # The sixth step's refill finds the walk over; later ones know it at once.
        for suspensions in [1, 0, 0]:
            suspended, kind, exc = await drive(it.__anext__())
            assert (suspended, kind, type(exc), str(exc)) == (suspensions, "raise", StopAsyncIteration,
                                                             "span walk exhausted")

    asyncio.run(main())


def test_element_refills_hand_over_up_to_256():
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"]
    bodies += [b"(item %d)" % i for i in range(997)]
    data = build_pdf(bodies)

    async def main():
        doc = await q.AsyncDocument.from_bytes(data)
        it = doc.elements()
        got, suspensions = [], 0
        while True:
            suspended, kind, what = await drive(it.__anext__())
            suspensions += suspended
            if kind == "raise":
                assert type(what) is StopAsyncIteration and str(what) == "element stream exhausted"
                break
            got.append(element_key(what))
        want = [element_key(e) for e in q.Document(data=data).elements()]
        assert got == want and len(want) == 1006
        assert suspensions == 4  # 256, 256, 256, 238

    asyncio.run(main())


@pytest.mark.parametrize("pages, want", [
    ([5], [("error", "parse: page index 5 out of bounds (3 pages)")]),
    ([1, 1], ["b", "b"]),
    ([2, 0], ["c", "a"]),
    ([], []),
])
def test_span_pages(pages, want):
    async def main():
        doc = await q.AsyncDocument.from_bytes(text_pages([["a"], ["b"], ["c"]]))
        it = doc.spans(pages)
        got = await collect(it)
        assert [x if isinstance(x, tuple) else x.text for x in got] == want
        with pytest.raises(StopAsyncIteration, match="^span walk exhausted$"):
            await it.__anext__()

    asyncio.run(main())


def test_structure_tree_order_without_a_tree_is_content_order():
    async def main():
        doc = await q.AsyncDocument.from_bytes(text_pages([["a", "b"], ["c"]]))
        got = await collect(doc.spans(reading_order="structure-tree"))
        assert [s.text for s in got] == ["a", "b", "c"]

    asyncio.run(main())


def test_an_empty_element_stream_ends_at_once():
    async def main():
        doc = await q.AsyncDocument.from_bytes(text_pages([["a"]]))
        with pytest.raises(StopAsyncIteration, match="^element stream exhausted$"):
            await doc.elements(physical=False, logical=False).__anext__()

    asyncio.run(main())


def test_concurrent_steps_get_distinct_items():
    texts = [["p%dl%d" % (p, k) for k in range(3)] for p in range(6)]

    async def main():
        doc = await q.AsyncDocument.from_bytes(text_pages(texts))
        it = doc.spans()
        a, b = await asyncio.gather(it.__anext__(), it.__anext__())
        assert {a.text, b.text} == {"p0l0", "p0l1"}
        rest = await asyncio.gather(*[it.__anext__() for _ in range(16)])
        assert sorted(s.text for s in rest) == sorted(t for p in texts for t in p)[2:]
        with pytest.raises(StopAsyncIteration):
            await it.__anext__()

        elements = doc.elements(content_ops=True)
        many = await asyncio.gather(*[elements.__anext__() for _ in range(40)], return_exceptions=True)
        want = [element_key(e) for e in q.Document(data=text_pages(texts)).elements(content_ops=True)]
        got = [element_key(e) for e in many if not isinstance(e, BaseException)]
        got += [element_key(e) for e in await collect(elements)]
        assert sorted(got, key=repr) == sorted(want, key=repr)

    asyncio.run(main())


@pytest.fixture
def stalling(tmp_path):
    # The long last object lies in chunks the open never read.
    data = text_pages([["x%d" % i] for i in range(4)], tail=b"(" + b"z" * 300_000 + b")")
    (tmp_path / "doc.pdf").write_bytes(data)
    with RangeServer(tmp_path) as server:
        yield server, data


def test_a_cancelled_step_loses_nothing(stalling, capfd):
    server, data = stalling

    async def main():
        doc = await q.AsyncDocument.open_url(server.url("doc.pdf"))
        it = doc.elements()
        server.plan([{"method": "GET", "stall": True, "count": 1}])
        got = []
        while True:
            task = asyncio.ensure_future(it.__anext__())
            done, _ = await asyncio.wait([task], timeout=0.5)
            if done:
                got.append(element_key(task.result()))
                continue
            task.cancel()
            with pytest.raises(asyncio.CancelledError):
                await task
            break
        server.plan([])
        rest = await collect(it)
        want = [element_key(e) for e in q.Document(data=data).elements()]
        assert got + [element_key(e) for e in rest] == want

    asyncio.run(main())
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("walk", ["elements", "spans"])
def test_cancelling_at_random_points_keeps_every_item(walk, capfd):
    path = SAMPLES / "004-pdflatex-4-pages" / "pdflatex-4-pages.pdf"
    if not path.is_file():
        pytest.skip("the corpus is not available")
    data = path.read_bytes()
    d = q.Document(data=data)
    if walk == "elements":
        want = [element_key(e) for e in d.elements(content_ops=True)]
        key = element_key
    else:
        want = [span_key(s) for s in d.spans()]
        key = span_key
    rng = random.Random(54)

    async def main():
        with RangeServer(path.parent) as server:
            got, cancels, rounds = [], 0, 0
            doc = await q.AsyncDocument.open_url(server.url(path.name))
            it = doc.elements(content_ops=True) if walk == "elements" else doc.spans()
            while True:
                rounds += 1
                task = asyncio.ensure_future(it.__anext__())
                if cancels < 1000:
                    for _ in range(rng.randrange(4)):
                        await asyncio.sleep(0)
                    if rng.random() < 0.5:
                        await asyncio.sleep(rng.random() * 0.002)
                    task.cancel()
                try:
                    got.append(key(await task))
                except asyncio.CancelledError:
                    cancels += 1
                except StopAsyncIteration:
                    if cancels >= 1000 or rounds > 20000:
                        break
                    # Walk the document again until enough steps were cancelled.
                    assert got == want
                    got = []
                    doc = await q.AsyncDocument.open_url(server.url(path.name))
                    it = doc.elements(content_ops=True) if walk == "elements" else doc.spans()
            assert got == want
            assert cancels >= 1000

    asyncio.run(main())
    assert capfd.readouterr().err == ""


def test_next_step_is_made_on_first_use_and_follows_the_generator_protocol():
    it = asyncio.run(make_iter())
    s = it.__anext__()  # no loop needed for the awaitable itself
    assert type(s).__name__ == "NextStep" and not hasattr(q, "NextStep")
    assert s.__await__() is s and iter(s) is s
    assert s.close() is None
    with pytest.raises(ValueError, match="^x$"):
        s.throw(ValueError, "x")
    with pytest.raises(TypeError, match="^exceptions must derive from BaseException$"):
        s.throw(42)
    with pytest.raises(KeyError):
        s.throw(KeyError("k"), None, None)
    with pytest.raises(RuntimeError, match="no running event loop"):
        next(s)
    with pytest.raises(TypeError):
        type(s)()


async def make_iter():
    return (await q.AsyncDocument.from_bytes(text_pages([["a"]]))).spans()


def test_argument_errors_come_from_the_call_without_a_loop():
    doc = open_bytes(text_pages([["a"]]))
    cases = [
        (lambda: doc.spans(reading_order="Content"), ValueError, "unknown reading order"),
        (lambda: doc.spans(reading_order=1), TypeError, "argument 'reading_order'"),
        (lambda: doc.spans("ab"), TypeError, "argument 'pages'"),
        (lambda: doc.spans([-1]), OverflowError, None),
        (lambda: doc.elements(physical=1), TypeError, "argument 'physical'"),
        (lambda: doc.elements(content_ops=None), TypeError, "argument 'content_ops'"),
        (lambda: doc.elements(pages=[1.5]), TypeError, "argument 'pages'"),
    ]
    for call, exc, text in cases:
        with pytest.raises(exc, match=text):
            call()
    assert isinstance(doc.spans(), q.AsyncSpanIter) and isinstance(doc.elements(), q.AsyncElementIter)
