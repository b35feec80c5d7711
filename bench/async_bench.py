"""Asynchronous reading (AsyncDocument) against the synchronous Document, in one run.

remote open: a generated PDF of 200 image pages (about 50 MB) saved by
pikepdf with object streams, and the same without, served on loopback by the
test suite's range server: `open_url` plus `page(0).render()`; prints the
bytes fetched and the requests made. Target, with object streams only: at
most 5 % of the file's bytes (without them the open reads every page
dictionary, spread over the whole file).

corpus: `AsyncDocument.from_bytes` against `Document(data=...)` over the
corpus, each side in a process of its own (each file's bytes read before its
clock, a warm-up call before any), over interleaved rounds, the ratio
paired within each round: `extract_text` with both pinned to CPU 0 (`taskset -c 0`), so that
the per-call cost of the asynchronous path shows and not the fan-out;
`render_pages` unpinned. Target: the asynchronous total at most 1.2 times
the synchronous one. Prints the median totals and the five files with the
worst ratio (of their median times).

get_object: distinct objects at least 1 MiB apart fetched by 1, 4, 16 and 64
asyncio tasks over HTTP with a 10 ms delay on every request (a fresh document
each time, so nothing is cached), in interleaved rounds, the figure and its
ratio to one task the median of the rounds. Target: for N at least the worker count,
objects per second at least 0.7 x workers x the one-task figure. The same
over bytes with every object already cached: the figure must not fall as N
grows (each at least 0.9 x the one-task figure, allowing for noise).

Usage: python3 bench/async_bench.py [--build DIR] [--smoke]
"""

import argparse
import asyncio
import os
import pathlib
import random
import shutil
import subprocess
import sys
import tempfile
import time

import driver
import timing

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "py"))
sys.path.insert(0, str(HERE.parent / "examples"))
CORPUS = HERE.parent.parent / "shared" / "corpus"

import range_server  # noqa: E402  (the loopback server of the aio tests)
from make_sample import build_pdf  # noqa: E402

PIN = ["taskset", "-c", "0"]
TASK_COUNTS = (1, 4, 16, 64)


def quorvel():
    import quorvel as q

    return q


def missing(*members):
    """The members of AsyncDocument not built yet, as 'AsyncDocument.x'."""
    q = quorvel()
    cls = getattr(q, "AsyncDocument", None)
    if cls is None:
        return ["AsyncDocument"]
    return ["AsyncDocument." + m for m in members if not hasattr(cls, m)]


# ---------------------------------------------------------------- remote open


def image_pdf(path, pages, image_side, object_streams):
    """`pages` pages, each drawing its own random grey image of image_side^2 bytes."""
    import pikepdf

    rng = random.Random(5)
    pdf = pikepdf.new()
    for _ in range(pages):
        image = pikepdf.Stream(pdf, rng.randbytes(image_side * image_side))
        image.Type = pikepdf.Name.XObject
        image.Subtype = pikepdf.Name.Image
        image.Width = image_side
        image.Height = image_side
        image.ColorSpace = pikepdf.Name.DeviceGray
        image.BitsPerComponent = 8
        page = pdf.add_blank_page(page_size=(612, 792))
        page.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=image))
        page.Contents = pdf.make_stream(b"q 612 0 0 792 0 0 cm /Im0 Do Q")
    mode = pikepdf.ObjectStreamMode.generate if object_streams else pikepdf.ObjectStreamMode.disable
    # Random samples do not compress: the file stays the size the images make it.
    pdf.save(path, object_stream_mode=mode, compress_streams=False)


def fetched(log, total):
    """(requests, bytes sent) of a range server's log."""
    sent = 0
    for e in log:
        if e["method"] != "GET":
            continue
        span = range_server.parse_range(e["ranges"][0]) if e["ranges"] else None
        if span is None:
            sent += total
        else:
            first, last = span
            last = total - 1 if last is None else min(last, total - 1)
            sent += max(0, last - first + 1)
    return len(log), sent


async def open_and_render(url):
    doc = await quorvel().AsyncDocument.open_url(url)
    png = await doc.page(0).render()
    return len(doc), len(png)


