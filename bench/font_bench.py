#!/usr/bin/env python3
"""Font program benchmark: parse and outline every glyph of real fonts with
our parsers, fontTools and FreeType (unhinted outline load), in one run.

Needs fontTools and freetype-py (PyPI) and the driver built by `make build`.
Usage:
    python3 bench/font_bench.py [--build DIR] [--smoke] [FONT...]
Every side parses the font from bytes already in memory (fontTools reads a
Type 1 font only from its file, which is in the page cache by then), after
a warm-up pass, in interleaved rounds. Prints the median microseconds per
glyph for each and the ratio FreeType / ours (> 1: ours is faster), paired
within each round."""
import argparse
import io
import os
import subprocess
import sys
import time

import freetype
from fontTools.pens.recordingPen import RecordingPen
from fontTools.ttLib import TTFont

import driver
import timing
DEFAULT_FONTS = ["/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                 "/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf",
                 "/usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf",
                 "/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular.t1"]


def timed(fn, minimum=0.2):
    fn()  # warm-up
    start, runs = time.perf_counter(), 0
    while True:
        glyphs = fn()
        runs += 1
        elapsed = time.perf_counter() - start
        if elapsed >= minimum:
            return elapsed / (runs * max(glyphs, 1))


def fonttools_pass(path, data):
    if path.endswith((".t1", ".pfb")):
        from fontTools.t1Lib import T1Font
        glyph_set = T1Font(path).getGlyphSet()
    else:
        glyph_set = TTFont(io.BytesIO(data)).getGlyphSet()
    for name in glyph_set.keys():
        glyph_set[name].draw(RecordingPen())
    return len(glyph_set)


def freetype_pass(data):
    face = freetype.Face(io.BytesIO(data))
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
    rounds = 1 if args.smoke else 3
    least = 0.0 if args.smoke else 0.2
    timing.smoke_note(args.smoke)
    print(timing.RATIO_NOTE)
    print("%-30s %10s %10s %10s  %s" % ("font", "ours us", "fontTools", "FreeType", "FreeType / ours"))
    for f in fonts:
        with open(f, "rb") as fh:
            data = fh.read()
        runs = {
            "ours": lambda: float(subprocess.run([exe, f], check=True, capture_output=True,
                                                 text=True).stdout.split()[2]),
            "fontTools": lambda: timed(lambda: fonttools_pass(f, data), 0 if args.smoke else 0.5),
            "FreeType": lambda: timed(lambda: freetype_pass(data), least),
        }
        got = timing.Rounds(runs)
        for _, name in timing.order(rounds, runs):
            got.add(name, runs[name]())
        print("%-30s %10.3f %10.3f %10.3f  %s" % (os.path.basename(f), got.median("ours") * 1e6,
                                                  got.median("fontTools") * 1e6, got.median("FreeType") * 1e6,
                                                  timing.ratio_text(got.ratios("FreeType", "ours"))))
    return 0


if __name__ == "__main__":
    sys.exit(main())
