#!/usr/bin/env python3
"""A page with one form widget, at 150 dpi, beside PyMuPDF and pypdfium2.

Fixtures made here: a US-letter page with a few lines of Helvetica text and
one widget drawn from its /AP /N appearance stream:
  text-field        a text field: background, border, one line of Helvetica
  text-field-group  the same appearance as a transparency group
  text-field-isolated  the same as an isolated transparency group
  checkbox          a checkbox in its /Yes state: border and a ZapfDingbats check
and, for scale, the same page without its widget (no-widget).

Every tool runs in a fresh process per page and round: import, read the
file, open the document and render the page once (warm-up), all before the
clock; then N timed renders of page 0 of that open document, annotations
drawn (pypdfium2 with its form environment, so that it draws widgets).
Rounds alternate the tools; per page, the median of the rounds' paired
ratios of our best time to PyMuPDF's. Target: each widget page at most
1.5x PyMuPDF. Usage:
    python3 bench/widget_bench.py [--build DIR] [--before DIR] [--runs N] [--rounds N] [--only NAME,...] [--smoke]
"""

import argparse
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import timing  # noqa: E402

DPI = 150
TARGET = 1.5

CHILD = r"""
import json, sys, time
tool, path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
data = open(path, "rb").read()
if tool in ("quorvel", "before"):
    import quorvel
    doc = quorvel.Document(data=data)
    def render():
        doc[0].render(scale=%(dpi)d / 72, format="ppm")
elif tool == "PyMuPDF":
    import pymupdf
    pymupdf.TOOLS.mupdf_display_errors(False)
    doc = pymupdf.open(stream=data, filetype="pdf")
    def render():
        doc[0].get_pixmap(dpi=%(dpi)d, annots=True)
else:
    import pypdfium2 as pdfium
    doc = pdfium.PdfDocument(data)
    doc.init_forms()
    def render():
        doc[0].render(scale=%(dpi)d / 72, may_draw_forms=True)
render()
times = []
for _ in range(runs):
    t = time.perf_counter()
    render()
    times.append(time.perf_counter() - t)
print(json.dumps({"times": times}))
""" % {"dpi": DPI}


def stream(dict_entries, content):
    return b"<< %s /Length %d >>\nstream\n" % (dict_entries, len(content)) + content + b"\nendstream"


PAGE_TEXT = (
    b"BT /F1 18 Tf 72 720 Td (Application for membership) Tj ET\n"
    b"BT /F1 11 Tf 72 690 Td 14 TL (Please fill in your name below and tick the box to agree to the terms.) Tj"
    b" T* (The form is read by the office within five working days.) Tj ET\n"
    b"BT /F1 11 Tf 72 640 Td (Name:) Tj ET\n"
)

# A text field's appearance as form fillers write it: background, a
# one-point border, the value in Helvetica inside a marked-content span.
TEXT_FIELD_AP = (
    b"/Tx BMC q 0.93 0.95 1 rg 0 0 216 22 re f 0 0 0.5 RG 1 w 0.5 0.5 215 21 re S"
    b" 1 1 214 20 re W n BT 0 g /Helv 12 Tf 4 6 Td (Jane Q. Applicant) Tj ET Q EMC"
)
CHECK_ON_AP = (
    b"q 1 1 1 rg 0 0 14 14 re f 0 G 1 w 0.5 0.5 13 13 re S Q"
    b" q 0 g BT /ZaDb 11 Tf 2.3 2.9 Td (4) Tj ET Q"
)
CHECK_OFF_AP = b"q 1 1 1 rg 0 0 14 14 re f 0 G 1 w 0.5 0.5 13 13 re S Q"


