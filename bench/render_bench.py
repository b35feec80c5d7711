#!/usr/bin/env python3
"""Page rendering at 150 dpi beside PyMuPDF, pypdfium2 and pdftoppm, in one run.

Two page sets: every page of the corpus's sample-files, and a LaTeX document
of 50+ pages (text, maths, tables, TikZ figures, an image) that the bench
makes with pdflatex. Raw pixels everywhere, no compression: our PPM bytes,
PyMuPDF's pixmap, pypdfium2's bitmap, pdftoppm's PPM files.

Single thread: each tool renders the set in a process of its own (its peak
memory is that process's); pdftoppm runs once per file. All cores: our
Document.render_pages, and each peer in one process per processor with the
pages dealt out (pdftoppm: one process per page range). Rounds interleave the
tools and the best round counts. Prints pages per second and ratios; the
targets are 1.5x the fastest peer on one thread, render_pages 6x our own
single thread, and peak memory no higher than PyMuPDF's.

Usage: python3 bench/render_bench.py [--build DIR] [--smoke] [--rounds N]
"""

import argparse
import concurrent.futures
import os
import pathlib
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import zlib

import driver

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus" / "sample-files"
DPI = 150
PEERS = ["PyMuPDF", "pypdfium2", "pdftoppm"]


# ---------------------------------------------------------------- the inputs

WORDS = ("layer tensor field manifold kernel bound metric sample graph vertex prime series limit rank "
         "surface boundary flow energy measure operator spectrum basis integral lattice module orbit").split()


def png(width, height):
    """An RGB gradient as a PNG file."""
    rows = b"".join(b"\x00" + bytes((x * 255 // width, y * 255 // height, (x ^ y) & 255)[c]
                                    for x in range(width) for c in range(3)) for y in range(height))
    def chunk(kind, data):
        return (len(data).to_bytes(4, "big") + kind + data
                + (zlib.crc32(kind + data) & 0xFFFFFFFF).to_bytes(4, "big"))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def latex_source(sections):
    rnd = random.Random(7)

    def paragraph(n=90):
        return " ".join(rnd.choice(WORDS) for _ in range(n)) + "."

    out = [r"\documentclass[11pt]{article}", r"\usepackage{amsmath,amssymb,booktabs,graphicx,tikz}",
           r"\begin{document}", r"\title{A Generated Report}\author{render\_bench}\maketitle"]
    for s in range(sections):
        out.append(r"\section{Section %d}" % (s + 1))
        for _ in range(4):
            out.append(paragraph())
        out.append(r"\begin{align}f_{%d}(x) &= \sum_{k=0}^{\infty} \frac{x^k}{k!} + \int_0^1 \sqrt{t^2 + %d}\,dt"
                   r" \\ g(x) &= \prod_{i=1}^{n} \left(1 - \frac{x}{\lambda_i}\right)^{-1}\end{align}" % (s, s))
        out.append(paragraph(60))
        rows = " \\\\\n".join(" & ".join(str(rnd.randint(0, 999)) for _ in range(5)) for _ in range(8))
        out.append(r"\begin{center}\begin{tabular}{lrrrr}\toprule a & b & c & d & e \\ \midrule %s \\"
                   r" \bottomrule\end{tabular}\end{center}" % rows)
        out.append(r"\begin{center}\begin{tikzpicture}[scale=0.8]"
                   r"\draw[->] (0,0) -- (6,0); \draw[->] (0,0) -- (0,3);"
                   r"\draw[thick,blue,domain=0:6,samples=60] plot (\x,{1.5+sin(\x r)*%0.2f});"
                   r"\fill[red!40] (4,2) circle (0.6); \draw (1,2) rectangle (2.5,2.8);"
                   r"\node at (3,-0.4) {figure %d};\end{tikzpicture}\end{center}" % (1 + s % 3 / 2, s + 1))
        if s % 4 == 0:
            out.append(r"\begin{center}\includegraphics[width=5cm]{gradient.png}\end{center}")
        out.append(paragraph())
    out.append(r"\end{document}")
    return "\n".join(out)


def make_latex(tmp, smoke):
    """The LaTeX document, or None (with the reason printed) when pdflatex cannot make it."""
    if not shutil.which("pdflatex"):
        print("pdflatex is not installed: the LaTeX set is left out")
        return None
    tmp = pathlib.Path(tmp)
    (tmp / "gradient.png").write_bytes(png(160, 120))
    (tmp / "report.tex").write_text(latex_source(2 if smoke else 34))
    run = subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", "report.tex"], cwd=tmp,
                         capture_output=True)
    pdf = tmp / "report.pdf"
    if run.returncode != 0 or not pdf.exists():
        print("pdflatex failed: the LaTeX set is left out")
        return None
    return str(pdf)


