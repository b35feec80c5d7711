#!/usr/bin/env python3
"""Colour benchmark: 4-megapixel RGB and CMYK images converted to sRGB through
real ICC profiles (relative colorimetric), ours beside littleCMS at its
default precision (Pillow's ImageCms), and calculator tint transforms in
evaluations per second on one core.

Needs Pillow and numpy (PyPI), the profiles of Debian's ghostscript and
colord-data, and the driver built by `make build`.
Usage: python3 bench/icc_bench.py [--build DIR] [--mp 4] [--repeats 3] [--smoke]
Prints seconds per image and the ratio littleCMS / ours (> 1 is faster), with
the mean and largest difference of the two outputs in 8-bit levels.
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
        print("%-22s %-5s %9s %9s %8s %9s %8s" % ("profile", "mode", "ours s", "lcms s", "lcms/us", "mean diff",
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
            theirs, ref = float("inf"), None
            mine = None
            out = os.path.join(tmp, "out.raw")
            # Interleaved runs, best of each, on a shared and loaded machine.
            for _ in range(args.repeats):
                t = time.perf_counter()
                ref = ImageCms.applyTransform(im, xf)
                theirs = min(theirs, time.perf_counter() - t)
                r = subprocess.run([exe, "image", path, raw, str(len(mode)), str(im.width), out, "1"], check=True,
                                   capture_output=True, text=True)
                mine = min(mine or float("inf"), float(r.stdout))
            ours = np.frombuffer(open(out, "rb").read(), np.uint8).astype(np.int16)
            diff = np.abs(ours - np.asarray(ref, np.uint8).reshape(-1).astype(np.int16))
            print("%-22s %-5s %9.4f %9.4f %8.2f %9.3f %8d" % (os.path.basename(path), mode, mine, theirs,
                                                             theirs / mine, diff.mean(), diff.max()))
        print()
        print("%-22s %14s %8s" % ("tint transform", "M evals/s", "target"))
        for name, prog, m, n in TINTS:
            best = 0.0
            for _ in range(args.repeats):
                r = subprocess.run([exe, "tint", prog, str(m), str(n), str(evals)], check=True, capture_output=True,
                                   text=True)
                best = max(best, float(r.stdout.split()[0]))
            print("%-22s %14.1f %8s" % (name, best / 1e6, "20"))


if __name__ == "__main__":
    sys.exit(main())
