"""Composition: 1,000 pages, each a heading, a ~250-word justified paragraph,
a JPEG and a PNG given as bytes, from Python values to the bytes of a file.

Rows: ours (write.Pdf | write.Page | ... , to_bytes); reportlab's canvas
drawing the same (lines broken greedily with its own metrics, justified by
word spacing); PyMuPDF pages (insert_text, insert_image, tobytes). Each tool
runs in its own process (peak RSS is that process's); rounds are interleaved
and the best counts; a timing counts only when its output passes qpdf --check.

Usage: python3 bench/compose_bench.py [--build DIR] [--pages N] [--rounds N] [--smoke]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import driver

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

OURS = COMMON + r'''
from quorvel._quorvel import write as w
t = time.perf_counter()
pdf = w.Pdf()
for i in range(PAGES):
    pdf = pdf | (w.Page("a4") | w.Text(f"Chapter {i + 1}", (72, 770), font=w.Standard14.HELVETICA_BOLD, size=20)
                 | w.Paragraph(WORDS, RECT, align="justify") | w.Image(JPEG, (72, 80), width=200)
                 | w.Image(PNG, (320, 80), width=200))
data = pdf.to_bytes()
secs = time.perf_counter() - t
open(sys.argv[1], "wb").write(data)
print(secs)
'''

REPORTLAB = COMMON + r'''
from reportlab.pdfgen import canvas
from reportlab.lib.utils import ImageReader
from reportlab.pdfbase.pdfmetrics import stringWidth
t = time.perf_counter()
buf = io.BytesIO()
c = canvas.Canvas(buf, pagesize=(595.28, 841.89))
jpeg, png = ImageReader(io.BytesIO(JPEG)), ImageReader(io.BytesIO(PNG))
for i in range(PAGES):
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
data = buf.getvalue()
secs = time.perf_counter() - t
open(sys.argv[1], "wb").write(data)
print(secs)
'''

PYMUPDF = COMMON + r'''
import pymupdf
t = time.perf_counter()
doc = pymupdf.open()
font = pymupdf.Font("helv")
for i in range(PAGES):
    page = doc.new_page(width=595.28, height=841.89)
    page.insert_text((72, 841.89 - 770), f"Chapter {i + 1}", fontname="hebo", fontsize=20)
    lines = greedy(RECT[2] - RECT[0], lambda s: font.text_length(s, fontsize=11))
    page.insert_text((RECT[0], 841.89 - RECT[3] + 11), [" ".join(l) for l in lines], fontname="helv", fontsize=11,
                     lineheight=1.2)
    page.insert_image(pymupdf.Rect(72, 841.89 - 205, 272, 841.89 - 80), stream=JPEG)
    page.insert_image(pymupdf.Rect(320, 841.89 - 205, 520, 841.89 - 80), stream=PNG)
data = doc.tobytes(garbage=0, deflate=True)
secs = time.perf_counter() - t
open(sys.argv[1], "wb").write(data)
print(secs)
'''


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
    print(f"load: {os.getloadavg()[0]:.2f} (1 min), {os.cpu_count()} processors; {args.pages} pages")
    tools = {"quorvel": OURS, "reportlab canvas": REPORTLAB, "PyMuPDF": PYMUPDF}
    best = {name: None for name in tools}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(args.rounds):
            for name, prog in tools.items():
                out = os.path.join(tmp, name.replace(" ", "_") + ".pdf")
                r, _ = driver.timed_python(prog, [out, str(args.pages)], env)
                if r is None or not qpdf_ok(out):
                    continue
                if best[name] is None or r[0] < best[name][0]:
                    best[name] = (r[0], r[1], os.path.getsize(out))
    ours = best["quorvel"][0] if best["quorvel"] else None
    print(f"{'tool':<20}{'seconds':>10}{'ours faster':>13}{'MiB out':>10}{'peak RSS MiB':>14}")
    for name, row in best.items():
        if row is None:
            print(f"{name:<20}{'failed, missing or output rejected by qpdf --check':>47}")
            continue
        ratio = f"{row[0] / ours:.2f}x" if ours else "-"
        print(f"{name:<20}{row[0]:>10.3f}{ratio:>13}{row[2] / 2**20:>10.2f}{row[1]:>14.0f}")
    print(f"load after: {os.getloadavg()[0]:.2f}")
    print("targets: >= 5x reportlab, >= 1x PyMuPDF")
    return 0 if best["quorvel"] else 1


if __name__ == "__main__":
    sys.exit(main())