def remote_open(tmp, smoke):
    pages, side = (20, 160) if smoke else (200, 500)
    print(f"\n== remote open: {pages} image pages, open_url + page(0).render(); {timing.load()}")
    gaps = missing("open_url")
    if gaps:
        print(f"not measured: {', '.join(gaps)} not built yet")
        return True
    ok = True
    server = range_server.RangeServer(tmp)
    try:
        print(f"{'file':<24} {'MB':>7} {'requests':>9} {'fetched MB':>11} {'share':>7}  target")
        for name, streams in (("with object streams", True), ("without object streams", False)):
            path = pathlib.Path(tmp) / ("objstm.pdf" if streams else "plain.pdf")
            image_pdf(path, pages, side, streams)
            total = path.stat().st_size
            server.clear()
            count, png = asyncio.run(open_and_render(server.url(path.name)))
            requests, sent = fetched(server.log(), total)
            share = sent / total
            target = ""
            if streams:
                met = share <= 0.05
                ok = ok and (met or smoke)
                target = timing.target("<= 5 %", met, smoke)
            print(f"{name:<24} {total / 1e6:>7.1f} {requests:>9} {sent / 1e6:>11.2f} {share * 100:>6.2f}%  {target}")
            assert count == pages and png > 0
    finally:
        server.close()
    return ok


# --------------------------------------------------------------------- corpus


def corpus(smoke):
    files = sorted(str(p) for d in ("sample-files", "qpdf-qtest") for p in (CORPUS / d).rglob("*.pdf"))
    files = [f for f in files if b"/Encrypt" not in pathlib.Path(f).read_bytes()[-4096:]]
    return files[:5] if smoke else files


def child(task, side):
    """Runs one side of a corpus task over the files on stdin: a line per file,
    its seconds (open included) or "fail"."""
    import warnings

    warnings.filterwarnings("ignore")
    q = quorvel()
    files = [f for f in sys.stdin.read().split("\n") if f]

    def sync_run(data):
        doc = q.Document(data=data)
        return doc.extract_text() if task == "extract_text" else doc.render_pages()

    async def async_run(data):
        doc = await q.AsyncDocument.from_bytes(data)
        return await (doc.extract_text() if task == "extract_text" else doc.render_pages())

    async def main():
        if files:  # imports and first-call set-up before any clock
            try:
                data = pathlib.Path(files[0]).read_bytes()
                sync_run(data) if side == "sync" else await async_run(data)
            except Exception:
                pass
        for f in files:
            data = pathlib.Path(f).read_bytes()
            start = time.perf_counter()
            try:
                if side == "sync":
                    sync_run(data)
                else:
                    await async_run(data)
                print(f"{time.perf_counter() - start:.6f}\t1\t{f}", flush=True)
            except Exception:
                print(f"fail\t0\t{f}", flush=True)

    asyncio.run(main())


def run_side(task, side, files, pinned):
    cmd = [sys.executable, __file__, "--child", task, side]
    return timing.run_child(PIN + cmd if pinned else cmd, files)


def corpus_task(task, files, rounds, pinned, smoke):
    where = "pinned to CPU 0" if pinned else "unpinned"
    print(f"\n== {task}: AsyncDocument.from_bytes against Document(data=...), {where}; {timing.load()}")
    gaps = missing("from_bytes", task)
    if gaps:
        print(f"not measured: {', '.join(gaps)} not built yet")
        return True
    if pinned and not shutil.which("taskset"):
        print("taskset is not installed: not measured")
        return True
    runs = {"sync": [], "async": []}
    for _, side in timing.order(rounds, runs):
        runs[side].append(run_side(task, side, files, pinned))
    both = timing.common(runs["sync"], runs["async"], files)
    read_sync = timing.common(runs["sync"], [], files)
    totals = {side: [r.total(both) if r else None for r in got] for side, got in runs.items()}
    ratios = timing.paired(totals["async"], totals["sync"])
    ratio = timing.median(ratios)
    met = ratio is not None and ratio <= 1.2
    print(f"{len(both)} files read by both in every round ({len(read_sync) - len(both)} only by Document, which"
          f" rebuilds damaged cross-reference data; {len(files) - len(read_sync)} by neither); {rounds} round(s)")
    print(f"{'':<10} {'seconds':>9}")
    print(f"{'Document':<10} {timing.median(totals['sync']) or 0:>9.3f}")
    print(f"{'async':<10} {timing.median(totals['async']) or 0:>9.3f}   async / Document {timing.ratio_text(ratios)}"
          f"  {timing.target('<= 1.2', met, smoke)}")
    per_file = {side: {f: timing.median([r.times[f][0] for r in got if r]) for f in both}
                for side, got in runs.items()}
    # Files under a millisecond are timer noise; the worst are judged above it.
    worst = sorted((f for f in both if per_file["sync"][f] >= 0.001),
                   key=lambda f: per_file["async"][f] / per_file["sync"][f], reverse=True)[:5]
    print("five worst files (async / Document):")
    for f in worst:
        s, a = per_file["sync"][f], per_file["async"][f]
        print(f"  {a / s:6.2f}  {s * 1000:9.2f} ms  {a * 1000:9.2f} ms  {os.path.relpath(f, CORPUS)}")
    return met or smoke


