"""Parallel page work: a generated 100-page file, every page's content
decoded and parsed, on all processors against one worker.

Runs the driver `make build` builds.
Usage: python3 bench/parallel_bench.py [--build DIR] [--smoke]
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile
import zlib

import driver
import timing


def pages(count: int = 100) -> bytes:
    content = zlib.compress(b"".join(b"%d %d m %d %d l S 0.5 g 1 0 0 1 3 4 cm\n" % (i, i, i + 7, i + 9)
                                     for i in range(40_000)))
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(count)), count)]
    for i in range(count):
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
    driver.add_arguments(ap)
    args = ap.parse_args()
    exe = driver.path(args.build, "parallel_bench")
    timing.smoke_note(args.smoke)
    with tempfile.TemporaryDirectory() as tmp:
        pdf = pathlib.Path(tmp) / "pages.pdf"
        pdf.write_bytes(pages(4 if args.smoke else 100))
        return subprocess.run([exe, str(pdf)]).returncode


if __name__ == "__main__":
    sys.exit(main())
