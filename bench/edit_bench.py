"""Editing: merge (a file and a copy of it under another name, so that no
tool shares objects between the two inputs), split (every 10 pages) and rewrite
of reportlab files of 1,000 and 10,000 pages, each with a classic table and
with a cross-reference stream (qpdf --object-streams=generate of the same).

Rows: the engine's driver; write.merge, write.split and PartBuilder (next_part
and awaited build()) from Python; qpdf (--empty --pages, --split-pages,
--object-streams=generate, --stream-data=preserve: stream data copied as
ours is); pikepdf; pypdf. Each run is its own process
(peak RSS is that process's). The Python rows time themselves after their
imports and after reading the input bytes; the two commands (our driver and
qpdf) are timed whole, less their start-up (the median of their runs on a
one-page file). Writing the output counts for every row. Rounds are
interleaved and each ratio is paired within a round; a timing counts only
when its output passes qpdf --check (for a split: the first, a middle and
the last part, and the number of parts; checked once a tool, and again
whenever a later round's output differs in size). pypdf, much the slowest,
runs on the smallest size only, with a time limit, and so do pikepdf's
merge and split; past the smallest size only the cross-reference stream file runs. The input files are cached in
<build>/bench/edit-cache.

Usage: python3 bench/edit_bench.py [--build DIR] [--pages N,N] [--rounds N] [--smoke]
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

import driver
import timing

EVERY = 10

REPORTLAB = r'''
import sys
from reportlab.pdfgen import canvas
c = canvas.Canvas(sys.argv[1])
for i in range(int(sys.argv[2])):
    c.setFont("Helvetica-Bold", 18)
    c.drawString(72, 760, f"Page {i + 1}")
    c.setFont("Helvetica", 10)
    for k in range(40):
        c.drawString(72, 730 - 15 * k, f"Row {k}: the quick brown fox jumps over the lazy dog, {i * 40 + k}")
    c.rect(400, 100, 120, 60, fill=1)
    c.showPage()
c.save()
'''

# Each program reads its input bytes, then starts its clock, and prints its
# seconds last. pikepdf reads a file-like object through calls into Python,
# slower than its own reads: it opens the file whose bytes it just read (in
# the page cache by then).
PY = {
    "write.merge": r'''
import sys, time
from quorvel._quorvel import write as w
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[3], "rb").read()
t = time.perf_counter()
open(sys.argv[2], "wb").write(w.merge([a, b]))
print(time.perf_counter() - t)
''',
    "write.split": r'''
import sys, time
from quorvel._quorvel import write as w
data = open(sys.argv[1], "rb").read()
t = time.perf_counter()
for i, part in enumerate(w.split(data, int(sys.argv[3]))):
    open(f"{sys.argv[2]}/part-{i + 1:04d}.pdf", "wb").write(part)
print(time.perf_counter() - t)
''',
    "PartBuilder next_part": r'''
import sys, time
from quorvel._quorvel import write as w
data = open(sys.argv[1], "rb").read()
t = time.perf_counter()
b = w.PartBuilder(int(sys.argv[3]))
b.push(data)
i = 0
while (part := b.next_part()) is not None:
    i += 1
    open(f"{sys.argv[2]}/part-{i:04d}.pdf", "wb").write(part)
print(time.perf_counter() - t)
''',
    "PartBuilder awaited": r'''
import asyncio, sys, time
from quorvel._quorvel import write as w
data = open(sys.argv[1], "rb").read()
async def main():
    b = w.PartBuilder(int(sys.argv[3]))
    b.push(data)
    i = 0
    while True:
        await b.build()
        part = b.take()
        if part is None:
            return
        i += 1
        open(f"{sys.argv[2]}/part-{i:04d}.pdf", "wb").write(part)
loop = asyncio.new_event_loop()
t = time.perf_counter()
loop.run_until_complete(main())
print(time.perf_counter() - t)
''',
    "pikepdf merge": r'''
import sys, time, pikepdf
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[3], "rb").read()
t = time.perf_counter()
out = pikepdf.new()
a, b = pikepdf.open(sys.argv[1]), pikepdf.open(sys.argv[3])
out.pages.extend(a.pages)
out.pages.extend(b.pages)
out.save(sys.argv[2], object_stream_mode=pikepdf.ObjectStreamMode.generate)
print(time.perf_counter() - t)
''',
    "pikepdf split": r'''
import sys, time, pikepdf
every = int(sys.argv[3])
data = open(sys.argv[1], "rb").read()
t = time.perf_counter()
with pikepdf.open(sys.argv[1]) as src:
    for i in range(0, len(src.pages), every):
        part = pikepdf.new()
        part.pages.extend(src.pages[i:i + every])
        part.save(f"{sys.argv[2]}/part-{i // every + 1:04d}.pdf", object_stream_mode=pikepdf.ObjectStreamMode.generate)
print(time.perf_counter() - t)
''',
    "pikepdf rewrite": r'''
import sys, time, pikepdf
data = open(sys.argv[1], "rb").read()
t = time.perf_counter()
with pikepdf.open(sys.argv[1]) as src:
    src.save(sys.argv[2], object_stream_mode=pikepdf.ObjectStreamMode.generate)
print(time.perf_counter() - t)
''',
    "pypdf merge": r'''
import io, sys, time, pypdf
a, b = open(sys.argv[1], "rb").read(), open(sys.argv[3], "rb").read()
t = time.perf_counter()
out = pypdf.PdfWriter()
out.append(pypdf.PdfReader(io.BytesIO(a)))
out.append(pypdf.PdfReader(io.BytesIO(b)))
out.write(sys.argv[2])
print(time.perf_counter() - t)
''',
    "pypdf split": r'''
import io, sys, time, pypdf
every = int(sys.argv[3])
data = open(sys.argv[1], "rb").read()
t = time.perf_counter()
src = pypdf.PdfReader(io.BytesIO(data))
for i in range(0, len(src.pages), every):
    part = pypdf.PdfWriter()
    for page in src.pages[i:i + every]:
        part.add_page(page)
    part.write(f"{sys.argv[2]}/part-{i // every + 1:04d}.pdf")
print(time.perf_counter() - t)
''',
    "pypdf rewrite": r'''
import io, sys, time, pypdf
data = open(sys.argv[1], "rb").read()
t = time.perf_counter()
out = pypdf.PdfWriter(clone_from=pypdf.PdfReader(io.BytesIO(data)))
out.compress_identical_objects()
out.write(sys.argv[2])
print(time.perf_counter() - t)
''',
}
# Past the smallest size: the classic-table file is left out (the stream
# one shows the size's costs), and so are the peers' runs that take many
# times the others' (pypdf's every operation, pikepdf's merge of two
# 10,000-page files, about 30 s a run, and its split of one, about 6 s
# against qpdf's 0.8 s).
SLOW = ("pypdf", "pikepdf merge", "pikepdf split")
SLOW_SECONDS = 300


def timed(name, cmd, start_up, limit):
    """(seconds, peak RSS MiB) of one run, or None when it fails: a Python
    row's own seconds, a command's wall time less its start-up."""
    r = timing.process(cmd, timeout=limit)
    if r is None:
        print(f"  failed or past {limit} s: {name}")
        return None
    secs, rss, out = r
    if name in start_up:
        return max(0.0, secs - start_up[name]), rss
    return float(out.split()[-1]), rss


def qpdf_ok(path):
    r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    return r.returncode == 0 and "WARNING" not in r.stdout + r.stderr


def output_ok(out, op, pages):
    """The output passes qpdf --check; its size in bytes, or None."""
    if op != "split":
        return out.stat().st_size if out.exists() and qpdf_ok(out) else None
    parts = sorted(out.iterdir())
    if len(parts) != -(-pages // EVERY):
        return None
    if not all(qpdf_ok(p) for p in {parts[0], parts[len(parts) // 2], parts[-1]}):
        return None
    return sum(p.stat().st_size for p in parts)


def checked(out, op, pages, size_before):
    """output_ok, once a tool: a later round's output of the size the checked
    one had is the same output (the tools are deterministic); any other size
    is checked afresh."""
    if size_before is not None:
        size = out.stat().st_size if op != "split" else sum(p.stat().st_size for p in out.iterdir())
        if size == size_before:
            return size
    return output_ok(out, op, pages)


def inputs(cache, sizes):
    cache.mkdir(parents=True, exist_ok=True)
    files = []
    for n in sizes:
        table = cache / f"reportlab-{n}-table.pdf"
        stream = cache / f"reportlab-{n}-stream.pdf"
        if not table.exists():
            subprocess.run([sys.executable, "-c", REPORTLAB, str(table) + ".tmp", str(n)], check=True)
            os.replace(str(table) + ".tmp", table)
        if not stream.exists():
            subprocess.run(["qpdf", "--object-streams=generate", str(table), str(stream) + ".tmp"], check=True)
            os.replace(str(stream) + ".tmp", stream)
        files += [(n, "table", table), (n, "stream", stream)] if n == min(sizes) else [(n, "stream", stream)]
    return files


# Our writer copies filtered stream data byte for byte. By default qpdf
# decodes streams with an ASCII85, LZW or similar layer and compresses them
# again, which is more work and smaller output (the classic-table file's
# reportlab streams are ASCII85 over Flate): it is told to copy stream data
# too, so that time and size compare like for like. pikepdf cannot be told
# that and still compress its object streams, so it keeps its defaults: its
# rows on the classic-table file include that decoding and recompressing.
QPDF_COPY = ["--object-streams=generate", "--stream-data=preserve"]


def tools(exe, op, src, out, twin):
    py = [sys.executable, "-c"]
    every = str(EVERY)
    if op == "merge":
        return {
            "quorvel engine": [exe, "merge", src, twin, out],
            "write.merge": py + [PY["write.merge"], src, out, twin],
            "qpdf": ["qpdf", "--empty", *QPDF_COPY, "--pages", src, twin, "--", out],
            "pikepdf": py + [PY["pikepdf merge"], src, out, twin],
            "pypdf": py + [PY["pypdf merge"], src, out, twin],
        }
    if op == "split":
        return {
            "quorvel engine": [exe, "split", src, out, every],
            "write.split": py + [PY["write.split"], src, out, every],
            "PartBuilder next_part": py + [PY["PartBuilder next_part"], src, out, every],
            "PartBuilder awaited": py + [PY["PartBuilder awaited"], src, out, every],
            "qpdf": ["qpdf", *QPDF_COPY, f"--split-pages={EVERY}", src, f"{out}/part-%d.pdf"],
            "pikepdf": py + [PY["pikepdf split"], src, out, every],
            "pypdf": py + [PY["pypdf split"], src, out, every],
        }
    return {
        "quorvel engine": [exe, "rewrite", src, out],
        "qpdf": ["qpdf", *QPDF_COPY, src, out],
        "pikepdf": py + [PY["pikepdf rewrite"], src, out],
        "pypdf": py + [PY["pypdf rewrite"], src, out],
    }


def have_module(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


def start_ups(exe, scratch):
    """The two commands' median wall time on a one-page file: what their rows leave out."""
    one = pathlib.Path(scratch) / "one.pdf"
    one.write_bytes(timing.EMPTY_PAGE)
    out = str(pathlib.Path(scratch) / "one-out.pdf")
    cmds = {"quorvel engine": [exe, "rewrite", str(one), out], "qpdf": ["qpdf", str(one), out]}
    return {name: timing.start_up(cmd) for name, cmd in cmds.items()}