def corpus_files(smoke):
    files = sorted(str(p) for p in CORPUS.rglob("*.pdf"))
    # Encrypted files need passwords the tools take differently.
    files = [f for f in files if b"/Encrypt" not in pathlib.Path(f).read_bytes()[-4096:]]
    return files[:3] if smoke else files


# ----------------------------------------------------------- the child side

def render_quorvel(paths, parallel):
    """Seconds, pages and failures of our renders of the set."""
    import quorvel

    pages = failed = 0
    start = time.perf_counter()
    for path in paths:
        try:
            doc = quorvel.Document(path)
        except quorvel.PdfError:
            failed += 1
            continue
        if parallel:
            pages += len(doc.render_pages(scale=DPI / 72, format="ppm"))
            continue
        for page in doc:
            page.render(scale=DPI / 72, format="ppm")
            pages += 1
    return time.perf_counter() - start, pages, failed


def pymupdf_pages(path, indexes=None):
    import pymupdf

    pymupdf.TOOLS.mupdf_display_errors(False)
    doc = pymupdf.open(path)
    for i in indexes if indexes is not None else range(doc.page_count):
        doc[i].get_pixmap(dpi=DPI)
    return doc.page_count if indexes is None else len(indexes)


def pdfium_pages(path, indexes=None):
    import pypdfium2 as pdfium

    doc = pdfium.PdfDocument(path)
    for i in indexes if indexes is not None else range(len(doc)):
        doc[i].render(scale=DPI / 72)
    return len(doc) if indexes is None else len(indexes)


PEER_PAGES = {"PyMuPDF": pymupdf_pages, "pypdfium2": pdfium_pages}


def page_count(tool, path):
    if tool == "PyMuPDF":
        import pymupdf

        return pymupdf.open(path).page_count
    import pypdfium2 as pdfium

    return len(pdfium.PdfDocument(path))


def peer_task(args):
    tool, path, indexes = args
    try:
        return PEER_PAGES[tool](path, indexes), 0
    except Exception:
        return 0, 1


def warm(tool):
    PEER_PAGES[tool]  # the pool's processes import the peer before the clock starts
    __import__("pymupdf" if tool == "PyMuPDF" else "pypdfium2")


