#!/usr/bin/env python3
"""Font program benchmark: parse and outline every glyph of real fonts with
our parsers, fontTools and FreeType (unhinted outline load), in one run.

Needs fontTools and freetype-py (PyPI) and the driver built by `make build`.
Usage:
    python3 bench/font_bench.py [--build DIR] [--smoke] [FONT...]
Prints microseconds per glyph for each and the ratio FreeType / ours
(> 1: ours is faster)."""
import argparse
import os
import subprocess
import sys
import time

import freetype
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont

import driver
DEFAULT_FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                 "/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf",
                 "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
                 "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1"]


def timed(fn, minimum=0.2):
    start, runs = time.perf_counter(), 0
    while True:
        glyphs = fn()
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= minimum:
            return elapsed / (runs * max(glyphs, 1))


def fonttools_pass(path):
    if path.endswith((".t1", ".pfb")):
        from fontTools.t1Lib import T1Font
        glyph_set = T1Font(path).getGlyphSet()
    else:
        glyph_set = TTFont(path).getGlyphSet()
    for name in glyph_set.keys():
        glyph_set[name].draw(RecordingPen())
    return len(glyph_set)


def freetype_pass(path):
    face = freetype.Face(path)
    flags = freetype.FT_LOAD_NO_SCALE | freetype.FT_LOAD_NO_HINTING
    for g in range(face.num_glyphs):
        face.load_glyph(g, flags)
        face.glyph.outline  # the outline is built by the load
    return face.num_glyphs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("fonts", nargs="*")
    driver.add_arguments(ap)
    args = ap.parse_args()
    fonts = [f for f in (args.fonts or DEFAULT_FONTS) if os.path.exists(f)]
    if not fonts:
        print("none of the fonts is installed (fonts-dejavu-core, fonts-croscore, fonts-urw-base35)")
        return 1
    if args.smoke:
        fonts = fonts[:1]
    exe = driver.path(args.build, "font_bench")
    out = subprocess.run([exe] + fonts, check=True, capture_output=True, text=True).stdout
    ours = {line.split()[0]: float(line.split()[2]) for line in out.splitlines()}
    print("%-60s %10s %10s %10s %8s" % ("font", "ours us", "fontTools", "FreeType", "FT/ours"))
    least = 0.0 if args.smoke else 0.2
    for f in fonts:
        ft = timed(lambda: freetype_pass(f), least)
        tools = timed(lambda: fonttools_pass(f), 0 if args.smoke else 0.5)
        mine = ours.get(f, 0.0)
        print("%-60s %10.3f %10.3f %10.3f %8.2f" % (os.path.basename(f), mine * 1e6, tools * 1e6,
                                                    ft * 1e6, ft / mine if mine else 0.0))


if __name__ == "__main__":
    sys.exit(main())
