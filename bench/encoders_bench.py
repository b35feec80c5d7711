#!/usr/bin/env python3
"""Image encoder benchmark: page-like canvases (text-heavy, photo-heavy, flat)
of 1 and 4 megapixels (the ratios hold from 4 to 8), our Default PNG and
JPEG beside Pillow's PNG (zlib level 6) and JPEG (libjpeg-turbo, quality
90, 4:4:4 like ours) and libspng.

Needs Pillow and numpy (PyPI) and the driver built by `make build`.
Usage: python3 bench/encoders_bench.py [--build DIR] [--repeats N] [--sizes 1,4] [--smoke]
Each side encodes the same pixels already in memory, after a warm-up
encode (Pillow's once in its process, our driver's in each of its runs).
Prints megapixels per second (of the median of the interleaved rounds) and
output bytes; ratios are ours / theirs in speed (> 1 is faster;
the median and quartiles of one ratio per round) and in size (< 1 is
smaller).
"""
import argparse
import io
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw

import driver
import timing


def canvas(kind, mp):
    w = int((mp * 1e6 * 0.77) ** 0.5)  # page aspect 1 : 1.3
    h = int(mp * 1e6 / w)
    rng = np.random.default_rng(7)
    if kind == "flat":
        a = np.full((h, w, 4), 255, np.uint8)
        a[h // 4: h // 2, w // 5: 4 * w // 5, :3] = (40, 90, 200)
        return Image.fromarray(a, "RGBA")
    if kind == "photo":
        y, x = np.mgrid[0:h, 0:w].astype(np.float32)
        r = 128 + 90 * np.sin(x * 0.011) * np.cos(y * 0.007)
        g = 128 + 80 * np.cos((x + y) * 0.005)
        b = 110 + 60 * np.sin(x * 0.003 - y * 0.009)
        a = np.stack([r, g, b], -1) + rng.normal(0, 6, (h, w, 3))
        rgb = np.clip(a, 0, 255).astype(np.uint8)
        return Image.fromarray(np.dstack([rgb, np.full((h, w), 255, np.uint8)]), "RGBA")
    im = Image.new("RGBA", (w, h), (255, 255, 255, 255))
    d = ImageDraw.Draw(im)
    words = "the quick brown fox jumps over a lazy dog portable document format".split()
    line = 0
    for yy in range(20, h - 20, 14):
        x = 30
        while x < w - 80:
            word = words[(line * 7 + x) % len(words)]
            d.text((x, yy), word, fill=(0, 0, 0, 255))
            x += 7 * len(word) + 6
        line += 1
    return im


def timed_once(f):
    t0 = time.perf_counter()
    out = f()
    return time.perf_counter() - t0, len(out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--sizes", default="1,4")
    driver.add_arguments(ap)
    args = ap.parse_args()
    if args.smoke:
        args.repeats, args.sizes = 1, "0.05"
    exe = driver.path(args.build, "encoders_bench")
    with tempfile.TemporaryDirectory() as tmp:
        timing.smoke_note(args.smoke)
        print(timing.RATIO_NOTE)
        print(f"{'canvas':<12}{'encoder':<16}{'MP/s':>9}{'bytes':>12}{'speed':>22}{'size':>7}")
        warm = False
        for mp in [float(s) for s in args.sizes.split(",")]:
            for kind in ("text", "photo", "flat"):
                im = canvas(kind, mp)
                raw = os.path.join(tmp, "canvas.rgba")
                with open(raw, "wb") as f:
                    f.write(im.tobytes())

                def pil_png():
                    buf = io.BytesIO()
                    im.save(buf, "PNG", compress_level=6)
                    return buf.getvalue()

                rgb = im.convert("RGB")

                def pil_jpeg():
                    buf = io.BytesIO()
                    rgb.save(buf, "JPEG", quality=90, subsampling=0)
                    return buf.getvalue()

                # Interleaved: each round times one encode of every encoder,
                # ours (after a warm-up in the driver) then Pillow's.
                ours, pil = timing.Rounds(), timing.Rounds()
                size = {}
                if not warm:
                    pil_png(), pil_jpeg()
                    warm = True
                for _ in range(args.repeats):
                    out = subprocess.check_output([exe, raw, str(im.width), str(im.height), "1"], text=True)
                    for n, t, b in (line.split() for line in out.splitlines()):
                        ours.add(n, float(t))
                        size[n] = int(b)
                    for n, fn in (("pillow_png6", pil_png), ("pillow_jpeg90", pil_jpeg)):
                        t, b = timed_once(fn)
                        pil.add(n, t)
                        size[n] = b
                for n in ("pillow_png6", "pillow_jpeg90"):
                    ours.values[n] = pil.of(n)
                mpx = im.width * im.height / 1e6
                label = f"{kind}{mp:g}MP"
                rows = [("png_default", "png_default", "pillow_png6"), ("png_fast", "png_fast", "pillow_png6"),
                        ("pillow_png6", "pillow_png6", "pillow_png6")]
                if ours.ok("spng"):
                    rows.append(("libspng", "spng", "pillow_png6"))
                rows += [("jpeg90", "jpeg90", "pillow_jpeg90"), ("pillow_jpeg90", "pillow_jpeg90", "pillow_jpeg90")]
                for name, mine, theirs in rows:
                    speed = timing.ratio_text(ours.ratios(theirs, mine))
                    print(f"{label:<12}{name:<16}{mpx / ours.median(mine):>9.1f}{size[mine]:>12}{speed:>22}"
                          f"{size[mine] / size[theirs]:>7.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