def render_peer(tool, paths, parallel):
    if not parallel:
        start = time.perf_counter()
        pages = failed = 0
        for path in paths:
            n, f = peer_task((tool, path, None))
            pages, failed = pages + n, failed + f
        return time.perf_counter() - start, pages, failed
    import multiprocessing

    # Each file's pages dealt out in one contiguous range per processor.
    workers = os.cpu_count() or 1
    tasks, failed = [], 0
    for path in paths:
        try:
            n = page_count(tool, path)
        except Exception:
            failed += 1
            continue
        step = max(1, -(-n // workers))
        tasks += [(tool, path, list(range(i, min(n, i + step)))) for i in range(0, n, step)]
    with multiprocessing.Pool(workers) as pool:
        pool.map(warm, [tool] * workers)
        start = time.perf_counter()
        results = pool.map(peer_task, tasks, chunksize=1)
        secs = time.perf_counter() - start
    return secs, sum(r[0] for r in results), failed + sum(r[1] for r in results)


def child(tool, mode, paths):
    parallel = mode == "parallel"
    secs, pages, failed = render_quorvel(paths, parallel) if tool == "quorvel" else render_peer(tool, paths, parallel)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{secs} {pages} {failed} {peak}")


# ---------------------------------------------------------- the parent side

def run_python_tool(tool, mode, paths):
    out = subprocess.run([sys.executable, __file__, "--child", tool, mode], input="\n".join(paths),
                         capture_output=True, text=True)
    if out.returncode != 0 or not out.stdout.strip():
        return None
    secs, pages, failed, peak = out.stdout.strip().splitlines()[-1].split()
    return float(secs), int(pages), int(failed), int(peak)


def pdftoppm_pages(path):
    out = subprocess.run(["pdfinfo", path], capture_output=True, text=True)
    for line in out.stdout.splitlines():
        if line.startswith("Pages:"):
            return int(line.split()[1])
    return 0


def run_pdftoppm(mode, paths, counts, tmp):
    """Wall time of pdftoppm over the set; pages and peak memory of its processes."""
    jobs = []
    for path in paths:
        n = counts[path]
        if n == 0:
            continue
        if mode == "single":
            jobs.append((path, 1, n))
        else:
            step = max(1, -(-n // (os.cpu_count() or 1)))
            jobs += [(path, first, min(n, first + step - 1)) for first in range(1, n + 1, step)]
    peak = 0
    failed = 0

    def one(job):
        path, first, last = job
        with tempfile.TemporaryDirectory(dir=tmp) as out:
            proc = subprocess.Popen(["pdftoppm", "-r", str(DPI), "-f", str(first), "-l", str(last), path,
                                     os.path.join(out, "p")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            return status == 0, usage.ru_maxrss

    start = time.perf_counter()
    workers = 1 if mode == "single" else (os.cpu_count() or 1)
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for ok, rss in pool.map(one, jobs):
            failed += not ok
            peak = max(peak, rss)
    secs = time.perf_counter() - start
    return secs, sum(last - first + 1 for _, first, last in jobs), failed, peak


def measure(paths, rounds, tmp):
    counts = {p: pdftoppm_pages(p) for p in paths}
    best = {}
    for _ in range(rounds):
        for mode in ("single", "parallel"):
            for tool in ["quorvel"] + PEERS:
                row = (run_pdftoppm(mode, paths, counts, tmp) if tool == "pdftoppm"
                       else run_python_tool(tool, mode, paths))
                if row is not None and ((tool, mode) not in best or row[0] < best[(tool, mode)][0]):
                    best[(tool, mode)] = row
    return best


def report(name, best):
    print(f"\n== {name}")
    print(f"{'tool':<10} {'mode':<9} {'seconds':>8} {'pages':>6} {'failed':>6} {'pages/s':>8} {'peak MiB':>9} "
          f"{'quorvel speed / tool':>21}")
    ok = True
    for mode in ("single", "parallel"):
        ours = best.get(("quorvel", mode))
        for tool in ["quorvel"] + PEERS:
            row = best.get((tool, mode))
            if row is None:
                print(f"{tool:<10} {mode:<9} {'unavailable':>8}")
                continue
            secs, pages, failed, peak = row
            rate = pages / secs if secs > 0 else float("nan")
            ratio = (ours[1] / ours[0]) / rate if ours and ours[0] > 0 and rate > 0 else float("nan")
            print(f"{tool:<10} {mode:<9} {secs:8.3f} {pages:6d} {failed:6d} {rate:8.1f} {peak / 1024:9.1f} {ratio:21.2f}")
    single = best.get(("quorvel", "single"))
    parallel = best.get(("quorvel", "parallel"))
    if single is None or parallel is None:
        return False
    rate = single[1] / single[0]
    peers = [best[(t, "single")] for t in PEERS if (t, "single") in best]
    fastest = max((p[1] / p[0] for p in peers if p[0] > 0), default=float("nan"))
    mupdf = best.get(("PyMuPDF", "single"))
    print(f"single thread vs the fastest peer: {rate / fastest:.2f}x (target 1.5x)")
    print(f"render_pages on {os.cpu_count()} processors vs our single thread: "
          f"{(parallel[1] / parallel[0]) / rate:.2f}x (target 6x)")
    if mupdf:
        print(f"peak memory {single[3] / 1024:.0f} MiB vs PyMuPDF's {mupdf[3] / 1024:.0f} MiB (target: no higher)")
    return ok


def main():
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--child", nargs=2, metavar=("TOOL", "MODE"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child:
        child(args.child[0], args.child[1], [line.strip() for line in sys.stdin if line.strip()])
        return 0
    rounds = 1 if args.smoke else args.rounds
    print(f"load average {os.getloadavg()[0]:.1f} at the start, {os.cpu_count()} processors, {DPI} dpi")
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        sets = []
        if CORPUS.is_dir():
            sets.append(("sample-files", corpus_files(args.smoke)))
        else:
            print(f"no corpus at {CORPUS}: the sample-files set is left out")
        latex = make_latex(tmp, args.smoke)
        if latex:
            sets.append((f"LaTeX report ({pdftoppm_pages(latex)} pages)", [latex]))
        for name, paths in sets:
            best = measure(paths, rounds, tmp)
            ok = report(name, best) and ok
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
