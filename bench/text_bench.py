"""Styled text extraction: spans of every page of the sample files and of a
100+-page LaTeX book made here with pdflatex, single-threaded, each tool in
a process of its own, against PyMuPDF (rawdict and dict), pypdfium2 char
boxes, pdfminer.six and pdfplumber characters. Every tool builds its Python
records; ours reads each Span's text and bbox. Each tool gets each file's
bytes, read before its clock, and a warm-up call before any. Prints pages per
second, the ratio to quorvel (paired within each of the interleaved rounds)
and peak memory. The slow peers run on a fixed sample of the sample files,
each file with a time limit, and on a fixed sample of the book's pages (the
ratio then of seconds per page); quorvel on all of them.

Usage: python3 bench/text_bench.py [--build DIR] [--smoke]
"""

import argparse
import io
import pathlib
import random
import subprocess
import sys
import tempfile

import driver
import timing

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
TOOLS = ["quorvel", "PyMuPDF rawdict", "PyMuPDF dict", "pypdfium2", "pdfminer.six", "pdfplumber"]
# Pure-Python peers: a fixed sample of the files, each with a limit.
SLOW = {"pdfminer.six", "pdfplumber"}
SLOW_SAMPLE = 12
BOOK_PAGE_SAMPLE = 20
PER_FILE_SECONDS = 60


def q_pages(data):
    import quorvel

    doc = quorvel.Document(data=data)
    n = 0
    for page in doc:
        for s in page.spans():
            s.text, s.bbox
        n += 1
    return n


def fitz_pages(data, mode):
    import fitz

    doc = fitz.open(stream=data, filetype="pdf")
    for page in doc:
        for block in page.get_text(mode)["blocks"]:
            for line in block.get("lines", ()):
                for span in line["spans"]:
                    if mode == "rawdict":
                        for ch in span["chars"]:
                            ch["c"], ch["bbox"]
                    else:
                        span["text"], span["bbox"]
    return doc.page_count


def pdfium_pages(data):
    import pypdfium2 as pdfium

    doc = pdfium.PdfDocument(data)
    for page in doc:
        tp = page.get_textpage()
        for i in range(tp.count_chars()):
            tp.get_text_range(i, 1), tp.get_charbox(i)
        tp.close()
        page.close()
    n = len(doc)
    doc.close()
    return n


def pdfminer_pages(data, pages=None):
    from pdfminer.high_level import extract_pages
    from pdfminer.layout import LTChar, LTContainer

    def walk(obj):
        if isinstance(obj, LTChar):
            obj.get_text(), obj.bbox
        elif isinstance(obj, LTContainer):
            for child in obj:
                walk(child)

    n = 0
    for page in extract_pages(io.BytesIO(data), page_numbers=pages or None):
        walk(page)
        n += 1
    return n


def plumber_pages(data, pages=None):
    import pdfplumber

    with pdfplumber.open(io.BytesIO(data)) as pdf:
        chosen = [pdf.pages[p] for p in pages if p < len(pdf.pages)] if pages else pdf.pages
        for page in chosen:
            for ch in page.chars:
                ch["text"], (ch["x0"], ch["top"], ch["x1"], ch["bottom"])
        return len(chosen)


RUNNERS = {
    "quorvel": q_pages,
    "PyMuPDF rawdict": lambda p: fitz_pages(p, "rawdict"),
    "PyMuPDF dict": lambda p: fitz_pages(p, "dict"),
    "pypdfium2": pdfium_pages,
    "pdfminer.six": pdfminer_pages,
    "pdfplumber": plumber_pages,
}


def child(tool, pages):
    """Runs one tool over the files on stdin (timing.child_loop); a slow peer
    only on `pages` (0-based, comma-separated) when given."""
    run = RUNNERS[tool]
    if tool in SLOW and pages != "all":
        chosen = [int(p) for p in pages.split(",")]
        timing.child_loop(lambda data, path: run(data, chosen), timing.stdin_paths(), PER_FILE_SECONDS,
                          warm_fn=lambda data, path: run(data, chosen[:1]))
    else:
        timing.child_loop(lambda data, path: run(data), timing.stdin_paths(), PER_FILE_SECONDS)


