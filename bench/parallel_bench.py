"""Parallel page work: a generated 100-page file, every page's content
decoded and parsed, on all processors against one worker.

Compiles bench/parallel_bench.cpp against the build tree's core library.
Usage: python3 bench/parallel_bench.py [--build DIR]
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[1]


def hundred_pages() -> bytes:
    content = zlib.compress(b"".join(b"%d %d m %d %d l S 0.5 g 1 0 0 1 3 4 cm\n" % (i, i, i + 7, i + 9)
                                     for i in range(40_000)))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count 100 >>" % b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(100))]
    for i in range(100):
        objs.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (4 + 2 * i))
        objs.append(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream")
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for n, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=str(ROOT / "build"))
    args = ap.parse_args()
    lib = pathlib.Path(args.build) / "libquorvel_core.a"
    if not lib.exists():
        print(f"no {lib}: build first")
        return 1
    with tempfile.TemporaryDirectory() as tmp:
        exe = pathlib.Path(tmp) / "parallel_bench"
        subprocess.run(["g++", "-std=c++2b", "-O2", "-I", str(ROOT / "src"), str(ROOT / "bench/parallel_bench.cpp"),
                        str(lib), "-licuuc", "-lz", "-lfmt", "-o", str(exe)], check=True)
        pdf = pathlib.Path(tmp) / "hundred.pdf"
        pdf.write_bytes(hundred_pages())
        return subprocess.run([str(exe), str(pdf)]).returncode


if __name__ == "__main__":
    sys.exit(main())
