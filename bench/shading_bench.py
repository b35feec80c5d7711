#!/usr/bin/env python3
"""Shading benchmark: each shading type painted over a 2000 x 2000 canvas,
beside pdftoppm and mutool draw rendering the same shading at the same size.

The tools get PDFs of --pages pages that all paint the one shading, so that
start-up, parsing and output weigh little; each tool's time for as many
empty pages is subtracted and the rest divided by the page count. Both write
raw pixels (PPM, PAM) to /dev/null, whose cost does not depend on content.
Our driver loads the shading once, paints it once untimed, then repeatedly.
Runs are interleaved (our driver, then every file and tool, once per round);
a tool's figure for a round is its time on the file less its time on the
empty file of the same round, and the ratio is paired within each round.
pdftoppm, many times slower than mutool (the faster peer every ratio is
taken against), gets a fifth of the pages (seconds per page as for the
others; its empty file has as many pages).

Needs pdftoppm, mutool and the driver built by `make build`. Usage:
    python3 bench/shading_bench.py [--build DIR] [--side N] [--pages N] [--rounds N] [--smoke]
Prints median seconds per shading for each and the ratio faster-tool / ours
(> 1 is faster): median and quartiles of one ratio per round.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import driver
import timing


def pdf(shading, pages=1, function=None):
    """The shading is object 5 (our driver loads 5 0 R), object 6 the function
    of a type 1 shading, pages 3 and 7 onwards share content stream 4."""
    content = b"/Sh0 sh" if shading else b""
    page_ids = [3] + list(range(7, 7 + pages - 1))
    page = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Shading << /Sh0 5 0 R >> >>"
            b" /Contents 4 0 R >>")
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % i for i in page_ids), pages),
              page, b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
              shading or b"<< >>", function or b"null"] + [page] * (pages - 1)
    out, offsets = b"%PDF-1.7\n", []
    for i, b in enumerate(bodies):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, b)
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(bodies) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    return out + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(bodies) + 1, xref)


def stream(dict_text, data):
    return b"<< %s /Length %d >>\nstream\n%s\nendstream" % (dict_text, len(data), data)


def shadings():
    fn = b"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"
    fn2 = b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 21 >>\nstream\n{2 copy mul 3 1 roll}\nendstream"
    lattice = bytearray()
    n = 16
    for r in range(n):
        for c in range(n):
            lattice += bytes([c * 255 // (n - 1), r * 255 // (n - 1), (r * 37) % 256, (c * 53) % 256, 128])
    free = bytearray()
    for r in range(n - 1):
        for c in range(n - 1):
            x0, y0, x1, y1 = c * 255 // (n - 1), r * 255 // (n - 1), (c + 1) * 255 // (n - 1), (r + 1) * 255 // (n - 1)
            free += bytes([0, x0, y0, 255, 0, 0, 0, x1, y0, 0, 255, 0, 0, x0, y1, 0, 0, 255])
    patch = bytearray([0])
    pts = [(0, 0), (85, 60), (170, 60), (255, 0), (255, 85), (200, 170), (255, 255), (170, 200), (85, 200),
           (0, 255), (60, 170), (0, 85)]
    for x, y in pts:
        patch += bytes([x, y])
    colours = bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])
    # A tensor patch lists its four inner points before the colours.
    tensor = bytearray(patch) + bytes([85, 85, 170, 85, 170, 170, 85, 170]) + colours
    patch += colours
    mesh = b"/ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /Decode [0 100 0 100 0 1 0 1 0 1]"
    return [
        ("1 function-based", b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 100 0 100] /Function 6 0 R >>"),
        # The function's own domain is [0 1 0 1]: above, nearly every pixel
        # clamps to one colour; here every pixel has inputs of its own.
        ("1 unclamped", b"<< /ShadingType 1 /ColorSpace /DeviceRGB /Matrix [100 0 0 100 0 0] /Function 6 0 R >>"),
        ("2 axial", b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 100] /Extend [true true] /Function %s >>" % fn),
        ("3 radial", b"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 30 5 50 50 70] /Extend [true true] /Function %s >>" % fn),
        ("4 free triangles", stream(b"/ShadingType 4 /BitsPerFlag 8 " + mesh, bytes(free))),
        ("5 lattice", stream(b"/ShadingType 5 /VerticesPerRow 16 " + mesh, bytes(lattice))),
        ("6 coons", stream(b"/ShadingType 6 /BitsPerFlag 8 " + mesh, bytes(patch))),
        ("7 tensor", stream(b"/ShadingType 7 /BitsPerFlag 8 " + mesh, bytes(tensor))),
    ], fn2


def timed(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--side", type=int, default=2000)
    ap.add_argument("--pages", type=int, default=10)
    ap.add_argument("--rounds", type=int, default=3)
    driver.add_arguments(ap)
    args = ap.parse_args()
    if args.smoke:
        args.side, args.pages, args.rounds = 50, 1, 1
    exe = driver.path(args.build, "shading_bench")
    dpi = str(args.side * 72 // 100)
    with tempfile.TemporaryDirectory() as tmp:
        items, fn2 = shadings()
        pages = {"pdftoppm": max(1, args.pages // 5), "mutool": args.pages}
        counts = sorted({1, *pages.values()})

        def path_of(k, count):
            return os.path.join(tmp, f"{k}-{count}.pdf")

        for k, (name, body) in enumerate(items):
            function = fn2 if name.startswith("1 ") else None
            for count in counts:
                with open(path_of(k, count), "wb") as f:
                    f.write(pdf(body, count, function))
        for count in counts:
            with open(path_of("empty", count), "wb") as f:
                f.write(pdf(None, count))
        files = [path_of(k, 1) for k in range(len(items))]
        tools = {}
        if shutil.which("pdftoppm"):
            tools["pdftoppm"] = lambda p: ["pdftoppm", "-r", dpi, p]  # PPM on stdout
        if shutil.which("mutool"):
            tools["mutool"] = lambda p: ["mutool", "draw", "-q", "-r", dpi, "-F", "pam", "-o", "/dev/null", p]
        print("pages a file: " + ", ".join(f"{t} {pages[t]}" for t in tools))
        ours, theirs = timing.Rounds(), timing.Rounds()
        for _ in range(args.rounds):
            out = subprocess.run([exe, str(args.side)] + files, check=True, capture_output=True, text=True).stdout
            for line in out.splitlines():
                ours.add(line.split()[0], float(line.split()[1]))
            for t, c in tools.items():
                base = timed(c(path_of("empty", pages[t])))
                for k in range(len(items)):
                    theirs.add((t, k), max(timed(c(path_of(k, pages[t]))) - base, 1e-6) / pages[t])
        timing.smoke_note(args.smoke)
        print(timing.RATIO_NOTE)
        print("%-18s %10s %10s %10s  %s" % ("shading", "ours s", "pdftoppm", "mutool", "fastest / ours"))
        for k, ((name, _), one) in enumerate(zip(items, files)):
            fastest = [min(theirs.of((t, k))[r] for t in tools) for r in range(args.rounds)] if tools else []
            print("%-18s %10.4f %10.4f %10.4f  %s" % (name, ours.median(one), theirs.median(("pdftoppm", k)) or 0,
                                                    theirs.median(("mutool", k)) or 0,
                                                    timing.ratio_text(timing.paired(fastest, ours.of(one)))))
        print("(load average %.1f over %d cores while measuring)" % (os.getloadavg()[0], os.cpu_count()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
