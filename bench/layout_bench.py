"""Whole-document Markdown and plain text: a generated 100-page LaTeX book
(sections, lists, tables, two-column parts, running heads, page numbers) and
every corpus file that all tools open, against pymupdf4llm.to_markdown,
pdfplumber's extract_text(layout=True) and pdftotext -layout. Each tool runs
in a process of its own; ours both on one worker (the C++ driver, without
the Python layer) and on all of them (Document.extract_markdown and
extract_text). Every tool gets each file's bytes, read before its clock, and
a warm-up call before any; pdftotext, a command, is fed the bytes on its
standard input and its start-up (its median over an empty page) is taken off
each file's time. The tools alternate over interleaved rounds; the slow
peers (pymupdf4llm, pdfplumber) run on a fixed, printed sample of the corpus
files and of the book's pages, each file with a time limit, while ours runs
on all of them (for the book the ratios are then of seconds per page; a
file past the limit is left out of that peer's ratio). Prints seconds, pages
per second, the ratio to our one-worker time (paired within each round) and
peak memory; the book's Markdown and layout are also checked
against its source (structure by cmark-gfm, word edit distance per page,
running heads and page numbers).

Usage: python3 bench/layout_bench.py [--build DIR] [--smoke]
"""

import argparse
import io
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

import driver
import timing

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
sys.path.insert(0, str(HERE.parent / "tests" / "py"))
import latex_book  # noqa: E402

ONE = "quorvel, 1 worker"
MARKDOWN = [ONE, "quorvel, all workers", "pymupdf4llm"]
TEXT = [ONE, "quorvel, all workers", "pdfplumber layout", "pdftotext -layout"]
SLOW = {"pymupdf4llm", "pdfplumber layout"}
# A file a tool has not finished by then counts as failed for it (and is left
# out of its ratio); the book, one long file, gets the longer limit.
PER_FILE_SECONDS = 10
BOOK_SECONDS = 300
SLOW_SAMPLE = 6
BOOK_PAGE_SAMPLE = 8
BOOK_ROUNDS = 3
CORPUS_ROUNDS = 3


def q_markdown(data, pages):
    import quorvel

    doc = quorvel.Document(data=data)
    doc.extract_markdown()
    return len(doc)


def q_text(data, pages):
    import quorvel

    doc = quorvel.Document(data=data)
    doc.extract_text()
    return len(doc)


def llm_markdown(data, pages):
    import fitz
    import pymupdf4llm

    doc = fitz.open(stream=data, filetype="pdf")
    pages = [p for p in pages if p < doc.page_count] if pages else None
    pymupdf4llm.to_markdown(doc, pages=pages, show_progress=False)
    return len(pages) if pages else doc.page_count


def plumber_text(data, pages):
    import pdfplumber

    with pdfplumber.open(io.BytesIO(data)) as pdf:
        chosen = [pdf.pages[p] for p in pages if p < len(pdf.pages)] if pages else pdf.pages
        for page in chosen:
            page.extract_text(layout=True)
        return len(chosen)


def pdftotext(data, pages=None):
    out = subprocess.run(["pdftotext", "-layout", "-q", "-", "-"], input=data, capture_output=True, check=True)
    return out.stdout.count(b"\f")


def start_up():
    """pdftotext's median time over an empty page: its start-up, taken off each file's time."""
    times = []
    for _ in range(7):
        t = time.perf_counter()
        pdftotext(timing.EMPTY_PAGE)
        times.append(time.perf_counter() - t)
    return statistics.median(times)


RUNNERS = {("markdown", "quorvel, all workers"): q_markdown, ("markdown", "pymupdf4llm"): llm_markdown,
           ("text", "quorvel, all workers"): q_text, ("text", "pdfplumber layout"): plumber_text,
           ("text", "pdftotext -layout"): pdftotext}


def opens(path):
    """True when every tool opens the file (the corpus set is the files all of them read)."""
    import fitz
    import pdfplumber

    import quorvel

    quorvel.Document(path)
    doc = fitz.open(path)
    if doc.needs_pass or doc.page_count == 0:
        return False
    with pdfplumber.open(path) as pdf:
        len(pdf.pages)
    return subprocess.run(["pdftotext", "-q", "-l", "1", path, "/dev/null"]).returncode == 0


