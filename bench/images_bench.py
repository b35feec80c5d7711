#!/usr/bin/env python3
"""Image benchmark: every image XObject of ../shared/corpus, and every JPEG
2000 file of its jpeg2000 folder wrapped in a one-image PDF, decoded and
drawn at its own size, half and double, beside PyMuPDF decoding the same
image to a pixmap (converted to RGB when it is not) and scaling it to half
and double size. Both sides after a warm-up image, each file already
loaded, in N interleaved rounds; per round the totals over the images both
sides decode in every round, and the ratio of each round's totals.

Needs PyMuPDF and the driver built by `make build`. Usage:
    python3 bench/images_bench.py [--build DIR] [--runs N] [--smoke]
Prints median seconds per stage for each side and the paired ratio PyMuPDF / ours (> 1 means ours is faster).
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

import pymupdf

import driver
import timing

CORPUS = os.path.join(driver.ROOT, "..", "shared", "corpus")
# Images whose double size would pass this many pixels are left out of both sides.
MAX_DOUBLE_PIXELS = 64 << 20


def wrap_jpx(tmp):
    """One-page PDFs around each JPEG 2000 file, sized by PyMuPDF's reading."""
    paths = []
    for path in sorted(glob.glob(os.path.join(CORPUS, "jpeg2000", "*.j*"))):
        try:
            pix = pymupdf.Pixmap(path)
        except Exception:
            continue
        with open(path, "rb") as f:
            data = f.read()
        image = b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /Filter /JPXDecode /Length %d >>\nstream\n%s\nendstream" % (
            pix.width, pix.height, len(data), data)
        bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << /I 4 0 R >> >> >>", image]
        out = timing.build_pdf(bodies)
        name = os.path.join(tmp, os.path.basename(path) + ".pdf")
        with open(name, "wb") as f:
            f.write(out)
        paths.append(name)
    return paths


def images(tmp, smoke=False):
    pymupdf.TOOLS.mupdf_display_errors(False)
    out = []
    pdfs = sorted(glob.glob(os.path.join(CORPUS, "**", "*.pdf"), recursive=True))
    # A smoke run takes a few files with small images and one JPEG 2000 file.
    pdfs = [p for p in pdfs if os.path.getsize(p) < 200000][:8] + wrap_jpx(tmp)[:1] if smoke else pdfs + wrap_jpx(tmp)
    for path in pdfs:
        try:
            doc = pymupdf.open(path)
        except Exception:
            continue
        if doc.needs_pass:
            continue
        for xref in range(1, doc.xref_length()):
            try:
                if doc.xref_get_key(xref, "Subtype") != ("name", "/Image"):
                    continue
                w = int(doc.xref_get_key(xref, "Width")[1])
                h = int(doc.xref_get_key(xref, "Height")[1])
            except Exception:
                continue
            if w <= 0 or h <= 0 or 4 * w * h > MAX_DOUBLE_PIXELS:
                continue
            out.append((os.path.abspath(path), xref))
    return out


def peer(items):
    """Per-image (decode, native, half, double) seconds, or None."""
    times = {}
    docs = {}
    if items:  # warm-up, as our driver does
        try:
            pymupdf.Pixmap(pymupdf.open(items[0][0]), items[0][1])
        except Exception:
            pass
    for path, xref in items:
        doc = docs.get(path) or docs.setdefault(path, pymupdf.open(path))
        try:
            t = time.perf_counter()
            pix = pymupdf.Pixmap(doc, xref)
            d = time.perf_counter() - t
            t = time.perf_counter()
            rgb = pymupdf.Pixmap(pymupdf.csRGB, pix) if pix.n - pix.alpha != 3 else pymupdf.Pixmap(pix)
            n = time.perf_counter() - t
            w, h = rgb.width, rgb.height
            t = time.perf_counter()
            pymupdf.Pixmap(rgb, max(1, w // 2), max(1, h // 2), None)
            half = time.perf_counter() - t
            t = time.perf_counter()
            pymupdf.Pixmap(rgb, 2 * w, 2 * h, None)
            double = time.perf_counter() - t
            times[(path, xref)] = (d, n, half, double)
        except Exception:
            times[(path, xref)] = None
    return times


def ours(exe, items):
    text = "".join("%s %d\n" % it for it in items)
    out = subprocess.run([exe, "1"], input=text, check=True, capture_output=True, text=True).stdout
    times = {}
    for line in out.splitlines():
        parts = line.split()
        key = (parts[0], int(parts[1]))
        times[key] = None if parts[2] == "fail" else tuple(float(x) for x in parts[2:6])
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    driver.add_arguments(ap)
    args = ap.parse_args()
    if args.smoke:
        args.runs = 1
    exe = driver.path(args.build, "images_bench")
    if not os.path.isdir(CORPUS):
        print("corpus not found at", CORPUS)
        return 0
    timing.smoke_note(args.smoke)
    with tempfile.TemporaryDirectory() as tmp:
        items = images(tmp, args.smoke)
        mine, theirs = [], []
        for _, side in timing.order(args.runs, ("ours", "peer")):
            if side == "ours":
                mine.append(ours(exe, items))
            else:
                theirs.append(peer(items))
        jpx = set(k for k in items if k[0].startswith(tmp))
    both = [k for k in items if all(r.get(k) for r in mine + theirs)]
    only_peer = sum(1 for k in items if all(r.get(k) for r in theirs) and not all(r.get(k) for r in mine))
    only_ours = sum(1 for k in items if all(r.get(k) for r in mine) and not all(r.get(k) for r in theirs))
    print("%d images (%d decoded by both in every round; %d by PyMuPDF only, %d by quorvel only), %d rounds" %
          (len(items), len(both), only_peer, only_ours, args.runs))
    print(timing.RATIO_NOTE)
    print("%-22s %10s %10s  %s" % ("stage", "quorvel s", "PyMuPDF s", "PyMuPDF / quorvel"))

    def row(name, keys, stages):
        m = [sum(r[k][i] for k in keys for i in stages) for r in mine]
        t = [sum(r[k][i] for k in keys for i in stages) for r in theirs]
        print("%-22s %10.4f %10.4f  %s" % (name, timing.median(m), timing.median(t),
                                           timing.ratio_text(timing.paired(t, m))))

    for i, name in enumerate(["decode", "native (RGB)", "half", "double"]):
        row(name, both, [i])
    row("total", both, range(4))
    row("of which JPEG 2000", [k for k in both if k in jpx], range(4))
    row("all but JPEG 2000", [k for k in both if k not in jpx], range(4))
    return 0


if __name__ == "__main__":
    sys.exit(main())
