"""How every coroutine call behaves: header checks made at the call,
cancellation, futures nobody awaits, many calls at once, and interpreter exit
with calls in flight; and servers that answer every range with one byte or
send an endless body."""
import asyncio
import gc
import os
import random
import subprocess
import sys
import textwrap
import time

import pytest

import quorvel._quorvel as q
from conftest import HANG_SECONDS, ROOT, async_pool_drained, build_pdf, pages_pdf
from range_server import RangeServer

DOC = pages_pdf([b"/MediaBox [0 0 200 300]"] * 4)
TCHAR = set(b"!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")


def debug_quoted(text):
    """A str between double quotes with the escapes of the module's messages."""
    out = []
    for ch in text:
        c = ord(ch)
        if ch in "\"\\":
            out.append("\\" + ch)
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\n":
            out.append("\\n")
        elif c == 0:
            out.append("\\0")
        elif c < 32 or 127 <= c <= 160 or c == 0xAD:
            out.append("\\u{%x}" % c)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


@pytest.fixture
def server(tmp_path):
    (tmp_path / "doc.pdf").write_bytes(DOC)
    with RangeServer(tmp_path) as s:
        yield s


def header_refusal(server, headers):
    async def go():
        try:
            fut = q.AsyncDocument.open_url(server.url("doc.pdf"), headers=headers)
        except ValueError as e:
            return str(e)
        try:
            await fut
        except q.PdfError:
            pass  # the server may refuse that many headers
        return None

    return asyncio.run(go())


def test_every_byte_in_a_header_name_and_value(server):
    for b in range(256):
        ch = chr(b)
        name = "x" + ch
        got = header_refusal(server, {name: "v"}) if b not in TCHAR else None
        if b not in TCHAR:
            assert got == "invalid header name: " + debug_quoted(name), b
        value = "a" + ch + "b"
        allowed = b == 9 or (32 <= b and b != 127)
        got = None if allowed else header_refusal(server, {"X-V": value})
        if not allowed:
            assert got == "invalid header value for x-v: " + debug_quoted(value), b
    assert header_refusal(server, {"": "v"}) == 'invalid header name: ""'
    assert header_refusal(server, {"X Y": "v"}) == 'invalid header name: "X Y"'
    # Refused at the call: nothing reached the server.
    assert server.log() == []

    async def accepted():
        # Every token character in one name; TAB and non-ASCII in values.
        name = "".join(sorted(map(chr, TCHAR)))
        doc = await q.AsyncDocument.open_url(server.url("doc.pdf"),
                                             headers={name: "a\tb", "X-Wide": "é\x80\xff"})
        return doc.page_count

    assert asyncio.run(accepted()) == 4
    head = server.log()[0]
    sent = dict((k.lower(), v) for k, v in head["headers"])
    assert sent["x-wide"].encode("latin-1").decode("utf-8") == "é\x80\xff"


def test_too_many_headers_are_refused_at_the_call(server):
    many = {"h%d" % i: "v" for i in range(24576)}
    assert header_refusal(server, many) is None
    many["one-more"] = "v"
    assert header_refusal(server, many) == "too many headers: 24577 (at most 24576)"
    assert all(e["method"] == "HEAD" for e in server.log())


def test_headers_go_out_lower_case_with_every_request(server):
    class Headers(dict):
        pass

    async def go():
        doc = await q.AsyncDocument.open_url(server.url("doc.pdf"), headers=Headers({"X-Token": "t1", "X-A": "1",
                                                                                      "x-a": "2"}))
        await doc.get_object(3)
        return doc

    asyncio.run(go())
    log = server.log()
    assert log[0]["method"] == "HEAD" and any(e["method"] == "GET" for e in log)
    for e in log:
        names = [k.lower() for k, _ in e["headers"]]
        assert names.count("x-a") == 1 and names.count("x-token") == 1
        # Sent as stored: in lower case.
        assert "x-token" in [k for k, _ in e["headers"]]
        sent = dict((k.lower(), v) for k, v in e["headers"])
        assert sent["x-token"] == "t1" and sent["x-a"] in ("1", "2")


