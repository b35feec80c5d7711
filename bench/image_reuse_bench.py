#!/usr/bin/env python3
"""Image reuse benchmark: one page that draws a 2 x 2 image 40 times, its
/SMask a 34,862 x 4,332 one-bit Flate stream (19 MB of samples in 18 KB,
too large to decode), and the same page with an 8,000 x 8,000 mask (within
the limits), each rendered at 150 dpi and its images extracted, beside PyMuPDF rendering the
same page and extracting the page's image (listed once, as stored). Both sides warm, in N
interleaved rounds; per tool the best round and the median paired ratio.

Usage: PYTHONPATH=build/pkg python3 bench/image_reuse_bench.py [--runs N] [--smoke]
(--build DIR is accepted as make bench passes it to every benchmark.)
Targets: render and extraction of the first page at most 100 ms each.
"""
import argparse
import zlib

import pymupdf

import quorvel
import timing

WIDTH, HEIGHT = 34862, 4332
PLACEMENTS = 40


def stream(entries, data):
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


def mask_page(width=WIDTH, height=HEIGHT):
    mask = zlib.compress(bytes((width + 7) // 8 * height), 9)
    content = b"".join(b"q 10 0 0 10 %d %d cm /Im Do Q\n" % (20 + (i % 8) * 70, 50 + (i // 8) * 120)
                       for i in range(PLACEMENTS))
    return timing.build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        b"/Resources << /XObject << /Im 5 0 R >> >> >>",
        stream(b"", content),
        stream(b"/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
               b"/SMask 6 0 R", bytes([255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0])),
        stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceGray /BitsPerComponent 1 "
               b"/Filter /FlateDecode" % (width, height), mask),
    ])


def run(data, runs, judged, smoke):
    ours = quorvel.Document(data=data)[0]
    theirs = pymupdf.open(stream=data, filetype="pdf")
    page = theirs[0]

    # PyMuPDF lists each image object once and hands its stored form back.
    def mupdf_images():
        for xref, *_ in page.get_images(full=True):
            theirs.extract_image(xref)

    fns = {
        "quorvel render": lambda: ours.render(150 / 72, format="ppm"),
        "PyMuPDF render": lambda: page.get_pixmap(dpi=150),
        "quorvel extract_images": ours.extract_images,
        "PyMuPDF images": mupdf_images,
    }
    got = timing.in_process(fns, runs)
    for name in fns:
        print("%-24s best %8.1f ms" % (name, min(got.of(name)) * 1000))
    for what, a, b in (("render", "quorvel render", "PyMuPDF render"),
                       ("images", "quorvel extract_images", "PyMuPDF images")):
        print("%-8s quorvel / PyMuPDF %s" % (what, timing.ratio_text(timing.paired(got.of(a), got.of(b)))))
    if judged:
        for name in ("quorvel render", "quorvel extract_images"):
            best = min(got.of(name)) * 1000
            print(timing.target("%s <= 100 ms: %.1f ms" % (name, best), best <= 100, smoke))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--build", help="unused: no driver of its own")
    ap.add_argument("--smoke", action="store_true", help="one round of the first page")
    args = ap.parse_args()
    timing.smoke_note(args.smoke)
    print("mask of %d x %d, too large to decode:" % (WIDTH, HEIGHT))
    run(mask_page(), 1 if args.smoke else args.runs, True, args.smoke)
    if args.smoke:
        return
    print("mask of 8000 x 8000:")
    run(mask_page(8000, 8000), args.runs, False, False)


if __name__ == "__main__":
    main()
