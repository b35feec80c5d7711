"""Markdown to PDF: a generated text of about 100 A4 pages holding every
block kind (headings, paragraphs with emphasis, code and links, nested and
ordered lists, task items, quotes, tables, code blocks, rules, PNG and JPEG
images), typeset into a file.

Rows: ours (md_to_pdf); markdown-pdf (PyMuPDF's Story); fpdf2's write_html
and xhtml2pdf, both fed the HTML of the markdown package (tables and fenced
code extensions), whose conversion is counted in their time. Each tool runs
in its own process (peak RSS is that process's), timed after its imports, a
warm-up conversion of the first section and reading the text, up to its
file written; rounds are interleaved and each ratio is paired within a
round; a timing counts only when its output passes qpdf --check.

Usage: python3 bench/markdown_bench.py [--build DIR] [--sections N] [--rounds N] [--smoke]
"""

import argparse
import os
import subprocess
import sys
import tempfile

import driver
import timing

COMMON = r'''
import os, sys, time
os.chdir(sys.argv[2])
TEXT = open("doc.md", encoding="utf-8").read()
WARM = TEXT[:TEXT.find("\n## ", 1) + 1] or TEXT
'''

# After a tool's make(text, path): one warm-up conversion, then the timed one.
TIMED = r'''
make(WARM, sys.argv[1] + ".warm.pdf")
t = time.perf_counter()
make(TEXT, sys.argv[1])
print(time.perf_counter() - t)
'''

OURS = COMMON + r'''
import warnings
import quorvel
warnings.simplefilter("ignore")
def make(text, path):
    data = quorvel.md_to_pdf(text)
    open(path, "wb").write(data)
''' + TIMED

MARKDOWN_PDF = COMMON + r'''
from markdown_pdf import MarkdownPdf, Section
def make(text, path):
    pdf = MarkdownPdf(toc_level=0, mode="gfm-like")
    pdf.add_section(Section(text, toc=False, root="."))
    pdf.save(path)
''' + TIMED

FPDF2 = COMMON + r'''
import markdown
from fpdf import FPDF
def make(text, path):
    html = markdown.markdown(text, extensions=["tables", "fenced_code"])
    pdf = FPDF(format="A4")
    pdf.set_margins(72 * 25.4 / 72, 72 * 25.4 / 72)
    pdf.add_page()
    pdf.set_font("helvetica", size=11)
    pdf.write_html(html)
    pdf.output(path)
''' + TIMED

XHTML2PDF = COMMON + r'''
import markdown
from xhtml2pdf import pisa
def make(text, path):
    html = markdown.markdown(text, extensions=["tables", "fenced_code"])
    page = "<html><head><style>@page { size: a4; margin: 72pt; } body { font-family: Helvetica; font-size: 11pt; }" \
           " pre { background-color: #f0f0f0; } td, th { border: 0.5pt solid #999; padding: 4pt; }</style></head><body>" \
           + html + "</body></html>"
    with open(path, "wb") as out:
        status = pisa.CreatePDF(page, dest=out, link_callback=lambda uri, rel: os.path.abspath(uri))
    if status.err:
        sys.exit(1)
''' + TIMED

WORDS = ("typesetting markdown into portable documents takes headings paragraphs lists quotes tables code "
         "blocks rules and images through one engine that measures every word with the standard metrics").split()


def sentence(k, n):
    return " ".join(WORDS[(k * 7 + i * 3) % len(WORDS)] for i in range(n)).capitalize()


