#!/usr/bin/env python3
"""Shading benchmark: each shading type painted over a 2000 x 2000 canvas,
beside pdftoppm and mutool draw rendering the same one-shading PDFs at the
same size (each tool's time for an empty page subtracted).

Needs g++, pdftoppm, mutool and a build directory holding the quorvel static
libraries. Usage:
    python3 bench/shading_bench.py [--build DIR] [--side N]
Prints seconds per shading for each and the ratio faster-tool / ours (> 1 is faster).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBS = ["render", "jpx", "icc", "encoding", "core"]


def pdf(shading):
    content = b"/Sh0 sh" if shading else b""
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources << /Shading << /Sh0 5 0 R >> >>"
              b" /Contents 4 0 R >>",
              b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
              shading or b"<< >>"]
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
    fn2 = b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Length 19 >>\nstream\n{2 copy mul 3 1 roll}\nendstream"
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
        ("2 axial", b"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 100] /Extend [true true] /Function %s >>" % fn),
        ("3 radial", b"<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [30 30 5 50 50 70] /Extend [true true] /Function %s >>" % fn),
        ("4 free triangles", stream(b"/ShadingType 4 /BitsPerFlag 8 " + mesh, bytes(free))),
        ("5 lattice", stream(b"/ShadingType 5 /VerticesPerRow 16 " + mesh, bytes(lattice))),
        ("6 coons", stream(b"/ShadingType 6 /BitsPerFlag 8 " + mesh, bytes(patch))),
        ("7 tensor", stream(b"/ShadingType 7 /BitsPerFlag 8 " + mesh, bytes(tensor))),
    ], fn2


def timed(cmd, runs=3):
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        best = min(best, time.perf_counter() - t)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--side", type=int, default=2000)
    args = ap.parse_args()
    dpi = str(args.side * 72 // 100)
    with tempfile.TemporaryDirectory() as tmp:
        exe = os.path.join(tmp, "shading_bench")
        cmd = ["g++", "-std=c++2b", "-O2", "-ffp-contract=off", "-I", os.path.join(ROOT, "src"),
               os.path.join(ROOT, "bench/shading_bench.cpp")]
        cmd += [os.path.join(args.build, "libquorvel_%s.a" % lib) for lib in LIBS]
        cmd += ["-licuuc", "-lz", "-lfmt", "-lpthread", "-o", exe]
        subprocess.run(cmd, check=True)
        items, fn2 = shadings()
        files = []
        for name, body in items:
            path = os.path.join(tmp, name.split()[0] + ".pdf")
            text = pdf(body)
            if name.startswith("1 "):
                text = text.replace(b"trailer", b"6 0 obj\n" + fn2 + b"\nendobj\ntrailer", 1)
                text = fix_xref(text)
            with open(path, "wb") as f:
                f.write(text)
            files.append(path)
        empty = os.path.join(tmp, "empty.pdf")
        with open(empty, "wb") as f:
            f.write(pdf(None))
        out = subprocess.run([exe, str(args.side)] + files, check=True, capture_output=True, text=True).stdout
        ours = {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}
        tools = {}
        if shutil.which("pdftoppm"):
            tools["pdftoppm"] = lambda p: ["pdftoppm", "-r", dpi, "-singlefile", p, os.path.join(tmp, "out")]
        if shutil.which("mutool"):
            tools["mutool"] = lambda p: ["mutool", "draw", "-q", "-r", dpi, "-o", os.path.join(tmp, "out.png"), p]
        base = {t: timed(c(empty)) for t, c in tools.items()}
        print("%-18s %10s %10s %10s %8s" % ("shading", "ours s", "pdftoppm", "mutool", "best/ours"))
        for (name, _), path in zip(items, files):
            times = {t: max(timed(c(path)) - base[t], 1e-6) for t, c in tools.items()}
            best = min(times.values()) if times else 0.0
            mine = ours[path]
            print("%-18s %10.4f %10.4f %10.4f %8.2f" % (name, mine, times.get("pdftoppm", 0), times.get("mutool", 0),
                                                      best / mine if mine else 0.0))


def fix_xref(text):
    """Rebuilds the cross-reference table after an object was spliced in."""
    import re
    head = text[:text.index(b"xref\n")]
    offsets = {int(m.group(1)): m.start() for m in re.finditer(rb"(?m)^(\d+) 0 obj", head)}
    extra = text[text.index(b"6 0 obj"):text.index(b"trailer")]
    head += extra
    offsets[6] = len(head) - len(extra)
    n = max(offsets) + 1
    out = head + b"xref\n0 %d\n0000000000 65535 f \n" % n
    out += b"".join(b"%010d 00000 n \n" % offsets[i] for i in range(1, n))
    return out + b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (n, len(head))


if __name__ == "__main__":
    sys.exit(main())