def test_head_without_a_usable_length(server):
    async def failure(rules):
        server.plan(rules)
        with pytest.raises(q.PdfError) as info:
            await q.AsyncDocument.open_url(server.url("doc.pdf"))
        return str(info.value)

    async def go():
        url = server.url("doc.pdf")
        for length in [None, "-12", ""]:
            got = await failure([{"method": "HEAD", "content_length": length}])
            assert got == f"http: 200: HEAD {url}: missing or malformed Content-Length", length
        server.plan([{"method": "HEAD", "content_length": "+%d" % len(DOC)}])
        assert (await q.AsyncDocument.open_url(url)).page_count == 4
        assert await failure([{"method": "HEAD", "head_status": 403}]) == f"http: 403: HEAD {url} failed"
        with pytest.raises(q.PdfError) as info:
            await q.AsyncDocument.open_url("not a url")
        assert str(info.value).startswith("http: ")

    asyncio.run(go())


def test_cancel_during_a_stalled_read(server, capfd):
    # The body trickles a byte at a time: the open's first ranged read stalls.
    server.plan([{"method": "GET", "trickle": 0.05}])

    def first_get():
        return next((e for e in server.log() if e["method"] == "GET"), None)

    async def go():
        fut = q.AsyncDocument.open_url(server.url("doc.pdf"))
        until = time.monotonic() + HANG_SECONDS
        while first_get() is None:
            assert time.monotonic() < until and not fut.done()
            await asyncio.sleep(0.01)
        await asyncio.sleep(0.1)
        fut.cancel()
        with pytest.raises(asyncio.CancelledError):
            await fut
        assert fut.cancelled()
        # Nothing is set later: the call has ended, and what it left for the
        # loop runs.
        await async_pool_drained()
        await asyncio.sleep(0)
        assert fut.cancelled()

    asyncio.run(go())
    # The client left mid-body: the server saw it go before its own time
    # bound cut the trickle off.
    until = time.monotonic() + HANG_SECONDS
    while first_get()["outcome"] == "none":
        assert time.monotonic() < until
        time.sleep(0.05)
    assert first_get()["outcome"] == "aborted"
    gc.collect()
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


def test_a_future_nobody_awaits_still_completes():
    async def go():
        done = asyncio.get_running_loop().create_future()
        fut = q.AsyncDocument.from_bytes(DOC)
        fut.add_done_callback(lambda f: done.set_result(f.result().page_count))
        del fut
        gc.collect()
        return await asyncio.wait_for(done, 30)

    assert asyncio.run(go()) == 4


def test_concurrent_calls_on_one_document(tmp_path):
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"]
    objects += [b"(object %d)" % n for n in range(3, 203)]
    data = build_pdf(objects)
    (tmp_path / "many.pdf").write_bytes(data)

    async def go():
        doc = await q.AsyncDocument.open(tmp_path / "many.pdf")
        got = await asyncio.gather(*[doc.get_object(n) for n in range(3, 203)])
        return got

    assert asyncio.run(go()) == ["object %d" % n for n in range(3, 203)]


def test_a_thousand_calls_cancelled_at_random_points(capfd):
    data = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>"] +
                     [b"[%d (x) /N]" % n for n in range(3, 103)])
    rng = random.Random(7)

    async def go():
        doc = await q.AsyncDocument.from_bytes(data)
        futures = []
        for i in range(1000):
            fut = doc.get_object(3 + i % 100) if i % 3 else q.AsyncDocument.from_bytes(data)
            futures.append(fut)
            if rng.random() < 0.5:
                await asyncio.sleep(0)
            if rng.random() < 0.6:
                rng.choice(futures).cancel()
        results = await asyncio.gather(*futures, return_exceptions=True)
        for i, (fut, r) in enumerate(zip(futures, results)):
            if fut.cancelled():
                assert isinstance(r, asyncio.CancelledError)
            elif i % 3:
                assert r == [3 + i % 100, "x", "N"], i
            else:
                assert r.page_count == 0
        return sum(f.cancelled() for f in futures)

    cancelled = asyncio.run(go())
    assert 0 < cancelled < 1000
    out, err = capfd.readouterr()
    assert (out, err) == ("", "")