def main() -> int:
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--pages", default="1000,10000", help="comma-separated page counts")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    sizes = [int(n) for n in args.pages.split(",")]
    if args.smoke:
        sizes, args.rounds = [30], 1
    if not shutil.which("qpdf"):
        sys.exit("qpdf is not installed: no output can be checked")
    exe = driver.path(args.build, "edit_bench")
    missing = [m for m in ("pikepdf", "pypdf", "reportlab") if not have_module(m)]
    if "reportlab" in missing:
        sys.exit("reportlab is not installed: the inputs cannot be made")
    timing.smoke_note(args.smoke)
    print(timing.load())
    cache = pathlib.Path(args.build) / "bench" / "edit-cache"
    with tempfile.TemporaryDirectory() as tmp:
        start_up = start_ups(exe, tmp)
    print("start-up left out of the commands' times: " +
          ", ".join(f"{k} {v * 1000:.1f} ms" for k, v in start_up.items()))
    print(f"{', '.join(SLOW)}: only the {min(sizes)}-page files, at most {SLOW_SECONDS} s a run; larger sizes only"
          f" with a cross-reference stream")
    print(timing.RATIO_NOTE)
    verdicts = []
    for pages, kind, src in inputs(cache, sizes):
        twin = cache / f"twin-{src.name}"
        if not twin.exists():
            shutil.copyfile(src, twin)
        print(f"\n{pages} pages, {kind} cross-reference, {src.stat().st_size / 2**20:.1f} MiB")
        for op in ("merge", "split", "rewrite"):
            secs, rss, sizes_out = timing.Rounds(), {}, {}
            cmds = {name: cmd for name, cmd in tools(exe, op, str(src), "OUT", str(twin)).items()
                    if not any(name.startswith(m) for m in missing)
                    and not (pages > min(sizes) and any(f"{name} {op}".startswith(m) for m in SLOW))}
            with tempfile.TemporaryDirectory() as tmp:
                for _, name in timing.order(args.rounds, cmds):
                    out = pathlib.Path(tmp) / name.replace(" ", "_")
                    if out.is_dir():
                        shutil.rmtree(out)
                    elif out.exists():
                        out.unlink()
                    if op == "split":
                        out.mkdir()
                    limit = SLOW_SECONDS if any(f"{name} {op}".startswith(m) for m in SLOW) else None
                    r = timed(name, [c.replace("OUT", str(out)) for c in cmds[name]], start_up, limit)
                    size = checked(out, op, pages, sizes_out.get(name)) if r else None
                    if r and size is None:
                        print(f"  output rejected by qpdf --check: {name}")
                    secs.add(name, r[0] if r and size is not None else None)
                    if r and size is not None:
                        rss[name] = max(rss.get(name, 0.0), r[1])
                        sizes_out[name] = size
            print(f"  {op} (every {EVERY})" if op == "split" else f"  {op}")
            print(f"    {'tool':<24}{'seconds':>9}  {'qpdf / this':<22}{'size/qpdf':>10}{'peak RSS MiB':>14}")
            q = sizes_out.get("qpdf")
            for name in cmds:
                if not secs.ok(name):
                    print(f"    {name:<24}  failed or output rejected by qpdf --check")
                    continue
                speed = secs.ratios("qpdf", name)
                ratio = f"{sizes_out[name] / q:.3f}" if q else "-"
                print(f"    {name:<24}{secs.median(name):>9.3f}  {timing.ratio_text(speed):<22}{ratio:>10}"
                      f"{rss[name]:>14.0f}")
            engine = secs.ratios("qpdf", "quorvel engine")
            if engine and q and "quorvel engine" in sizes_out:
                verdicts.append(timing.target(f"{pages} pages {kind} {op}: engine >= 2x qpdf's speed "
                                              f"(median {timing.median(engine):.2f}x)", timing.median(engine) >= 2,
                                              args.smoke))
                verdicts.append(timing.target(f"{pages} pages {kind} {op}: size <= 1.05x qpdf's "
                                              f"({sizes_out['quorvel engine'] / q:.3f})",
                                              sizes_out["quorvel engine"] / q <= 1.05, args.smoke))
    print(f"\n{timing.load()}")
    for v in verdicts:
        if v:
            print(v)
    return 0


if __name__ == "__main__":
    sys.exit(main())
