#!/usr/bin/env python3
"""Stream decoder benchmark, both sides in one process:

- Flate: every FlateDecode stream of the corpus PDFs, inflated by our decoder
  and by Python's zlib on the same bytes;
- CCITT G4: a multi-page fax coded by libtiff (tiffcp -c g4), decoded by our
  decoder and by libtiff's (TIFFReadEncodedStrip through ctypes).

Needs libtiff (Debian libtiff6, libtiff-tools) and the shim built by `make build`.
Usage: python3 bench/filters_bench.py [--build DIR] [--corpus DIR] [--smoke]
Both sides get the same bytes already in memory, a warm-up call each, then
interleaved rounds. Prints throughput (of the median round) and the ratio
theirs / ours in time (> 1: ours is faster), paired within each round.
"""
import argparse
import ctypes
import glob
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import zlib

import driver
import timing

ROOT = driver.ROOT
REPS = 15


def flate_streams(corpus, files=None):
    streams = []
    for path in sorted(glob.glob(os.path.join(corpus, "sample-files", "*", "*.pdf")))[:files]:
        data = open(path, "rb").read()
        for m in re.finditer(rb"/FlateDecode[^>]*>>\s*stream\r?\n", data):
            start = m.end()
            end = data.find(b"endstream", start)
            if end < 0:
                continue
            raw = data[start:end]
            try:
                zlib.decompress(raw)
            except zlib.error:
                continue
            streams.append(raw)
    return streams


def pair(ours, theirs):
    """(median seconds of ours, of theirs, paired ratios theirs / ours)."""
    got = timing.in_process({"ours": ours, "theirs": theirs}, REPS)
    return got.median("ours"), got.median("theirs"), timing.ratio_text(got.ratios("theirs", "ours"))


def bench_flate(lib, corpus, files=None):
    streams = flate_streams(corpus, files)
    total = sum(len(zlib.decompress(s)) for s in streams)
    bufs = [(ctypes.create_string_buffer(s, len(s)), len(s)) for s in streams]
    lib.qv_flate.restype = ctypes.c_long
    lib.qv_flate.argtypes = [ctypes.c_char_p, ctypes.c_size_t]

    def ours():
        for b, n in bufs:
            lib.qv_flate(b, n)

    def theirs():
        for s in streams:
            zlib.decompress(s)

    t_ours, t_theirs, ratio = pair(ours, theirs)
    print(f"flate: {len(streams)} streams, {total / 1e6:.1f} MB out; ours {total / t_ours / 1e6:.0f} MB/s, "
          f"python zlib {total / t_theirs / 1e6:.0f} MB/s, ratio {ratio}")


def fax_pages(tmp, pages=8, w=1728, h=2200):
    rnd = random.Random(9)
    stride = (w + 7) // 8
    files = []
    for p in range(pages):
        img = bytearray(stride * h)
        for _ in range(3000):  # text-like blocks of short black runs
            x, y = rnd.randrange(w - 40), rnd.randrange(h - 12)
            for yy in range(y, y + rnd.randrange(2, 12)):
                for xx in range(x, x + rnd.randrange(2, 40), rnd.randrange(1, 4)):
                    img[yy * stride + xx // 8] |= 0x80 >> (xx % 8)
        src = os.path.join(tmp, f"p{p}.tif")
        entries = [(256, 3, w), (257, 3, h), (258, 3, 1), (259, 3, 1), (262, 3, 0), (273, 4, 8),
                   (277, 3, 1), (278, 3, h), (279, 4, len(img))]
        out = bytearray(b"II*\0" + struct.pack("<I", 8 + len(img))) + img + struct.pack("<H", len(entries))
        for tag, typ, val in entries:
            out += struct.pack("<HHIHH", tag, typ, 1, val, 0) if typ == 3 else struct.pack("<HHII", tag, typ, 1, val)
        out += struct.pack("<I", 0)
        open(src, "wb").write(out)
        dst = os.path.join(tmp, f"p{p}g4.tif")
        subprocess.run(["tiffcp", "-c", "g4", "-r", str(h), src, dst], check=True)
        files.append(dst)
    return files, w, h


def strip_of(path):
    d = open(path, "rb").read()
    off = struct.unpack_from("<I", d, 4)[0]
    tags = {}
    for i in range(struct.unpack_from("<H", d, off)[0]):
        tag, typ, cnt, val = struct.unpack_from("<HHII", d, off + 2 + 12 * i)
        tags[tag] = val & 0xFFFF if typ == 3 else val
    return d[tags[273]:tags[273] + tags[279]]


def bench_ccitt(lib, tmp, pages=8):
    files, w, h = fax_pages(tmp, pages)
    strips = [strip_of(f) for f in files]
    tiff = ctypes.CDLL("libtiff.so.6")
    tiff.TIFFOpen.restype = ctypes.c_void_p
    tiff.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    tiff.TIFFReadEncodedStrip.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_ssize_t]
    tiff.TIFFClose.argtypes = [ctypes.c_void_p]
    handles = [tiff.TIFFOpen(f.encode(), b"r") for f in files]
    out = ctypes.create_string_buffer((w + 7) // 8 * h)
    lib.qv_ccitt.restype = ctypes.c_long
    lib.qv_ccitt.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_int32]
    bufs = [(ctypes.create_string_buffer(s, len(s)), len(s)) for s in strips]

    def ours():
        for b, n in bufs:
            assert lib.qv_ccitt(b, n, w, h, -1) > 0

    def theirs():
        for t in handles:
            assert tiff.TIFFReadEncodedStrip(t, 0, out, -1) > 0

    t_ours, t_theirs, ratio = pair(ours, theirs)
    for t in handles:
        tiff.TIFFClose(t)
    px = len(files) * w * h
    print(f"ccitt g4: {len(files)} pages of {w}x{h}; ours {px / t_ours / 1e6:.0f} Mpx/s, "
          f"libtiff {px / t_theirs / 1e6:.0f} Mpx/s, ratio {ratio}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=os.path.join(ROOT, "..", "shared", "corpus"))
    driver.add_arguments(ap)
    args = ap.parse_args()
    global REPS
    if args.smoke:
        REPS = 1
    timing.smoke_note(args.smoke)
    print(timing.RATIO_NOTE)
    lib = ctypes.CDLL(driver.path(args.build, "libfilters_bench_shim.so"))
    with tempfile.TemporaryDirectory() as tmp:
        if os.path.isdir(args.corpus):
            bench_flate(lib, args.corpus, 2 if args.smoke else None)
        else:
            print("flate: corpus not found, skipped", file=sys.stderr)
        bench_ccitt(lib, tmp, 1 if args.smoke else 8)
    return 0


if __name__ == "__main__":
    sys.exit(main())
