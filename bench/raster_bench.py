#!/usr/bin/env python3
"""Rasteriser benchmark: fills and strokes glyph outlines of a real font and
large random polygons at several sizes, beside Cairo's image surface.

Needs pycairo and fontTools (PyPI) and the driver built by `make build`. Usage:
    python3 bench/raster_bench.py [--font PATH] [--build DIR] [--repeat N] [--smoke]
Both sides draw shapes already in memory, after a warm-up, in interleaved
rounds. Prints pixels per second for both (of the median round) and the
ratio ours / Cairo in speed (> 1 is faster), one per round, median and
quartiles.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

import cairo
from fontTools.pens.basePen import BasePen
from fontTools.ttLib import TTFont

import driver
import timing


class Recorder(BasePen):
    """Glyph outline as M/L/C/Z operations, quadratics raised to cubics."""

    def __init__(self, glyphset, scale, dx, dy):
        super().__init__(glyphset)
        self.ops, self.s, self.dx, self.dy = [], scale, dx, dy

    def _p(self, p):
        return (self.dx + p[0] * self.s, self.dy - p[1] * self.s)

    def _moveTo(self, p):
        self.ops.append(("M",) + self._p(p))

    def _lineTo(self, p):
        self.ops.append(("L",) + self._p(p))

    def _curveToOne(self, a, b, c):
        self.ops.append(("C",) + self._p(a) + self._p(b) + self._p(c))

    def _qCurveToOne(self, a, b):
        p0 = self._getCurrentPoint()
        c1 = (p0[0] + 2 / 3 * (a[0] - p0[0]), p0[1] + 2 / 3 * (a[1] - p0[1]))
        c2 = (b[0] + 2 / 3 * (a[0] - b[0]), b[1] + 2 / 3 * (a[1] - b[1]))
        self._curveToOne(c1, c2, b)

    def _closePath(self):
        self.ops.append(("Z",))


def glyph_set(font_path, px, w, h):
    font = TTFont(font_path)
    gs = font.getGlyphSet()
    upem = font["head"].unitsPerEm
    cmap = font.getBestCmap()
    names = [cmap[c] for c in range(0x21, 0x7f) if c in cmap]
    s = px / upem
    shapes, x, y = [], 2.0, px
    for i in range(400):
        name = names[i % len(names)]
        rec = Recorder(gs, s, x + 0.37, y + 0.21)
        gs[name].draw(rec)
        shapes.append(rec.ops)
        x += gs[name].width * s
        if x > w - px:
            x, y = 2.0, y + px * 1.2
            if y > h - 2:
                y = px
    return shapes


def polygons(n, vertices, w, h, seed):
    rng = random.Random(seed)
    shapes = []
    for _ in range(n):
        pts = [(rng.uniform(0, w), rng.uniform(0, h)) for _ in range(vertices)]
        ops = [("M",) + pts[0]] + [("L",) + p for p in pts[1:]] + [("Z",)]
        shapes.append(ops)
    return shapes


def trace(ctx, ops):
    for op in ops:
        if op[0] == "M":
            ctx.move_to(op[1], op[2])
        elif op[0] == "L":
            ctx.line_to(op[1], op[2])
        elif op[0] == "C":
            ctx.curve_to(*op[1:])
        else:
            ctx.close_path()


def cairo_time(shapes, w, h, passes, stroke):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source_rgb(0, 0, 0)
    ctx.set_fill_rule(cairo.FILL_RULE_WINDING)
    ctx.set_line_width(1.0)
    t0 = time.perf_counter()
    for _ in range(passes):
        for ops in shapes:
            trace(ctx, ops)
            if stroke:
                ctx.stroke()
            else:
                ctx.fill()
    surf.flush()
    return (time.perf_counter() - t0) / passes


def cairo_gray(shapes, w, h):
    surf = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    ctx = cairo.Context(surf)
    ctx.set_source_rgb(1, 1, 1)
    ctx.paint()
    ctx.set_source_rgb(0, 0, 0)
    for ops in shapes:
        trace(ctx, ops)
        ctx.fill()
    surf.flush()
    data, stride = surf.get_data(), surf.get_stride()
    return bytes(data[y * stride + 4 * x + 2] for y in range(h) for x in range(w))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--font", default="/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    ap.add_argument("--repeat", type=int, default=3, help="interleaved rounds")
    driver.add_arguments(ap)
    args = ap.parse_args()
    exe = driver.path(args.build, "raster_bench")
    with tempfile.TemporaryDirectory(prefix="raster-bench-") as work:
        sets = []
        sizes, polys = ((12, 48, 200), ((40, 40, 400), (20, 200, 1500)))
        if args.smoke:
            args.repeat, sizes, polys = 1, (48,), ((4, 10, 100),)
        for px in sizes:
            w, h = (300, 200) if args.smoke else (1200, 900)
            sets.append((f"glyphs{px}px", w, h, 1 if args.smoke else max(1, 2000 // px), glyph_set(args.font, px, w, h)))
        for n, v, size in polys:
            sets.append((f"polygons{v}v_{size}", size, size, 1 if args.smoke else 5, polygons(n, v, size, size, v)))
        shapes_file = os.path.join(work, "shapes.txt")
        with open(shapes_file, "w") as f:
            for name, w, h, passes, shapes in sets:
                f.write(f"S {name} {w} {h} {passes}\n")
                for ops in shapes:
                    for op in ops:
                        f.write(" ".join([op[0]] + [repr(float(v)) for v in op[1:]]) + "\n")
                    f.write("E\n")
        # Ours and Cairo alternate round by round: the machine is shared.
        name, w, h, _, shapes = sets[0]
        cairo_time(shapes, w, h, 1, False)  # warm-up; ours warms up in the driver
        ours, theirs, pixels = timing.Rounds(), timing.Rounds(), {}
        for rep, side in timing.order(args.repeat, ("ours", "cairo")):
            if side == "ours":
                out = subprocess.check_output([exe, shapes_file] + ([work] if rep == 0 else []), text=True)
                for line in out.strip().splitlines():
                    name, op, secs, painted = line.split()
                    ours.add((name, op), float(secs))
                    pixels[(name, op)] = int(painted)
                continue
            for name, w, h, passes, shapes in sets:
                for op in ("fill", "stroke"):
                    theirs.add((name, op), cairo_time(shapes, w, h, passes, op == "stroke"))
        timing.smoke_note(args.smoke)
        print(f"{args.repeat} interleaved rounds; {timing.RATIO_NOTE}")
        print(f"{'set':<22}{'op':<8}{'ours Mpx/s':>12}{'cairo Mpx/s':>13}{'ratio':>22}{'max diff':>10}")
        for name, w, h, passes, shapes in sets:
            diff = ""
            for op in ("fill", "stroke"):
                secs, csecs = ours.median((name, op)), theirs.median((name, op))
                ratio = timing.ratio_text(timing.paired(theirs.of((name, op)), ours.of((name, op))))
                if op == "fill":
                    ref = cairo_gray(shapes, w, h)
                    with open(os.path.join(work, name + ".gray"), "rb") as f:
                        mine = f.read()
                    diff = str(max(abs(a - b) for a, b in zip(mine, ref)))
                # Pixels a pass paints (changed on the canvas), per second.
                px = pixels[(name, op)]
                print(f"{name:<22}{op:<8}{px / secs / 1e6:>12.1f}{px / csecs / 1e6:>13.1f}"
                      f"{ratio:>22}{diff if op == 'fill' else '':>10}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
