#!/usr/bin/env python3
"""JPEG 2000 decoding benchmark: every file of the conformance corpus decoded by
our decoder (the driver `make build` builds), by OpenJPEG's
opj_decompress on one thread (its own reported decode time, output writing
excluded; Debian libopenjp2-tools) and by Pillow's JPEG 2000 decoder, best of N
each, interleaved per file. Prints per-file times, totals and the ratios
theirs / ours (> 1: we are faster).

Usage: python3 bench/jpx_bench.py [--build DIR] [--corpus DIR] [--reps N] [--only NAME...] [--smoke]
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import driver


def ours(exe, path, reps):
    out = subprocess.run([exe, str(reps), path], capture_output=True, text=True, check=True).stdout.split()
    return float(out[1]) if out[2] == "1" else None


def openjpeg(path, reps, tmp):
    if not shutil.which("opj_decompress"):
        return None
    best = None
    out = os.path.join(tmp, "opj.pgx")
    for _ in range(reps):
        r = subprocess.run(["opj_decompress", "-threads", "1", "-i", path, "-o", out], capture_output=True, text=True)
        m = re.search(r"decode time: ([0-9.]+) ms", r.stdout + r.stderr)
        for f in glob.glob(os.path.join(tmp, "opj*.pgx")):
            os.remove(f)
        if r.returncode != 0 or not m:
            return None
        t = float(m.group(1)) / 1000.0
        best = t if best is None else min(best, t)
    return best


def pillow(path, reps):
    try:
        from PIL import Image
    except ImportError:
        return None
    best = None
    for _ in range(reps):
        t = time.perf_counter()
        try:
            with Image.open(path) as im:
                im.load()
        except Exception:
            return None
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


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
    with tempfile.TemporaryDirectory() as tmp:
        totals = {"ours": 0.0, "opj": 0.0, "pil": 0.0}
        both = {"opj": [0.0, 0.0], "pil": [0.0, 0.0]}  # [ours, theirs] over files both decoded
        print(f"{'file':20s} {'ours s':>8s} {'opj s':>8s} {'pillow s':>8s}")
        for path in files:
            o = ours(exe, path, args.reps)
            j = openjpeg(path, args.reps, tmp)
            p = pillow(path, args.reps)
            print(f"{os.path.basename(path):20s} {fmt(o)} {fmt(j)} {fmt(p)}", flush=True)
            for key, v in (("opj", j), ("pil", p)):
                if o is not None and v is not None:
                    both[key][0] += o
                    both[key][1] += v
            totals["ours"] += o or 0.0
            totals["opj"] += j or 0.0
            totals["pil"] += p or 0.0
        print(f"{'total':20s} {totals['ours']:8.4f} {totals['opj']:8.4f} {totals['pil']:8.4f}")
        for key, name in (("opj", "OpenJPEG (opj_decompress -threads 1)"), ("pil", "Pillow")):
            o, t = both[key]
            if o > 0:
                print(f"vs {name}: ours {o:.3f} s, theirs {t:.3f} s over files both decode: {t / o:.2f}x")
    print("(best of", args.reps, "per file; the machine is shared, timings are noisy)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
