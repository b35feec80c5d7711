#!/usr/bin/env python3
"""Colour benchmark: 4-megapixel RGB and CMYK images converted to sRGB through
real ICC profiles (relative colorimetric), ours beside littleCMS at its
default precision (Pillow's ImageCms), and calculator tint transforms in
evaluations per second on one core.

Needs Pillow and numpy (PyPI), the profiles of Debian's ghostscript and
colord-data, and the driver built by `make build`.
Usage: python3 bench/icc_bench.py [--build DIR] [--mp 4] [--repeats 3] [--smoke]
Both sides convert pixels already in memory, after a warm-up conversion, in
interleaved rounds. Prints the median seconds per image and the ratio
littleCMS / ours (> 1 is faster; one ratio per round, median and quartiles),
with the mean and largest difference of the two outputs in 8-bit levels;
tint transforms as the median of the rounds.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageCms

import driver
import timing

PROFILES = [
    ("RGB", "/usr/share/color/icc/colord/AdobeRGB1998.icc"),
    ("RGB", "/usr/share/color/icc/colord/ProPhotoRGB.icc"),
    ("CMYK", "/usr/share/color/icc/ghostscript/default_cmyk.icc"),
    ("CMYK", "/usr/share/color/icc/ghostscript/ps_cmyk.icc"),
]
# Tint transforms in the shapes PDF producers write: a spot colour to CMYK,
# and a two-colorant DeviceN space to CMYK by stack shuffling.
TINTS = [
    ("spot to CMYK", "{dup 0.15 mul exch dup 0.85 mul exch dup 0.6 mul exch 0.05 mul}", 1, 4),
    ("DeviceN 2 to CMYK", "{1 index 0.9 mul 1 index 0.3 mul 3 index 0.1 mul 3 index 0.7 mul 6 -2 roll pop pop}",
     2, 4),
]


def photo(mode, mp):
    """A smooth photo-like image with noise, so neighbouring pixels differ."""
    w = int((mp * 1e6) ** 0.5)
    h = int(mp * 1e6 / w)
    rng = np.random.default_rng(11)
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    planes = [128 + 100 * np.sin(x * 0.004 + k) * np.cos(y * 0.003 - k) for k in range(len(mode))]
    a = np.stack(planes, -1) + rng.normal(0, 8, (h, w, len(mode)))
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), mode)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mp", type=float, default=4.0)
    ap.add_argument("--repeats", type=int, default=3)
    driver.add_arguments(ap)
    args = ap.parse_args()
    evals = 4000000
    if args.smoke:
        args.mp, args.repeats, evals = 0.01, 1, 1000
    exe = driver.path(args.build, "icc_bench")
    srgb = ImageCms.createProfile("sRGB")
    with tempfile.TemporaryDirectory() as tmp:
        timing.smoke_note(args.smoke)
        print(timing.RATIO_NOTE)
        print("%-22s %-5s %9s %9s %22s %9s %8s" % ("profile", "mode", "ours s", "lcms s", "lcms / ours", "mean diff",
                                                   "max diff"))
        for mode, path in PROFILES:
            if not os.path.exists(path):
                print("%-22s skipped: %s not installed" % (os.path.basename(path), path))
                continue
            im = photo(mode, args.mp)
            raw = os.path.join(tmp, "in.raw")
            with open(raw, "wb") as f:
                f.write(im.tobytes())
            xf = ImageCms.buildTransform(ImageCms.getOpenProfile(path), srgb, mode, "RGB",
                                         renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC)
            out = os.path.join(tmp, "out.raw")
            ref = ImageCms.applyTransform(im, xf)  # warm-up; ours warms up in the driver
            got = timing.Rounds()
            for _, side in timing.order(args.repeats, ("lcms", "ours")):
                if side == "lcms":
                    t = time.perf_counter()
                    ref = ImageCms.applyTransform(im, xf)
                    got.add("lcms", time.perf_counter() - t)
                else:
                    r = subprocess.run([exe, "image", path, raw, str(len(mode)), str(im.width), out, "1"],
                                       check=True, capture_output=True, text=True)
                    got.add("ours", float(r.stdout))
            ours = np.frombuffer(open(out, "rb").read(), np.uint8).astype(np.int16)
            diff = np.abs(ours - np.asarray(ref, np.uint8).reshape(-1).astype(np.int16))
            print("%-22s %-5s %9.4f %9.4f %22s %9.3f %8d" % (os.path.basename(path), mode, got.median("ours"),
                                                             got.median("lcms"),
                                                             timing.ratio_text(got.ratios("lcms", "ours")),
                                                             diff.mean(), diff.max()))
        print()
        print("%-22s %14s  %s" % ("tint transform", "M evals/s", "target 20 M evals/s"))
        for name, prog, m, n in TINTS:
            rates = []
            for _ in range(args.repeats):
                r = subprocess.run([exe, "tint", prog, str(m), str(n), str(evals)], check=True, capture_output=True,
                                   text=True)
                rates.append(float(r.stdout.split()[0]))
            rate = timing.median(rates) / 1e6
            print("%-22s %14.1f  %s" % (name, rate, timing.target(">= 20", rate >= 20, args.smoke)))

if __name__ == "__main__":
    sys.exit(main())
