#!/usr/bin/env python3
"""JBIG2 decoder benchmark, both sides in one process: every JBIG2 image of
the corpus (../shared/corpus/jbig2), its embedded stream and /JBIG2Globals
taken out with pikepdf, decoded by our decoder and by jbig2dec's library
(Debian libjbig2dec0, the jbig2dec tool's decoder) through the same kind of
C entry point, the same bytes in memory for both, a warm-up call each, then
N interleaved rounds; the ratio is paired within each round.

Needs pikepdf (PyPI), libjbig2dec.so.0 (Debian jbig2dec) and the library
built by `make build`.
Usage: python3 bench/jbig2_bench.py [--build DIR] [--corpus DIR] [--reps N] [--smoke]
Prints the median times and the ratio jbig2dec / ours (> 1: we are faster).
"""
import argparse
import ctypes
import glob
import os
import sys

import pikepdf

import driver
import timing


def load(build):
    lib = ctypes.CDLL(driver.path(build, "libjbig2_bench.so"))
    buf = [ctypes.c_char_p, ctypes.c_size_t]
    lib.qv_jbig2.restype = ctypes.c_long
    lib.qv_jbig2.argtypes = buf + buf + [ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_size_t]
    lib.jd_jbig2.restype = ctypes.c_long
    lib.jd_jbig2.argtypes = buf + buf + [ctypes.c_char_p, ctypes.c_size_t]
    return lib


def images(corpus):
    out = []
    for path in sorted(glob.glob(os.path.join(corpus, "jbig2", "*.pdf"))):
        try:
            pdf = pikepdf.open(path)
        except pikepdf.PdfError:
            continue
        for obj in pdf.objects:
            if (not isinstance(obj, pikepdf.Stream) or obj.get("/Filter") != pikepdf.Name.JBIG2Decode
                    or "/Width" not in obj or "/Height" not in obj):
                continue
            globals_ = b""
            parms = obj.get("/DecodeParms")
            if isinstance(parms, pikepdf.Dictionary) and "/JBIG2Globals" in parms:
                globals_ = parms.JBIG2Globals.read_bytes()
            out.append((os.path.basename(path), globals_, obj.read_raw_bytes(), int(obj.Width), int(obj.Height)))
            break
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--corpus", default=os.path.join(driver.ROOT, "..", "shared", "corpus"))
    ap.add_argument("--reps", type=int, default=15)
    ap.add_argument("--each", action="store_true", help="also time every file on its own")
    driver.add_arguments(ap)
    args = ap.parse_args()
    lib = load(args.build)
    if not os.path.isdir(os.path.join(args.corpus, "jbig2")):
        print("jbig2: corpus not found, skipped", file=sys.stderr)
        return 0
    found = images(args.corpus)
    if args.smoke:
        args.reps, found = 1, found[:3]
    timing.smoke_note(args.smoke)
    print(timing.RATIO_NOTE)
    cases, skipped = [], []
    for name, g, d, w, h in found:
        cap = (w + 7) // 8 * h
        if cap > 1 << 26:
            skipped.append(f"{name} (a {w} x {h} page)")
            continue
        ours, theirs = ctypes.create_string_buffer(cap), ctypes.create_string_buffer(cap)
        n_ours = lib.qv_jbig2(g, len(g), d, len(d), w, h, ours, cap)
        n_theirs = lib.jd_jbig2(g, len(g), d, len(d), theirs, cap)
        if n_ours < 0 or n_theirs < 0:
            skipped.append(f"{name} ({'we fail' if n_ours < 0 else ''}{', ' if n_ours < 0 and n_theirs < 0 else ''}"
                           f"{'jbig2dec fails' if n_theirs < 0 else ''})")
            continue
        same = n_ours == n_theirs and ours.raw[:n_ours] == theirs.raw[:n_theirs]
        cases.append((name, g, d, w, h, ours, cap, same))

    def timed(subset):
        def run_ours():
            for _, g, d, w, h, buf, cap, _ in subset:
                lib.qv_jbig2(g, len(g), d, len(d), w, h, buf, cap)

        def run_theirs():
            for _, g, d, _, _, buf, cap, _ in subset:
                lib.jd_jbig2(g, len(g), d, len(d), buf, cap)

        got = timing.in_process({"ours": run_ours, "jbig2dec": run_theirs}, args.reps)
        t_o, t_t = got.median("ours"), got.median("jbig2dec")
        px = sum(c[3] * c[4] for c in subset)
        return (f"{len(subset)} images, {px / 1e6:.1f} Mpx: ours {t_o * 1e3:.1f} ms "
                f"({px / t_o / 1e6:.0f} Mpx/s), jbig2dec {t_t * 1e3:.1f} ms "
                f"({px / t_t / 1e6:.0f} Mpx/s), ratio {timing.ratio_text(got.ratios('jbig2dec', 'ours'))}")

    # Where jbig2dec's pixels differ it often gave up early (refinement with
    # TPGRON): the fair figure is over the images both decode alike.
    print("jbig2, identical pixels: " + timed([c for c in cases if c[7]]))
    print("jbig2, all decoded:      " + timed(cases))
    if args.each:
        for name, g, d, w, h, buf, cap, same in cases:
            got = timing.in_process({"ours": lambda: lib.qv_jbig2(g, len(g), d, len(d), w, h, buf, cap),
                                     "jbig2dec": lambda: lib.jd_jbig2(g, len(g), d, len(d), buf, cap)}, args.reps)
            print(f"  {name}: ours {got.median('ours') * 1e3:.2f} ms, jbig2dec {got.median('jbig2dec') * 1e3:.2f} ms,"
                  f" ratio {timing.ratio_text(got.ratios('jbig2dec', 'ours'))}{'' if same else '  (pixels differ)'}")
    if skipped:
        print("  not timed: " + "; ".join(skipped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
