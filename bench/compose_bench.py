"""Composition: 1,000 pages, each a heading, a ~250-word justified paragraph,
a JPEG and a PNG given as bytes, from Python values to the bytes of a file.

Rows: ours (write.Pdf | write.Page | ... , to_bytes); reportlab's canvas
drawing the same (lines broken greedily with its own metrics, justified by
word spacing); PyMuPDF pages (insert_text, insert_image, tobytes). Each tool
runs in its own process (peak RSS is that process's), timed after its
imports, the images and a one-page warm-up, up to the file's bytes; rounds
are interleaved and each ratio is paired within a round; a timing counts
only when its output passes qpdf --check. PyMuPDF, which takes minutes for
the 1,000 pages, makes a tenth of them, and its ratio is of seconds per
page (its time grows faster than its page count, so the short run favours it).

Usage: python3 bench/compose_bench.py [--build DIR] [--pages N] [--rounds N] [--smoke]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import driver
import timing

COMMON = r'''
import io, sys, time, resource
from PIL import Image
PAGES = int(sys.argv[2])
WORDS = ("The quick brown fox jumps over the lazy dog while seven wizards quietly hex a jovial bugler; "
         "amazingly few discotheques provide jukeboxes for the patrons. ") * 9
photo = Image.new("RGB", (320, 200))
photo.putdata([((x * 3) % 256, (y * 5) % 256, (x + y) % 256) for y in range(200) for x in range(320)])
jb, pb = io.BytesIO(), io.BytesIO()
photo.save(jb, "JPEG", quality=85)
photo.resize((160, 100)).save(pb, "PNG")
JPEG, PNG = jb.getvalue(), pb.getvalue()
RECT = (72.0, 300.0, 523.0, 740.0)

def greedy(width, measure):
    words, lines, line = WORDS.split(), [], []
    for w in words:
        if line and measure(" ".join(line + [w])) > width:
            lines.append(line)
            line = [w]
        else:
            line.append(w)
    lines.append(line)
    return lines
'''

# After a tool's make(pages) -> bytes: a one-page warm-up, then the timed run.
TIMED = r'''
make(1)
t = time.perf_counter()
data = make(PAGES)
secs = time.perf_counter() - t
open(sys.argv[1], "wb").write(data)
print(secs)
'''

OURS = COMMON + r'''
from quorvel._quorvel import write as w
def make(pages):
    pdf = w.Pdf()
    for i in range(pages):
        pdf = pdf | (w.Page("a4") | w.Text(f"Chapter {i + 1}", (72, 770), font=w.Standard14.HELVETICA_BOLD, size=20)
                     | w.Paragraph(WORDS, RECT, align="justify") | w.Image(JPEG, (72, 80), width=200)
                     | w.Image(PNG, (320, 80), width=200))
    return pdf.to_bytes()
''' + TIMED

REPORTLAB = COMMON + r'''
from reportlab.pdfgen import canvas
from reportlab.lib.utils import ImageReader
from reportlab.pdfbase.pdfmetrics import stringWidth
def make(pages):
    buf = io.BytesIO()
    c = canvas.Canvas(buf, pagesize=(595.28, 841.89))
    jpeg, png = ImageReader(io.BytesIO(JPEG)), ImageReader(io.BytesIO(PNG))
    for i in range(pages):
        c.setFont("Helvetica-Bold", 20)
        c.drawString(72, 770, f"Chapter {i + 1}")
        lines = greedy(RECT[2] - RECT[0], lambda s: stringWidth(s, "Helvetica", 11))
        for k, line in enumerate(lines):
            txt = c.beginText(RECT[0], RECT[3] - 11 - 13.2 * k)
            txt.setFont("Helvetica", 11)
            s = " ".join(line)
            if k < len(lines) - 1 and len(line) > 1:
                txt.setWordSpace((RECT[2] - RECT[0] - stringWidth(s, "Helvetica", 11)) / (len(line) - 1))
            txt.textOut(s)
            c.drawText(txt)
        c.drawImage(jpeg, 72, 80, 200, 125)
        c.drawImage(png, 320, 80, 200, 125)
        c.showPage()
    c.save()
    return buf.getvalue()
''' + TIMED

PYMUPDF = COMMON + r'''
import pymupdf
def make(pages):
    doc = pymupdf.open()
    font = pymupdf.Font("helv")
    for i in range(pages):
        page = doc.new_page(width=595.28, height=841.89)
        page.insert_text((72, 841.89 - 770), f"Chapter {i + 1}", fontname="hebo", fontsize=20)
        lines = greedy(RECT[2] - RECT[0], lambda s: font.text_length(s, fontsize=11))
        page.insert_text((RECT[0], 841.89 - RECT[3] + 11), [" ".join(l) for l in lines], fontname="helv", fontsize=11,
                         lineheight=1.2)
        page.insert_image(pymupdf.Rect(72, 841.89 - 205, 272, 841.89 - 80), stream=JPEG)
        page.insert_image(pymupdf.Rect(320, 841.89 - 205, 520, 841.89 - 80), stream=PNG)
    return doc.tobytes(garbage=0, deflate=True)
''' + TIMED


# PyMuPDF makes 1 / SLOW_SHARE of the pages.
SLOW_SHARE = 10


def qpdf_ok(path):
    r = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    return r.returncode == 0 and "WARNING" not in r.stdout + r.stderr


def main() -> int:
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--pages", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    if args.smoke:
        args.pages, args.rounds = 5, 1
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(args.build, "pkg") + os.pathsep + env.get("PYTHONPATH", "")
    timing.smoke_note(args.smoke)
    print(f"{timing.load()}; {args.pages} pages")
    tools = {"quorvel": OURS, "reportlab canvas": REPORTLAB, "PyMuPDF": PYMUPDF}
    pages = {name: args.pages for name in tools}
    pages["PyMuPDF"] = max(1, args.pages // SLOW_SHARE)
    print(f"PyMuPDF: {pages['PyMuPDF']} pages")
    secs, peak, size = timing.Rounds(tools), {}, {}
    with tempfile.TemporaryDirectory() as tmp:
        for _, name in timing.order(args.rounds, tools):
            out = os.path.join(tmp, name.replace(" ", "_") + ".pdf")
            r, _ = timing.timed_python(tools[name], [out, str(pages[name])], env)
            ok = r is not None and qpdf_ok(out)
            secs.add(name, r[0] / pages[name] * args.pages if ok else None)
            if ok:
                peak[name] = max(peak.get(name, 0.0), r[1])
                size[name] = os.path.getsize(out)
    print(timing.RATIO_NOTE)
    print(f"seconds for {args.pages} pages (PyMuPDF's scaled from its {pages['PyMuPDF']}, its MiB out for those)")
    print(f"{'tool':<20}{'seconds':>10}  {'ours faster':<22}{'MiB out':>8}{'peak RSS MiB':>14}")
    for name in tools:
        if not secs.ok(name):
            print(f"{name:<20}  failed, missing or output rejected by qpdf --check")
            continue
        faster = timing.ratio_text(secs.ratios(name, "quorvel"))
        print(f"{name:<20}{secs.median(name):>10.3f}  {faster:<22}{size[name] / 2**20:>8.2f}{peak[name]:>14.0f}")
    print(timing.load())
    for peer, want in (("reportlab canvas", 5), ("PyMuPDF", 1)):
        timing.judge(f"quorvel against {peer}", secs.ratios(peer, "quorvel"), want, args.smoke)
    return 0 if secs.ok("quorvel") else 1


if __name__ == "__main__":
    sys.exit(main())