EXIT_SCRIPT = textwrap.dedent("""
    import asyncio, sys
    sys.path.insert(0, sys.argv[1])
    import quorvel._quorvel as q
    from range_server import RangeServer

    data = open(sys.argv[2], "rb").read()
    server = RangeServer(sys.argv[3])
    server.plan([{"method": "GET", "path": "/doc.pdf", "count": 1, "trickle": 0.05}])

    async def main():
        keep = [q.AsyncDocument.open_url(server.url("doc.pdf"))]
        keep += [q.AsyncDocument.from_bytes(data) for _ in range(200)]
        await asyncio.sleep(0.2)
        # Leaves with the calls in flight, and a few more just started.
        keep += [q.AsyncDocument.from_bytes(data) for _ in range(50)]
        globals()["kept"] = keep

    asyncio.run(main())
    print("leaving")
""")


def test_interpreter_exit_with_calls_in_flight(tmp_path):
    (tmp_path / "doc.pdf").write_bytes(DOC)
    script = tmp_path / "exit.py"
    script.write_text(EXIT_SCRIPT)
    for _ in range(3):
        p = subprocess.run([sys.executable, str(script), str(ROOT / "tests" / "py"), str(tmp_path / "doc.pdf"),
                            str(tmp_path)], capture_output=True, text=True, timeout=60)
        # Deliveries to the closed loop may print their RuntimeError; nothing worse.
        assert (p.returncode, p.stdout) == (0, "leaving\n"), p.stderr
        assert "Fatal" not in p.stderr and "terminate" not in p.stderr


def test_async_error_texts():
    hooks = pytest.importorskip("_quorvel_test_hooks")
    cases = [
        (("parse", "circular reference involving object 4"), "parse: circular reference involving object 4"),
        (("io", "Permission denied (os error 13)"), "io: Permission denied (os error 13)"),
        (("http", 404, "HEAD u failed"), "http: 404: HEAD u failed"),
        (("http", None, "connection refused"), "http: connection refused"),
        (("truncated", 100, 50, 20), "io: truncated read at offset 100: wanted 50 bytes, got 20"),
    ]
    for args, text in cases:
        assert hooks.aio_error_text(*args) == text, args


def test_a_body_that_faults_raises_the_internal_fault_exception():
    hooks = pytest.importorskip("_quorvel_test_hooks")

    async def go():
        with pytest.raises(BaseException) as fault:
            await hooks.spawn_failing("index past the end", False)
        with pytest.raises(Exception) as failure:
            await hooks.spawn_failing("object 3 0 not found", True)
        return fault.value, failure.value

    fault, failure = asyncio.run(go())
    assert type(fault).__name__ == "PanicException" and not isinstance(fault, Exception)
    assert str(fault) == "internal fault: index past the end"
    assert type(failure).__name__ == "PdfError" and str(failure) == "object 3 0 not found"


# The page tree and its font at the head, a content stream of 400 KB after
# them: the open reads the first and last chunks, the page's text the rest.
CONTENT = b"BT /F1 12 Tf 72 720 Td (far text) Tj ET\n" + b"% padding to push the end away\n" * 13000
LARGE = build_pdf([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 R >> >> "
    b"/Contents 5 0 R >>",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    b"<< /Length %d >>\nstream\n" % len(CONTENT) + CONTENT + b"\nendstream",
])


def gets(server):
    return [e for e in server.log() if e["method"] == "GET"]


