"""Editing: merge (a file and a copy of it under another name, so that no
tool shares objects between the two inputs), split (every 10 pages) and rewrite
of reportlab files of 1,000 and 10,000 pages, each with a classic table and
with a cross-reference stream (qpdf --object-streams=generate of the same).

Rows: the engine's driver; write.merge, write.split and PartBuilder (next_part
and awaited build()) from Python; qpdf (--empty --pages, --split-pages,
--object-streams=generate); pikepdf; pypdf. Each run is its own process
(peak RSS is that process's; Python rows include starting the interpreter);
rounds are interleaved and the best counts; a timing counts only when its
output passes qpdf --check (for a split: the first, a middle and the last
part, and the number of parts). The input files are cached in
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
import time

import driver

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

PY = {
    "write.merge": r'''
import sys
from quorvel._quorvel import write as w
open(sys.argv[2], "wb").write(w.merge([open(sys.argv[1], "rb").read(), open(sys.argv[3], "rb").read()]))
''',
    "write.split": r'''
import sys
from quorvel._quorvel import write as w
for i, part in enumerate(w.split(open(sys.argv[1], "rb").read(), int(sys.argv[3]))):
    open(f"{sys.argv[2]}/part-{i + 1:04d}.pdf", "wb").write(part)
''',
    "PartBuilder next_part": r'''
import sys
from quorvel._quorvel import write as w
b = w.PartBuilder(int(sys.argv[3]))
b.push(open(sys.argv[1], "rb").read())
i = 0
while (part := b.next_part()) is not None:
    i += 1
    open(f"{sys.argv[2]}/part-{i:04d}.pdf", "wb").write(part)
''',
    "PartBuilder awaited": r'''
import asyncio, sys
from quorvel._quorvel import write as w
async def main():
    b = w.PartBuilder(int(sys.argv[3]))
    b.push(open(sys.argv[1], "rb").read())
    i = 0
    while True:
        await b.build()
        part = b.take()
        if part is None:
            return
        i += 1
        open(f"{sys.argv[2]}/part-{i:04d}.pdf", "wb").write(part)
asyncio.run(main())
''',
    "pikepdf merge": r'''
import sys, pikepdf
out = pikepdf.new()
a, b = pikepdf.open(sys.argv[1]), pikepdf.open(sys.argv[3])
out.pages.extend(a.pages)
out.pages.extend(b.pages)
out.save(sys.argv[2], object_stream_mode=pikepdf.ObjectStreamMode.generate)
''',
    "pikepdf split": r'''
import sys, pikepdf
every = int(sys.argv[3])
with pikepdf.open(sys.argv[1]) as src:
    for i in range(0, len(src.pages), every):
        part = pikepdf.new()
        part.pages.extend(src.pages[i:i + every])
        part.save(f"{sys.argv[2]}/part-{i // every + 1:04d}.pdf", object_stream_mode=pikepdf.ObjectStreamMode.generate)
''',
    "pikepdf rewrite": r'''
import sys, pikepdf
with pikepdf.open(sys.argv[1]) as src:
    src.save(sys.argv[2], object_stream_mode=pikepdf.ObjectStreamMode.generate)
''',
    "pypdf merge": r'''
import sys, pypdf
out = pypdf.PdfWriter()
out.append(pypdf.PdfReader(sys.argv[1]))
out.append(pypdf.PdfReader(sys.argv[3]))
out.write(sys.argv[2])
''',
    "pypdf split": r'''
import sys, pypdf
every = int(sys.argv[3])
src = pypdf.PdfReader(sys.argv[1])
for i in range(0, len(src.pages), every):
    part = pypdf.PdfWriter()
    for page in src.pages[i:i + every]:
        part.add_page(page)
    part.write(f"{sys.argv[2]}/part-{i // every + 1:04d}.pdf")
''',
    "pypdf rewrite": r'''
import sys, pypdf
out = pypdf.PdfWriter(clone_from=pypdf.PdfReader(sys.argv[1]))
out.compress_identical_objects()
out.write(sys.argv[2])
''',
}


def timed(cmd, scratch):
    """Wall seconds and peak RSS (MiB) of one child process, or None when it fails.
    A forked child's own maximum counts the parent's pages until it execs, so
    the peak comes from GNU time, which is small, around the command."""
    rss_file = pathlib.Path(scratch) / "rss"
    t0 = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(rss_file), *cmd], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    secs = time.perf_counter() - t0
    if proc.returncode != 0:
        print(f"  failed: {' '.join(map(str, cmd[:3]))}: {proc.stderr.decode(errors='replace').strip()[-300:]}")
        return None
    return secs, int(rss_file.read_text().split()[-1]) / 1024.0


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
        files += [(n, "table", table), (n, "stream", stream)]
    return files


def tools(exe, op, src, out, twin):
    py = [sys.executable, "-c"]
    every = str(EVERY)
    if op == "merge":
        return {
            "quorvel engine": [exe, "merge", src, twin, out],
            "write.merge": py + [PY["write.merge"], src, out, twin],
            "qpdf": ["qpdf", "--empty", "--object-streams=generate", "--pages", src, twin, "--", out],
            "pikepdf": py + [PY["pikepdf merge"], src, out, twin],
            "pypdf": py + [PY["pypdf merge"], src, out, twin],
        }
    if op == "split":
        return {
            "quorvel engine": [exe, "split", src, out, every],
            "write.split": py + [PY["write.split"], src, out, every],
            "PartBuilder next_part": py + [PY["PartBuilder next_part"], src, out, every],
            "PartBuilder awaited": py + [PY["PartBuilder awaited"], src, out, every],
            "qpdf": ["qpdf", "--object-streams=generate", f"--split-pages={EVERY}", src, f"{out}/part-%d.pdf"],
            "pikepdf": py + [PY["pikepdf split"], src, out, every],
            "pypdf": py + [PY["pypdf split"], src, out, every],
        }
    return {
        "quorvel engine": [exe, "rewrite", src, out],
        "qpdf": ["qpdf", "--object-streams=generate", src, out],
        "pikepdf": py + [PY["pikepdf rewrite"], src, out],
        "pypdf": py + [PY["pypdf rewrite"], src, out],
    }


def have_module(name):
    try:
        __import__(name)
        return True
    except ImportError:
        return False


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
    if not os.path.exists("/usr/bin/time"):
        sys.exit("GNU time is not installed (Debian package time): no peak memory")
    exe = driver.path(args.build, "edit_bench")
    missing = [m for m in ("pikepdf", "pypdf", "reportlab") if not have_module(m)]
    if "reportlab" in missing:
        sys.exit("reportlab is not installed: the inputs cannot be made")
    print(f"load: {os.getloadavg()[0]:.2f} (1 min), {os.cpu_count()} processors")
    cache = pathlib.Path(args.build) / "bench" / "edit-cache"
    for pages, kind, src in inputs(cache, sizes):
        twin = cache / f"twin-{src.name}"
        if not twin.exists():
            shutil.copyfile(src, twin)
        print(f"\n{pages} pages, {kind} cross-reference, {src.stat().st_size / 2**20:.1f} MiB")
        for op in ("merge", "split", "rewrite"):
            best = {}
            with tempfile.TemporaryDirectory() as tmp:
                for _ in range(args.rounds):
                    for name, cmd in tools(exe, op, str(src), "OUT", str(twin)).items():
                        if any(name.startswith(m) for m in missing):
                            continue
                        out = pathlib.Path(tmp) / name.replace(" ", "_")
                        if out.is_dir():
                            shutil.rmtree(out)
                        elif out.exists():
                            out.unlink()
                        if op == "split":
                            out.mkdir()
                        r = timed([c.replace("OUT", str(out)) for c in cmd], tmp)
                        size = output_ok(out, op, pages) if r else None
                        best.setdefault(name, None)
                        if r and size is not None and (best[name] is None or r[0] < best[name][0]):
                            best[name] = (r[0], r[1], size)
            q = best.get("qpdf")
            print(f"  {op} (every {EVERY})" if op == "split" else f"  {op}")
            print(f"    {'tool':<24}{'seconds':>9}{'qpdf/this':>11}{'size/qpdf':>11}{'peak RSS MiB':>14}")
            for name, row in best.items():
                if row is None:
                    print(f"    {name:<24}  failed or output rejected by qpdf --check")
                    continue
                secs, rss, size = row
                speed = f"{q[0] / secs:.2f}x" if q else "-"
                ratio = f"{size / q[2]:.3f}" if q else "-"
                print(f"    {name:<24}{secs:>9.3f}{speed:>11}{ratio:>11}{rss:>14.0f}")
    print(f"\nload after: {os.getloadavg()[0]:.2f}")
    print("targets: quorvel engine >= 2x qpdf's speed, size <= 1.05x qpdf's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
