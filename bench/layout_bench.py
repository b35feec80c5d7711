"""Whole-document Markdown and plain text: a generated 100-page LaTeX book
(sections, lists, tables, two-column parts, running heads, page numbers) and
every corpus file that all tools open, against pymupdf4llm.to_markdown,
pdfplumber's extract_text(layout=True) and pdftotext -layout. Each tool runs
in a process of its own; ours both on one worker (the C++ driver, without
the Python layer) and on all of them (Document.extract_markdown and
extract_text). Prints seconds, pages per second, the ratio to our one-worker
time and peak memory; the book's Markdown and layout are also checked
against its source (structure by cmark-gfm, word edit distance per page,
running heads and page numbers).

Usage: python3 bench/layout_bench.py [--build DIR] [--smoke]
"""

import argparse
import os
import pathlib
import resource
import signal
import subprocess
import sys
import tempfile
import time

import driver

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
sys.path.insert(0, str(HERE.parent / "tests" / "py"))
import latex_book  # noqa: E402

MARKDOWN = ["quorvel, 1 worker", "quorvel, all workers", "pymupdf4llm"]
TEXT = ["quorvel, 1 worker", "quorvel, all workers", "pdfplumber layout", "pdftotext -layout"]
# A corpus file a tool has not finished by then counts no pages for it; the
# book, one long file, gets the longer limit.
PER_FILE_SECONDS = 60
BOOK_SECONDS = 1800


def q_markdown(path):
    import quorvel

    doc = quorvel.Document(path)
    doc.extract_markdown()
    return len(doc)


def q_text(path):
    import quorvel

    doc = quorvel.Document(path)
    doc.extract_text()
    return len(doc)


def llm_markdown(path):
    import pymupdf4llm

    pymupdf4llm.to_markdown(path, show_progress=False)
    import fitz

    return fitz.open(path).page_count


def plumber_text(path):
    import pdfplumber

    with pdfplumber.open(path) as pdf:
        for page in pdf.pages:
            page.extract_text(layout=True)
        return len(pdf.pages)


def pdftotext(path):
    out = subprocess.run(["pdftotext", "-layout", "-q", path, "-"], capture_output=True, check=True)
    return out.stdout.count(b"\f")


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


def alarm(signum, frame):
    raise TimeoutError


def child(task, tool, limit):
    """Runs one tool over the files on stdin; prints seconds, pages, peak RSS in KiB."""
    import warnings

    warnings.filterwarnings("ignore")
    files = [f for f in sys.stdin.read().split("\n") if f]
    signal.signal(signal.SIGALRM, alarm)
    if task == "probe":
        for f in files:
            signal.alarm(PER_FILE_SECONDS)
            try:
                if opens(f):
                    print("OPENS", f)
            except Exception:
                pass
            signal.alarm(0)
        return
    run = RUNNERS[(task, tool)]
    run(files[0])  # imports and first-call setup outside the timing
    seconds, pages = 0.0, 0
    for f in files:
        start = time.perf_counter()
        signal.alarm(int(limit))
        try:
            pages += run(f)
        except Exception:
            pass
        signal.alarm(0)
        seconds += time.perf_counter() - start
    peak = max(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
    print(seconds, pages, peak)


def measure(build, task, tool, files, limit):
    if tool == "quorvel, 1 worker":
        cmd = [driver.path(build, "layout_bench"), task, "1", *files]
        out = subprocess.run(cmd, capture_output=True, text=True)
        if out.returncode != 0:
            return None
        secs, pages, _, peak = out.stdout.split()
        return float(secs), int(pages), int(peak)
    out = subprocess.run([sys.executable, __file__, "--child", task, tool, str(limit)], input="\n".join(files),
                         capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        return None
    secs, pages, peak = out.stdout.strip().splitlines()[-1].split()
    return float(secs), int(pages), int(peak)


def table(build, label, files, rounds, limit):
    for task, tools in (("markdown", MARKDOWN), ("text", TEXT)):
        best = {t: None for t in tools}
        for _ in range(rounds):
            for tool in tools:
                row = measure(build, task, tool, files, limit)
                if row and (best[tool] is None or row[0] < best[tool][0]):
                    best[tool] = row
        print(f"-- {label}, {task}: {len(files)} file(s)")
        ours = best[tools[0]]
        for tool in tools:
            row = best[tool]
            if row is None:
                print(f"  {tool:22s} not available")
                continue
            secs, pages, peak = row
            rate = pages / secs if secs else float("inf")
            ratio = f"{secs / ours[0]:7.2f}x" if ours and ours[0] else "    n/a"
            print(f"  {tool:22s} {pages:5d} pages {secs:8.3f} s {rate:9.1f} pages/s {ratio} our one-worker time  "
                  f"peak {peak / 1024:7.1f} MiB")


def main():
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--child", nargs=3)
    args = ap.parse_args()
    if args.child:
        child(*args.child)
        return 0
    load = os.getloadavg()
    print(f"load: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}, {os.cpu_count()} processors")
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
            table(args.build, f"LaTeX book ({len(pages)} pages)", [book], 1 if args.smoke else 3, BOOK_SECONDS)
        if CORPUS.is_dir():
            files = sorted(str(p) for p in CORPUS.rglob("*.pdf"))
            if args.smoke:
                files = [f for f in files if "sample-files" in f][:2]
            probe = subprocess.run([sys.executable, __file__, "--child", "probe", "-", str(PER_FILE_SECONDS)],
                                   input="\n".join(files),
                                   capture_output=True, text=True)
            files = [line[6:] for line in probe.stdout.splitlines() if line.startswith("OPENS ")]
            table(args.build, "corpus files all tools open", files, 1, PER_FILE_SECONDS)
        else:
            print("shared corpus not present: no corpus figures")
    return 0


if __name__ == "__main__":
    sys.exit(main())