def test_a_server_answering_every_range_with_one_byte(tmp_path, server):
    (tmp_path / "large.pdf").write_bytes(LARGE)
    url = server.url("large.pdf")
    n = len(DOC)

    async def failure(awaitable):
        with pytest.raises(q.PdfError) as info:
            await awaitable
        return str(info.value)

    async def go():
        # Valid parts of one byte ("bytes a-a/total"): asked three times, then refused.
        server.plan([{"method": "GET", "part_size": 1}])
        opening = await failure(q.AsyncDocument.open_url(server.url("doc.pdf")))
        assert opening == f"http: 206: GET {server.url('doc.pdf')} range 0-{n - 1}: short part: 1 of {n} bytes, 3 times"
        assert len(gets(server)) == 3
        # After a good open, a later read fails the same way.
        server.plan([])
        doc = await q.AsyncDocument.open_url(url)
        server.plan([{"method": "GET", "part_size": 1}])
        server.clear()
        reading = await failure(doc.get_object(5))
        assert reading.startswith(f"http: 206: GET {url} range "), reading
        assert reading.endswith(" bytes, 3 times") and ": short part: 1 of " in reading, reading
        assert len(gets(server)) == 3
        # The same document reads once the server answers whole parts again.
        server.plan([])
        assert "far text" in await doc[0].extract_text()

    asyncio.run(go())


# A child opens the URL, so that its peak memory is its own. It reads a
# small document first, so that the runtime, its threads and the HTTP
# client are up before the baseline is taken; it prints the message, then
# its address-space size at the baseline, its peak address-space size and
# its peak resident size, from /proc/self/status.
ENDLESS_SCRIPT = textwrap.dedent("""
    import asyncio, sys
    import quorvel._quorvel as q

    def status(field):
        for line in open("/proc/self/status"):
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024

    async def main():
        warm = await q.AsyncDocument.open_url(sys.argv[1])
        await warm[0].extract_text()
        base = status("VmSize")
        try:
            await q.AsyncDocument.open_url(sys.argv[2])
            print("opened")
        except q.PdfError as e:
            print(e)
        return base

    base = asyncio.run(main())
    print(base, status("VmPeak"), status("VmHWM"))
""")


def test_an_endless_body_after_a_huge_length(tmp_path, server):
    # HEAD claims 10^12 bytes; every GET ignores Range and sends zeros until
    # the client leaves (the server stops by itself after 3 GiB or 90 s).
    server.plan([{"method": "HEAD", "path": "/endless.pdf", "content_length": str(10**12)},
                 {"method": "GET", "path": "/endless.pdf", "endless": True}])
    (tmp_path / "endless.pdf").write_bytes(DOC)
    script = tmp_path / "endless.py"
    script.write_text(ENDLESS_SCRIPT)
    url = server.url("endless.pdf")
    # One malloc arena for every thread: the address space then holds what
    # the download keeps, not a heap reserved for each thread that ran.
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    p = subprocess.run([sys.executable, str(script), server.url("doc.pdf"), url], capture_output=True, text=True,
                       timeout=HANG_SECONDS, env=env)
    assert p.returncode == 0, p.stderr
    message, sizes = p.stdout.splitlines()
    base, peak_size, peak_resident = map(int, sizes.split())
    limit = 1 << 30
    assert message == f"http: 200: GET {url}: body exceeds {limit} bytes"
    # The limit's 1 GiB, the interpreter and the module, with room to spare.
    assert peak_resident < limit + (160 << 20), peak_resident
    # Address space is taken as the body grows, whatever pieces the server's
    # writes arrive in and however the threads ran: segments add the limit
    # (64 MiB is room for the client's buffers). A buffer grown by doubling
    # holds, at its last step, its old bytes (half the limit or more) beside
    # a new buffer twice as large: one and a half times the limit at least.
    assert peak_size - base < limit + (64 << 20), (peak_size - base) >> 20
    assert len([e for e in gets(server) if e["path"] == "/endless.pdf"]) == 1