WORDS = ("lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor incididunt ut labore et "
         "dolore magna aliqua enim ad minim veniam quis nostrud exercitation ullamco laboris nisi aliquip ex ea "
         "commodo consequat duis aute irure in reprehenderit voluptate velit esse cillum fugiat nulla pariatur").split()


def book(tmp, chapters):
    """A LaTeX book of chapters with sections, paragraphs, lists and formulas."""
    rng = random.Random(7)
    para = lambda n: " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."
    body = []
    for c in range(chapters):
        body.append(r"\chapter{Chapter %d}" % (c + 1))
        for s in range(4):
            body.append(r"\section{Section %d.%d}" % (c + 1, s + 1))
            for _ in range(5):
                body.append(para(rng.randint(60, 140)) + r" \textbf{%s} \emph{%s} $x_{%d}^2+\alpha$." % (
                    rng.choice(WORDS), rng.choice(WORDS), s))
            body.append(r"\begin{itemize}" + "".join(r"\item " + para(12) for _ in range(3)) + r"\end{itemize}")
    tex = pathlib.Path(tmp) / "book.tex"
    tex.write_text(r"\documentclass{book}\begin{document}" + "\n\n".join(body) + r"\end{document}")
    subprocess.run(["pdflatex", "-interaction=batchmode", "book.tex"], cwd=tmp, capture_output=True, timeout=600)
    pdf = pathlib.Path(tmp) / "book.pdf"
    return str(pdf) if pdf.exists() else None


def inputs(tmp, smoke):
    files = sorted(str(p) for p in (CORPUS / "sample-files").rglob("*.pdf"))
    files = [f for f in files if b"/Encrypt" not in pathlib.Path(f).read_bytes()[-4096:]]
    if smoke:
        files = files[:2]
    made = book(tmp, 2 if smoke else 30)
    return files, made


def main():
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--child", nargs=2)
    args = ap.parse_args()
    if args.child:
        child(*args.child)
        return 0
    if not (CORPUS / "sample-files").is_dir():
        print("shared corpus not present: nothing to measure")
        return 0
    timing.smoke_note(args.smoke)
    rounds = 1 if args.smoke else 3
    with tempfile.TemporaryDirectory() as tmp:
        files, made = inputs(tmp, args.smoke)
        sets = [("sample files", files)]
        if made:
            sets.append(("LaTeX book", [made]))
        else:
            print("pdflatex is not installed: no book")
        print(timing.load())
        print(timing.RATIO_NOTE)
        for label, group in sets:
            pages = None
            if label == "LaTeX book":
                count = subprocess.run(["pdfinfo", group[0]], capture_output=True, text=True).stdout
                count = int(next((line.split()[1] for line in count.splitlines() if line.startswith("Pages:")), 0))
                pages = sorted(random.Random(64).sample(range(count), min(BOOK_PAGE_SAMPLE, count)))
                print(f"{', '.join(sorted(SLOW))} on the book: a fixed sample of {len(pages)} of its {count} pages: "
                      + " ".join(str(p + 1) for p in pages))
                slow = group
            else:
                slow = timing.sample(group, SLOW_SAMPLE, f"{', '.join(sorted(SLOW))} on {label}", root=CORPUS)
            chosen = ",".join(map(str, pages)) if pages else "all"
            runs = {t: [] for t in TOOLS}
            for _, tool in timing.order(rounds, TOOLS):
                runs[tool].append(timing.run_child([sys.executable, __file__, "--child", tool, chosen],
                                                   slow if tool in SLOW else group))
            what = f"{len(pages)} pages" if pages else f"{len(slow)} file(s)"
            print(f"-- {label}: {len(group)} file(s), the slow peers {what}, {PER_FILE_SECONDS} s a file at most")
            timing.print_corpus_table(runs, group, "quorvel", unit="pages", rate=True, width=16, per_unit=bool(pages))
        print(timing.load())
    return 0


if __name__ == "__main__":
    sys.exit(main())