def document(sections):
    parts = []
    for s in range(sections):
        k = s * 11
        img = "img/photo.jpg" if s % 2 else "img/chart.png"
        parts.append(f"""## Section {s + 1}: {sentence(k, 4)}

{sentence(k + 1, 30)} with *emphasis*, **strong words**, `inline code` and a [link to the
reference](https://example.org/section/{s}). {sentence(k + 2, 25)}.

{sentence(k + 3, 40)}; ~~struck text~~ and ***both styles*** follow, then more words to fill the line and wrap.

### Details {s + 1}

- {sentence(k + 4, 6)}
- {sentence(k + 5, 8)}
  - nested {sentence(k + 6, 5)}
  - nested {sentence(k + 7, 4)}
- [x] a finished task
- [ ] an open task

{s % 9 + 1}. first ordered item
{s % 9 + 2}. second ordered item with [a link](https://example.org/{s}/item)

> {sentence(k + 8, 20)}
>
> > {sentence(k + 9, 10)}

| Name | Value | Share | Note |
|:-----|------:|:-----:|------|
| alpha | {s * 3} | 10% | {sentence(k + 10, 3)} |
| beta | {s * 5} | 25% | {sentence(k + 11, 5)} |
| gamma | {s * 7} | 65% | short |

```
def section_{s}(x):
\treturn x * {s} + 1  # a tab and a comment
for i in range(10):
    print(section_{s}(i))
```

![figure {s}]({img})

---
""")
    return "\n".join(parts)


def images(dirname):
    """A PNG chart and a JPEG photo, written with PyMuPDF's pixmaps."""
    import pymupdf
    os.makedirs(os.path.join(dirname, "img"), exist_ok=True)
    png = pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 240, 120), False)
    for y in range(120):
        for x in range(240):
            png.set_pixel(x, y, ((x * 3) % 256, (y * 5) % 256, 180 if x > y else 40))
    png.save(os.path.join(dirname, "img", "chart.png"))
    jpg = pymupdf.Pixmap(pymupdf.csRGB, pymupdf.IRect(0, 0, 200, 150), False)
    for y in range(150):
        for x in range(200):
            jpg.set_pixel(x, y, ((x + y) % 256, (x * 2) % 256, (y * 3) % 256))
    jpg.save(os.path.join(dirname, "img", "photo.jpg"), jpg_quality=85)


def qpdf_ok(path):
    r = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
    return r.returncode == 0


def pages(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def main() -> int:
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--sections", type=int, default=81, help="a section of every block kind is about 1.2 pages")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    if args.smoke:
        args.sections, args.rounds = 1, 1
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(args.build, "pkg") + os.pathsep + env.get("PYTHONPATH", "")
    tools = {"quorvel": OURS, "markdown-pdf": MARKDOWN_PDF, "fpdf2 write_html": FPDF2, "xhtml2pdf": XHTML2PDF}
    secs, peak, npages, why = timing.Rounds(tools), {}, {}, {}
    timing.smoke_note(args.smoke)
    with tempfile.TemporaryDirectory() as tmp:
        images(tmp)
        text = document(args.sections)
        with open(os.path.join(tmp, "doc.md"), "w", encoding="utf-8") as f:
            f.write(text)
        print(f"{timing.load()}; {len(text) / 1024:.0f} KiB of Markdown in {args.sections} sections")
        for _, name in timing.order(args.rounds, tools):
            out = os.path.join(tmp, name.replace(" ", "_") + ".pdf")
            r, err = timing.timed_python(tools[name], [out, tmp], env)
            if r is not None and not qpdf_ok(out):
                r, err = None, ["output rejected by qpdf --check"]
            secs.add(name, r[0] if r else None)
            if r is None:
                why[name] = err[0]
                continue
            peak[name] = max(peak.get(name, 0.0), r[1])
            npages[name] = pages(out)
    print(timing.RATIO_NOTE)
    print(f"{'tool':<20}{'seconds':>10}  {'ours faster':<22}{'pages':>6}{'peak RSS MiB':>14}")
    for name in tools:
        if not secs.ok(name):
            print(f"{name:<20}  failed: {why.get(name, 'missing')}")
            continue
        faster = timing.ratio_text(secs.ratios(name, "quorvel"))
        print(f"{name:<20}{secs.median(name):>10.3f}  {faster:<22}{npages[name]:>6}{peak[name]:>14.0f}")
    print(timing.load())
    timing.judge("quorvel against markdown-pdf", secs.ratios("markdown-pdf", "quorvel"), 5, args.smoke)
    return 0 if secs.ok("quorvel") else 1


if __name__ == "__main__":
    sys.exit(main())
