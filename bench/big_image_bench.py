#!/usr/bin/env python3
"""Big images drawn small and full-page, at 150 dpi, beside PyMuPDF.

Fixtures made here: a 5,000 x 5,000 CMYK DCT image of one colour, a
2,550 x 3,300 JPEG 2000 page image (RGB, lossy, text-like strokes), the
same page blank (no target: each tool's floor for a page image of that
size and kind on this machine), the same strokes as a lossless greyscale
JPEG 2000 page (the reversible 5-3 filter, every bit-plane coded: no target,
a figure beside the lossy one), and a
4,000 x 4,000 one-bit JBIG2 image (an MMR generic region) when Pillow's
libtiff can write Group 4, also with a colour key (/Mask) that keys no
value and one that keys out the white. Each sits on a Letter page drawn into a small box
(100 x 100 pt) and over the whole page. Beside them, Letter pages painted
whole by `sh` of a function-based shading (type 1) in DeviceCMYK, as the
colour-managed print pages have them: a sampled function of two inputs and
four values, four sampled functions of one value each, a PostScript
calculator, and exponential functions stitched (`shading-*` rows).

Every tool (ours, PyMuPDF and pypdfium2) runs in a fresh process per page: import, read the file, one
warm-up render, then N timed renders; printed: the best time (warm, best of
N) and the median, and the process's peak resident size (VmHWM).
Rounds alternate the tools; per page, the median of the rounds' paired
ratios of our best time to PyMuPDF's and to pypdfium2's. Targets: the 25-megapixel DCT page
drawn small at most 400 ms and 120 MiB peak, the JPEG 2000 page image at
most 400 ms. Usage:
    python3 bench/big_image_bench.py [--build DIR] [--before DIR] [--runs N] [--rounds N] [--only NAME,...] [--smoke]
"""

import argparse
import io
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import timing  # noqa: E402

DPI = 150

CHILD = r"""
import json, sys, time
tool, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(path, "rb").read()
if tool in ("quorvel", "before"):
    import quorvel
    def render():
        doc = quorvel.Document(data=data)
        doc[0].render(scale=%(dpi)d / 72, format="ppm")
elif tool == "pypdfium2":
    import pypdfium2
    def render():
        doc = pypdfium2.PdfDocument(data)
        doc[0].render(scale=%(dpi)d / 72)
else:
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    def render():
        doc = pymupdf.open(stream=data, filetype="pdf")
        doc[0].get_pixmap(dpi=%(dpi)d)
render()
times = []
for _ in range(runs):
    t = time.perf_counter()
    render()
    times.append(time.perf_counter() - t)
# VmHWM starts afresh at exec; ru_maxrss would keep the parent's peak.
peak = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
print(json.dumps({"times": times, "peak_kib": peak}))
""" % {"dpi": DPI}


def page_pdf(image_dict, image_data, box):
    """A Letter page drawing one image XObject through `box` (a cm matrix)."""
    content = b"q %s cm /I Do Q" % box
    image = image_dict + b" /Length %d >>\nstream\n" % len(image_data) + image_data + b"\nendstream"
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /I 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        image,
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    return timing.build_pdf(bodies)