# ----------------------------------------------------------------- get_object


def spaced_pdf(path, count, gap):
    """`count` small dictionaries (objects 4 onwards), each followed by a stream
    of `gap` bytes, so that no two of them share a read."""
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"]
    pad = b"<< /Length %d >>\nstream\n" % gap + b"\0" * gap + b"\nendstream"
    for i in range(count):
        bodies.append(b"<< /Index %d /Name /Object%d >>" % (i, i))
        bodies.append(pad)
    pathlib.Path(path).write_bytes(build_pdf(bodies))
    return [4 + 2 * i for i in range(count)]


async def fetch_all(doc, nums, tasks):
    """Seconds for `tasks` tasks to fetch every number of `nums`, taking them in turn."""
    queue = list(reversed(nums))

    async def worker():
        while queue:
            await doc.get_object(queue.pop())

    start = time.perf_counter()
    await asyncio.gather(*(worker() for _ in range(tasks)))
    return time.perf_counter() - start


async def over_http(url, nums, tasks):
    doc = await quorvel().AsyncDocument.open_url(url)
    return len(nums) / await fetch_all(doc, nums, tasks)


async def over_bytes(data, nums, tasks, calls):
    doc = await quorvel().AsyncDocument.from_bytes(data)
    await fetch_all(doc, nums, 1)  # every object cached
    return calls / await fetch_all(doc, (nums * (calls // len(nums) + 1))[:calls], tasks)


def get_object_task(tmp, rounds, smoke):
    workers = os.cpu_count() or 1
    print(f"\n== get_object from 1 to 64 tasks, {workers} workers; {timing.load()}")
    gaps = missing("from_bytes", "open_url", "get_object")
    if gaps:
        print(f"not measured: {', '.join(gaps)} not built yet")
        return True
    count, calls = (16, 2000) if smoke else (128, 20000)
    path = pathlib.Path(tmp) / "spaced.pdf"
    nums = spaced_pdf(path, count, 1 << 20)
    data = path.read_bytes()
    counts = TASK_COUNTS[:2] if smoke else TASK_COUNTS
    ok = True
    server = range_server.RangeServer(tmp)
    try:
        server.plan([{"delay": 0.01}])
        http, mem = timing.Rounds(), timing.Rounds()
        for _ in range(rounds):
            for n in counts:
                http.add(n, asyncio.run(over_http(server.url(path.name), nums, n)))
                mem.add(n, asyncio.run(over_bytes(data, nums, n, calls)))
        print(timing.RATIO_NOTE)
        print(f"over HTTP, 10 ms a request, {count} objects 1 MiB apart, a fresh document each time:")
        print(f"{'tasks':>6} {'objects/s':>10} {'x one task':>22}  target")
        for n in counts:
            xs = http.ratios(n, 1)
            target = ""
            if n >= workers:
                met = timing.median(xs) >= 0.7 * workers
                ok = ok and (met or smoke)
                target = timing.target(f">= {0.7 * workers:.1f}", met, smoke)
            print(f"{n:>6} {http.median(n):>10.1f} {timing.ratio_text(xs):>22}  {target}")
        print(f"over bytes, {count} cached objects, {calls} calls:")
        print(f"{'tasks':>6} {'calls/s':>10} {'x one task':>22}  target")
        for n in counts:
            xs = mem.ratios(n, 1)
            target = ""
            if n > 1:
                met = timing.median(xs) >= 0.9
                ok = ok and (met or smoke)
                target = timing.target(">= 0.9 (does not fall)", met, smoke)
            print(f"{n:>6} {mem.median(n):>10.0f} {timing.ratio_text(xs):>22}  {target}")
    finally:
        server.close()
    return ok


def main():
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--child", nargs=2, metavar=("TASK", "SIDE"))
    args = ap.parse_args()
    if args.child:
        child(*args.child)
        return 0
    rounds = 1 if args.smoke else 3
    timing.smoke_note(args.smoke)
    results = []
    with tempfile.TemporaryDirectory(prefix="async-bench-") as tmp:
        results.append(remote_open(tmp, args.smoke))
        if CORPUS.is_dir():
            files = corpus(args.smoke)
            results.append(corpus_task("extract_text", files, rounds, True, args.smoke))
            results.append(corpus_task("render_pages", files, rounds, False, args.smoke))
        else:
            print(f"\nno corpus at {CORPUS}: the corpus comparison is not measured")
        results.append(get_object_task(tmp, rounds, args.smoke))
    # A missed target is reported, not a failure of the run: the figures go in the notes.
    if not all(results):
        print("\nsome targets were missed (see above)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
