#!/usr/bin/env python3
"""Makes CCITT fixtures with libtiff's encoder (tiffcp): a bi-level test
image, its pixels (one byte per pixel, 1 = black) and each coding's strip."""
import random
import struct
import subprocess
import sys
import tempfile
import os

W, H = 333, 120


def image():
    rnd = random.Random(5)
    px = [[0] * W for _ in range(H)]
    for _ in range(40):
        x0, y0 = rnd.randrange(W), rnd.randrange(H)
        w, h = rnd.randrange(1, 120), rnd.randrange(1, 40)
        for y in range(y0, min(H, y0 + h)):
            for x in range(x0, min(W, x0 + w)):
                px[y][x] ^= 1
    for y in range(H):  # some noise and a long black run past 64
        for x in range(W):
            if rnd.random() < 0.01:
                px[y][x] ^= 1
    for x in range(W):
        px[7][x] = 1
    return px


def write_tiff(path, px):
    stride = (W + 7) // 8
    data = bytearray()
    for row in px:
        b = bytearray(stride)
        for x, v in enumerate(row):
            if v:
                b[x // 8] |= 0x80 >> (x % 8)
        data += b
    entries = [(256, 3, W), (257, 3, H), (258, 3, 1), (259, 3, 1), (262, 3, 0),
               (273, 4, 8), (277, 3, 1), (278, 3, H), (279, 4, len(data))]
    ifd_off = 8 + len(data)
    out = bytearray(b"II*\0" + struct.pack("<I", ifd_off)) + data
    out += struct.pack("<H", len(entries))
    for tag, typ, val in entries:
        if typ == 3:
            out += struct.pack("<HHIHH", tag, typ, 1, val, 0)
        else:
            out += struct.pack("<HHII", tag, typ, 1, val)
    out += struct.pack("<I", 0)
    open(path, "wb").write(out)


def strip(path):
    d = open(path, "rb").read()
    assert d[:2] == b"II"
    off = struct.unpack_from("<I", d, 4)[0]
    n = struct.unpack_from("<H", d, off)[0]
    tags = {}
    for i in range(n):
        tag, typ, cnt, val = struct.unpack_from("<HHII", d, off + 2 + 12 * i)
        if typ == 3:
            val &= 0xFFFF
        tags[tag] = val
    assert tags.get(266, 1) == 1
    return d[tags[273]:tags[273] + tags[279]]


def main(outdir):
    px = image()
    open(os.path.join(outdir, "image.bin"), "wb").write(bytes(v for row in px for v in row))
    with tempfile.TemporaryDirectory() as t:
        src = os.path.join(t, "in.tif")
        write_tiff(src, px)
        for name, c in [("g4", "g4"), ("g3_1d", "g3:1d"), ("g3_2d", "g3:2d"), ("g3_1d_fill", "g3:1d:fill")]:
            dst = os.path.join(t, name + ".tif")
            subprocess.run(["tiffcp", "-c", c, "-r", str(H), src, dst], check=True)
            open(os.path.join(outdir, name + ".fax"), "wb").write(strip(dst))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