def widget_pdf(kind):
    """The page and, unless kind is 'no-widget', its one widget."""
    helv = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    zadb = b"<< /Type /Font /Subtype /Type1 /BaseFont /ZapfDingbats >>"
    # 1 catalog, 2 pages, 3 page, 4 content, 5 Helvetica, 6 ZapfDingbats,
    # 7 widget, 8.. appearance streams.
    bodies = [None, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", None, stream(b"", PAGE_TEXT), helv, zadb]
    dr = b"/DR << /Font << /Helv 5 0 R /ZaDb 6 0 R >> >>"
    res = b"/Resources << /Font << /Helv 5 0 R /ZaDb 6 0 R >> >>"
    annots = b""
    fields = b""
    if kind.startswith("text-field"):
        group = {
            "text-field": b"",
            "text-field-group": b" /Group << /S /Transparency /CS /DeviceRGB >>",
            "text-field-isolated": b" /Group << /S /Transparency /CS /DeviceRGB /I true >>",
        }[kind]
        bodies.append(
            b"<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Jane Q. Applicant) /F 4"
            b" /Rect [110 632 326 654] /P 3 0 R /DA (/Helv 12 Tf 0 g) /AP << /N 8 0 R >> >>"
        )
        bodies.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 216 22] " + res + group, TEXT_FIELD_AP))
        annots, fields = b" /Annots [7 0 R]", b"[7 0 R]"
    elif kind == "checkbox":
        bodies.append(
            b"<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Yes /AS /Yes /F 4"
            b" /Rect [72 600 86 614] /P 3 0 R /DA (/ZaDb 0 Tf 0 g) /MK << /CA (4) >>"
            b" /AP << /N << /Yes 8 0 R /Off 9 0 R >> >> >>"
        )
        bodies.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 14 14] " + res, CHECK_ON_AP))
        bodies.append(stream(b"/Type /XObject /Subtype /Form /BBox [0 0 14 14] ", CHECK_OFF_AP))
        annots, fields = b" /Annots [7 0 R]", b"[7 0 R]"
    form = b" /AcroForm << /Fields %s %s /DA (/Helv 0 Tf 0 g) >>" % (fields or b"[]", dr)
    bodies[0] = b"<< /Type /Catalog /Pages 2 0 R" + form + b" >>"
    bodies[2] = (
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>"
        b" /Contents 4 0 R" + annots + b" >>"
    )
    return timing.build_pdf(bodies)


KINDS = ["text-field", "text-field-group", "text-field-isolated", "checkbox", "no-widget"]
TARGETS = KINDS[:-1]


def fixtures(tmp):
    pdfs = {}
    for kind in KINDS:
        path = os.path.join(tmp, f"{kind}.pdf")
        with open(path, "wb") as f:
            f.write(widget_pdf(kind))
        pdfs[kind] = path
    return pdfs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--only", default="")
    ap.add_argument("--before", default="", help="another build to time beside ours, as 'before'")
    ap.add_argument("--tools", default="quorvel,PyMuPDF,pypdfium2")
    ap.add_argument("--write", default="", help="write the fixtures into this folder and stop")
    ap.add_argument("--smoke", action="store_true", help="one round of one render of the text-field page")
    args = ap.parse_args()
    if args.write:
        os.makedirs(args.write, exist_ok=True)
        for kind, path in fixtures(args.write).items():
            print(path)
        return
    timing.smoke_note(args.smoke)
    if args.smoke:
        args.runs, args.rounds, args.only = 1, 1, "text-field"
    tools = args.tools.split(",") + (["before"] if args.before else [])
    print(f"{args.rounds} round(s) of {args.runs} renders per tool and page, {DPI} dpi")
    print(timing.RATIO_NOTE)
    with tempfile.TemporaryDirectory() as tmp:
        pdfs = fixtures(tmp)
        print(f"{'page':20} " + " ".join(f"{t + ' best/median ms':>26}" for t in tools) + "  ratios to PyMuPDF")
        for name, path in pdfs.items():
            if args.only and not any(o == name for o in args.only.split(",")):
                continue
            results = timing.fresh_rounds(CHILD, tools, path, args.runs, args.rounds, args.build, args.before)
            best = {t: [min(x["times"]) if x else None for x in results[t]] for t in tools}
            cells = []
            for t in tools:
                times = sorted(s for x in results[t] if x for s in x["times"])
                if not times:
                    cells.append(f"{'failed':>26}")
                    continue
                cells.append(f"{times[0] * 1000:>16.2f}/{timing.median(times) * 1000:<9.2f}")
            ratios = ""
            if "PyMuPDF" in tools:
                ratios = "  " + " ".join(
                    f"{t} {timing.ratio_text(timing.paired(best[t], best['PyMuPDF']))}"
                    for t in tools
                    if t != "PyMuPDF"
                )
            print(f"{name:20} " + " ".join(cells) + ratios)
            if name in TARGETS and "quorvel" in tools and "PyMuPDF" in tools:
                m = timing.median(timing.paired(best["quorvel"], best["PyMuPDF"]))
                line = timing.target(
                    f"{name} at most {TARGET}x PyMuPDF (median {m or 0:.2f}x)",
                    m is not None and m <= TARGET,
                    args.smoke,
                )
                if line:
                    print(line)


if __name__ == "__main__":
    main()