def strokes(img, draw, w, h, ink):
    """Rows of word-like bars, as a scanned page of text looks."""
    import random

    rnd = random.Random(7)
    y = h // 12
    while y < h - h // 12:
        x = w // 10
        while x < w - w // 10:
            n = rnd.randint(3, 9) * (w // 300)
            draw.rectangle([x, y, x + n, y + h // 130], fill=ink)
            x += n + w // 150
        y += h // 60


def fixtures(tmp):
    from PIL import Image, ImageDraw

    out = {}
    cmyk = io.BytesIO()
    Image.new("CMYK", (5000, 5000), (20, 150, 60, 40)).save(cmyk, "JPEG", quality=75)
    out["dct-cmyk-25mp"] = (
        b"<< /Type /XObject /Subtype /Image /Width 5000 /Height 5000 /ColorSpace /DeviceCMYK"
        b" /BitsPerComponent 8 /Filter /DCTDecode",
        cmyk.getvalue(),
    )
    # The same headers with the scan cut short: 25 megapixels from a few
    # hundred bytes.
    out["dct-cmyk-25mp-cut"] = (out["dct-cmyk-25mp"][0], cmyk.getvalue()[:734])

    page = Image.new("RGB", (2550, 3300), (250, 248, 240))
    strokes(page, ImageDraw.Draw(page), 2550, 3300, (30, 30, 60))
    jp2 = io.BytesIO()
    page.save(jp2, "JPEG2000", quality_mode="rates", quality_layers=[40], irreversible=True)
    out["jpx-page"] = (
        b"<< /Type /XObject /Subtype /Image /Width 2550 /Height 3300 /BitsPerComponent 8 /Filter /JPXDecode",
        jp2.getvalue(),
    )

    # The same page without its strokes, encoded alike: what each tool spends on a page image of
    # this size and kind before there is anything to decode, the floor on this machine.
    blank = io.BytesIO()
    Image.new("RGB", (2550, 3300), (250, 248, 240)).save(
        blank, "JPEG2000", quality_mode="rates", quality_layers=[40], irreversible=True
    )
    out["jpx-blank"] = (out["jpx-page"][0], blank.getvalue())

    grey = Image.new("L", (2550, 3300), 250)
    strokes(grey, ImageDraw.Draw(grey), 2550, 3300, 30)
    lossless = io.BytesIO()
    grey.save(lossless, "JPEG2000")
    out["jpx-lossless-grey"] = (
        b"<< /Type /XObject /Subtype /Image /Width 2550 /Height 3300 /ColorSpace /DeviceGray"
        b" /BitsPerComponent 8 /Filter /JPXDecode",
        lossless.getvalue(),
    )

    mmr = g4_strip(4000, 4000)
    if mmr is not None:
        out["jbig2-16mp"] = (
            b"<< /Type /XObject /Subtype /Image /Width 4000 /Height 4000 /ColorSpace /DeviceGray"
            b" /BitsPerComponent 1 /Decode [1 0] /Filter /JBIG2Decode",
            jbig2_mmr(4000, 4000, mmr),
        )
        # With a colour key over its raw samples: one that keys no value (as
        # some writers put on every image), and one that keys out the white.
        for key, mask in (("none", b"[255 255]"), ("white", b"[0 0]")):
            out[f"jbig2-16mp-key-{key}"] = (out["jbig2-16mp"][0] + b" /Mask " + mask, out["jbig2-16mp"][1])
    pdfs = shading_pages(tmp)
    for name, (d, data) in out.items():
        for where, box in (("small", b"100 0 0 100 50 600"), ("page", b"612 0 0 792 0 0")):
            path = os.path.join(tmp, f"{name}-{where}.pdf")
            with open(path, "wb") as f:
                f.write(page_pdf(d, data, box))
            pdfs[f"{name}-{where}"] = (path, len(data))
    return pdfs


def shading_pages(tmp):
    """Letter pages painted by one type 1 shading over DeviceCMYK."""

    def sampled(size, outputs, seed):
        data = bytes((x * 7 + y * 13 + (seed + c) * 61 + (x * y) % 17) & 255
                     for y in range(size[1]) for x in range(size[0]) for c in range(outputs))
        return (b"<< /FunctionType 0 /Domain [0 1 0 1] /Range [%s] /Size [%d %d] /BitsPerSample 8 /Length %d >>\n"
                b"stream\n" % (b" ".join([b"0 1"] * outputs), size[0], size[1], len(data)) + data + b"\nendstream")

    calc = b"{2 copy mul 3 1 roll 2 copy add 2 div 4 1 roll exch}"
    exponential = b"<< /FunctionType 2 /Domain [0 1] /C0 [%s] /C1 [%s] /N %s >>"
    functions = {
        "sampled": [sampled((32, 32), 4, 0)],
        "sampled4": [sampled(s, 1, i) for i, s in enumerate(((32, 32), (16, 8), (5, 40), (32, 32)))],
        "calc": [b"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1] /Length %d >>\nstream\n%s\nendstream"
                 % (len(calc), calc)],
        "stitched": [b"<< /FunctionType 3 /Domain [0 1] /Bounds [0.3 0.7] /Encode [0 1 0 1 1 0] /Functions [%s] >>"
                     % b" ".join([exponential % (b"0 0 0 0", b"1 0.5 0 0.2", b"1"),
                                  exponential % (b"1 0.5 0 0.2", b"0 1 1 0", b"2.2"),
                                  exponential % (b"0 1 1 0", b"0.3 0 0.6 0.9", b"1")])],
    }
    pdfs = {}
    for name, fns in functions.items():
        refs = b" ".join(b"%d 0 R" % (6 + i) for i in range(len(fns)))
        content = b"/Sh0 sh"
        bodies = [
            b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Shading << /Sh0 5 0 R >> >>"
            b" /Contents 4 0 R >>",
            b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
            b"<< /ShadingType 1 /ColorSpace /DeviceCMYK /Domain [0 1 0 1] /Matrix [612 0 0 792 0 0]"
            b" /Function [%s] >>" % refs,
        ] + fns
        path = os.path.join(tmp, f"shading-{name}.pdf")
        with open(path, "wb") as f:
            f.write(timing.build_pdf(bodies))
        pdfs[f"shading-cmyk-{name}"] = (path, sum(len(b) for b in fns))
    return pdfs


def g4_strip(w, h):
    """The Group 4 (T.6) data of a one-bit page of text-like strokes, 1 = black."""
    from PIL import Image, ImageDraw, features

    if not features.check("libtiff"):
        return None
    img = Image.new("1", (w, h), 1)
    strokes(img, ImageDraw.Draw(img), w, h, 0)
    buf = io.BytesIO()
    img.save(buf, "TIFF", compression="group4", strip_size=1 << 30)
    t = Image.open(io.BytesIO(buf.getvalue()))
    offsets, counts = t.tag_v2.get(273), t.tag_v2.get(279)
    if not offsets or len(offsets) != 1:
        return None
    raw = buf.getvalue()
    # TIFF Group 4 puts white as 0 with PhotometricInterpretation 0 (white is zero).
    return raw[offsets[0] : offsets[0] + counts[0]], t.tag_v2.get(262, 0)


def jbig2_mmr(w, h, strip):
    """An embedded JBIG2 stream: page information, then one immediate lossless
    generic region holding the MMR data (T.88 7.4.8, 7.4.6)."""
    data, photometric = strip

    def segment(number, kind, page, body):
        return struct.pack(">IBBBI", number, kind, 0, page, len(body)) + body

    info = struct.pack(">IIIIBH", w, h, 0, 0, 0, 0)
    region = struct.pack(">IIIIB", w, h, 0, 0, 0) + bytes([1]) + data
    return segment(0, 48, 1, info) + segment(1, 38, 1, region)


# page -> (best ms, peak MiB or None) that our render must stay within.
TARGETS = {"dct-cmyk-25mp-small": (400, 120), "jpx-page-small": (400, None), "jpx-page-page": (400, None)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--only", default="")
    ap.add_argument("--before", default="", help="another build to time beside ours, as 'before'")
    ap.add_argument("--tools", default="quorvel,PyMuPDF,pypdfium2")
    ap.add_argument("--smoke", action="store_true", help="one round of one render of the small DCT page")
    args = ap.parse_args()
    timing.smoke_note(args.smoke)
    if args.smoke:
        args.runs, args.rounds, args.only = 1, 1, "dct-cmyk-25mp-small"
    tools = args.tools.split(",") + (["before"] if args.before else [])
    with tempfile.TemporaryDirectory() as tmp:
        pdfs = fixtures(tmp)
        print(f"{'page':24} {'bytes':>8} " + " ".join(f"{t + ' best/median ms':>26} {'peak MiB':>8}" for t in tools))
        for name, (path, size) in pdfs.items():
            if args.only and not any(o in name for o in args.only.split(",")):
                continue
            results = timing.fresh_rounds(CHILD, tools, path, args.runs, args.rounds, args.build, args.before)
            cells = []
            best = {t: [min(x["times"]) if x else None for x in results[t]] for t in tools}
            for t in tools:
                ok = [x for x in results[t] if x]
                if not ok:
                    cells.append(f"{'failed':>26} {'':>8}")
                    continue
                times = sorted(s for x in ok for s in x["times"])
                peak = max(x["peak_kib"] for x in ok) / 1024
                cells.append(f"{times[0] * 1000:>16.1f}/{timing.median(times) * 1000:<9.1f} {peak:>8.0f}")
            ratio = ""
            for peer in ("PyMuPDF", "pypdfium2"):
                if "quorvel" in tools and peer in tools:
                    ratio += f"  quorvel / {peer} " + timing.ratio_text(timing.paired(best["quorvel"], best[peer]))
            print(f"{name:24} {size:>8} " + " ".join(cells) + ratio)
            ours = [x for x in results.get("quorvel", []) if x]
            if ours and name in TARGETS:
                ms, mib = TARGETS[name]
                t_ms = min(min(x["times"]) for x in ours) * 1000
                peak = max(x["peak_kib"] for x in ours) / 1024
                met = t_ms <= ms and (mib is None or peak <= mib)
                text = f"{name} at most {ms} ms" + (f" and {mib} MiB" if mib else "") + f": {t_ms:.0f} ms, {peak:.0f} MiB"
                line = timing.target(text, met, args.smoke)
                if line:
                    print(line)


if __name__ == "__main__":
    main()
