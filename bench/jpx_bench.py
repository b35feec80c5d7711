#!/usr/bin/env python3
"""JPEG 2000 decoding benchmark: every file of the conformance corpus decoded by
our decoder (the driver `make build` builds), by OpenJPEG's
opj_decompress on one thread (its own reported decode time, output writing
excluded; Debian libopenjp2-tools) and by Pillow's JPEG 2000 decoder (the
bytes in memory), each after a warm-up decode, in N rounds interleaved per
file. Prints per-file median times, totals and the ratios theirs / ours
(> 1: we are faster), each round's totals paired.

Usage: python3 bench/jpx_bench.py [--build DIR] [--corpus DIR] [--reps N] [--only NAME...] [--smoke]
"""
import argparse
import glob
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import driver
import timing


def ours(exe, path):
    out = subprocess.run([exe, "1", path], capture_output=True, text=True, check=True).stdout.split()
    return float(out[1]) if out[2] == "1" else None


def openjpeg(path, tmp):
    if not shutil.which("opj_decompress"):
        return None
    out = os.path.join(tmp, "opj.pgx")
    r = subprocess.run(["opj_decompress", "-threads", "1", "-i", path, "-o", out], capture_output=True, text=True)
    m = re.search(r"decode time: ([0-9.]+) ms", r.stdout + r.stderr)
    for f in glob.glob(os.path.join(tmp, "opj*.pgx")):
        os.remove(f)
    if r.returncode != 0 or not m:
        return None
    return float(m.group(1)) / 1000.0


def pillow(data):
    try:
        from PIL import Image
    except ImportError:
        return None
    t = time.perf_counter()
    try:
        with Image.open(io.BytesIO(data)) as im:
            im.load()
    except Exception:
        return None
    return time.perf_counter() - t


def fmt(v):
    return "     -" if v is None else f"{v:8.4f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=os.path.join(driver.ROOT, "..", "shared", "corpus", "jpeg2000"))
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--only", nargs="*")
    driver.add_arguments(ap)
    args = ap.parse_args()
    exe = driver.path(args.build, "jpx_bench")
    files = sorted(p for p in glob.glob(os.path.join(args.corpus, "*"))
                   if p.endswith((".j2k", ".j2c", ".jp2")))
    if args.only:
        files = [p for p in files if os.path.basename(p) in args.only]
    if args.smoke:
        # The smallest two files, once.
        args.reps, files = 1, sorted(files, key=os.path.getsize)[:2]
    if not files:
        print(f"no JPEG 2000 files under {args.corpus}; skipped")
        return 0
    os.environ.setdefault("OMP_NUM_THREADS", "1")
    timing.smoke_note(args.smoke)
    names = {"ours": "ours", "opj": "OpenJPEG (opj_decompress -threads 1)", "pil": "Pillow"}
    with tempfile.TemporaryDirectory() as tmp:
        got = {}  # file -> Rounds of ours, opj, pil
        print(f"{'file':20s} {'ours s':>8s} {'opj s':>8s} {'pillow s':>8s}")
        for path in files:
            with open(path, "rb") as f:
                data = f.read()
            runs = {"ours": lambda: ours(exe, path), "opj": lambda: openjpeg(path, tmp), "pil": lambda: pillow(data)}
            # Warm-up: our driver decodes once before its clock; Pillow here.
            # OpenJPEG's figure is its own decode time, start-up left out.
            runs["pil"]()
            got[path] = timing.Rounds(runs)
            for _, key in timing.order(args.reps, runs):
                got[path].add(key, runs[key]())
            print(f"{os.path.basename(path):20s} " + " ".join(fmt(got[path].median(k)) for k in runs), flush=True)
        print(f"{'total':20s} " + " ".join(f"{sum(g.median(k) or 0.0 for g in got.values()):8.4f}" for k in names))
        for key in ("opj", "pil"):
            # Per round, the totals over the files both decoded in every round.
            both = [p for p, g in got.items() if all(v is not None for v in g.of("ours") + g.of(key))]
            ours_r = [sum(got[p].of("ours")[r] for p in both) for r in range(args.reps)]
            theirs_r = [sum(got[p].of(key)[r] for p in both) for r in range(args.reps)]
            if both:
                print(f"vs {names[key]}: ours {timing.median(ours_r):.3f} s, theirs {timing.median(theirs_r):.3f} s "
                      f"over the {len(both)} files both decode ({len(files) - len(both)} left out): "
                      f"{timing.ratio_text(timing.paired(theirs_r, ours_r))}")
    print(f"({args.reps} rounds per file, medians; {timing.RATIO_NOTE})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