def opened(data, path):
    if not opens(path):
        raise ValueError(path)
    return 1


def child(task, tool, limit, pages):
    """Runs one tool over the files on stdin (timing.child_loop); `pages`,
    0-based and comma-separated, or "all"."""
    if task == "probe":
        timing.child_loop(opened, timing.stdin_paths(), PER_FILE_SECONDS, warm=False)
        return
    run = RUNNERS[(task, tool)]
    chosen = [] if pages == "all" else [int(p) for p in pages.split(",")]
    overhead = start_up() if run is pdftotext else 0.0
    timing.child_loop(lambda data, path: run(data, chosen), timing.stdin_paths(), float(limit), overhead=overhead,
                      warm_fn=lambda data, path: run(data, chosen[:1]))


def measure(build, task, tool, files, limit, pages):
    if tool == ONE:
        return timing.run_child([driver.path(build, "layout_bench"), task, "1", *files], [])
    chosen = ",".join(map(str, pages)) if pages and tool in SLOW else "all"
    return timing.run_child([sys.executable, __file__, "--child", task, tool, str(limit), chosen], files)


def table(build, label, files, rounds, limit, slow_files, pages=None):
    """`pages`: the slow peers do only these pages of each file, and every
    ratio is of seconds per page."""
    for task, tools in (("markdown", MARKDOWN), ("text", TEXT)):
        runs = {t: [] for t in tools}
        for _, tool in timing.order(rounds, tools):
            runs[tool].append(measure(build, task, tool, slow_files if tool in SLOW else files, limit, pages))
        slow = f"{len(pages)} pages" if pages else f"{len(slow_files)} file(s)"
        print(f"-- {label}, {task}: {len(files)} file(s); {slow} for {', '.join(sorted(SLOW))}; "
              f"{rounds} round(s), at most {limit} s a file")
        timing.print_corpus_table(runs, files, ONE, unit="pages", rate=True, width=22, per_unit=bool(pages))


def main():
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--child", nargs=4)
    args = ap.parse_args()
    if args.child:
        child(*args.child)
        return 0
    timing.smoke_note(args.smoke)
    print(timing.load())
    print(timing.RATIO_NOTE)
    with tempfile.TemporaryDirectory() as tmp:
        pages = latex_book.book(4 if args.smoke else 100)
        try:
            book = str(latex_book.build(tmp, pages))
        except (OSError, subprocess.CalledProcessError):
            book = None
            print("pdflatex is not installed: no book")
        if book:
            try:
                faults = latex_book.check(book, pages)
                print(f"book against its source: {len(pages)} pages, "
                      + ("every check holds" if not faults else f"{len(faults)} faults"))
                for f in faults[:20]:
                    print("  " + f)
            except ImportError as e:
                print(f"book against its source: not checked ({e})")
            some = sorted(random.Random(64).sample(range(len(pages)), min(BOOK_PAGE_SAMPLE, len(pages))))
            print(f"{', '.join(sorted(SLOW))} on the book: a fixed sample of {len(some)} of its {len(pages)} pages: "
                  + " ".join(str(p + 1) for p in some))
            table(args.build, f"LaTeX book ({len(pages)} pages)", [book], 1 if args.smoke else BOOK_ROUNDS,
                  BOOK_SECONDS, [book], some)
        if CORPUS.is_dir():
            files = sorted(str(p) for p in CORPUS.rglob("*.pdf"))
            if args.smoke:
                files = [f for f in files if "sample-files" in f][:2]
            probe = timing.run_child([sys.executable, __file__, "--child", "probe", "-", str(PER_FILE_SECONDS), "all"],
                                     files)
            opening = [f for f in files if probe and f in probe.times]
            print(f"corpus: {len(opening)} of {len(files)} files open in every tool")
            slow = timing.sample(opening, SLOW_SAMPLE, f"{', '.join(sorted(SLOW))} on the corpus", root=CORPUS)
            table(args.build, "corpus files all tools open", opening, 1 if args.smoke else CORPUS_ROUNDS,
                  PER_FILE_SECONDS, slow)
        else:
            print("shared corpus not present: no corpus figures")
    print(timing.load())
    return 0


if __name__ == "__main__":
    sys.exit(main())
