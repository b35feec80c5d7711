#!/usr/bin/env python3
"""Page rendering at 150 dpi beside PyMuPDF, pypdfium2 and pdftoppm.

Two page sets: every page of the corpus's sample-files, and a LaTeX document
of 70 pages (text, maths, tables, TikZ figures, an image) that the bench
makes with pdflatex. Raw pixels everywhere, no compression: our PPM bytes,
PyMuPDF's pixmap, pypdfium2's bitmap, pdftoppm's PPM files.

Every Python tool runs in a fresh process of its own, and in each the same
things happen outside the clock: the tool's import, reading the files into
memory, and a warm-up render of one page. Inside the clock: opening each
document from those bytes and rendering every page, each result dropped.
pdftoppm is a program: its runs include its start and its own file reading
(from the page cache), which favours the others slightly.

Modes:
  single   one thread (peak memory is that process's)
  cores    ours: Document.render_pages on every processor; each peer: one
           process per processor, pages dealt out over the whole set, each
           worker importing, reading and warming up before the clock
  warm     ours: the same render_pages calls, once before the clock (their
           images dropped) and again in it: a process that renders document
           after document, whose allocator hands the memory of the images it
           returned before to the next call. In `cores` every image is fresh
           memory from the kernel, while each peer's worker drops its page
           and reuses that memory for the next from its warm-up on.
  threads  ours only: a pool of one thread per processor calling Page.render

Rounds interleave the tools (a new order each round), and each comparison is
the ratio of two runs of the same round.

A third set, `pages`, times page by page over every corpus folder (the first
two pages of each file that no tool needs a password for): ours, PyMuPDF and
pypdfium2 each in a process of its own that imports, reads every file and
opens each document outside the clock. The parent asks for one page at a
time: every tool renders it once unclocked (warm), then three clocked times,
the tools taking turns in a new order each time, and each tool's best of the
three is its time for the page. Printed: the summed time of each tool over
the pages all of them rendered, the median of the per-page ratios, and the
25 pages on which we are furthest behind the fastest peer of that page.
pdftoppm is left out of this set: a process a page would time its start.

A fourth set, `text`, is the same page by page timing over every page of
the corpus files that pdfTeX (LaTeX), LibreOffice (or OpenOffice) or Word made, as
their Info dictionary's /Producer or /Creator names them: the typeset
papers, reports and forms whose time is mostly glyph painting. Its
target: our summed time at most the fastest peer's, one thread.

Printed for the first two sets: the median pages per
second, and the median and quartiles of the paired ratios. Targets: one
thread at least as fast as the fastest peer; render_pages and the thread
pool at least as fast as the fastest peer's processes; peak memory of one
thread no higher than PyMuPDF's.

Usage: python3 bench/render_bench.py [--build DIR] [--smoke] [--rounds N] [--set S] [--modes M,...]
       [--page-limit SECONDS] [--worst N]
"""

import argparse
import concurrent.futures
import os
import pathlib
import random
import resource
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

import driver

HERE = pathlib.Path(__file__).resolve().parent
CORPUS_ROOT = HERE.parent.parent / "shared" / "corpus"
CORPUS = CORPUS_ROOT / "sample-files"
DPI = 150
PEERS = ["PyMuPDF", "pypdfium2", "pdftoppm"]
CPUS = os.cpu_count() or 1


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
#
# Each tool: open(data) gives a document, count(doc) its pages, page(doc, i)
# renders page i to raw pixels and drops them.

def quorvel_tool():
    import quorvel

    return (lambda data: quorvel.Document(data=data), len,
            lambda doc, i: doc[i].render(scale=DPI / 72, format="ppm"))


def pymupdf_tool():
    import pymupdf

    pymupdf.TOOLS.mupdf_display_errors(False)
    return (lambda data: pymupdf.open(stream=data, filetype="pdf"), lambda doc: doc.page_count,
            lambda doc, i: doc[i].get_pixmap(dpi=DPI))


def pdfium_tool():
    import pypdfium2 as pdfium

    return (pdfium.PdfDocument, len, lambda doc, i: doc[i].render(scale=DPI / 72))


TOOLS = {"quorvel": quorvel_tool, "PyMuPDF": pymupdf_tool, "pypdfium2": pdfium_tool}


def load(tool, paths):
    """The tool's functions, the files' bytes and a warm-up render, all before any clock."""
    fns = TOOLS[tool]()
    datas = [pathlib.Path(p).read_bytes() for p in paths]
    for data in datas:
        try:
            doc = fns[0](data)
            if fns[1](doc) > 0:
                fns[2](doc, 0)
                break
        except Exception:
            continue
    return fns, datas


def run_single(fns, datas):
    open_doc, count, page = fns
    pages = failed = 0
    start = time.perf_counter()
    for data in datas:
        try:
            doc = open_doc(data)
            n = count(doc)
        except Exception:
            failed += 1
            continue
        for i in range(n):
            try:
                page(doc, i)
                pages += 1
            except Exception:
                failed += 1
    return time.perf_counter() - start, pages, failed


def run_render_pages(datas):
    import quorvel

    pages = failed = 0
    start = time.perf_counter()
    for data in datas:
        try:
            pages += len(quorvel.Document(data=data).render_pages(scale=DPI / 72, format="ppm"))
        except Exception:
            failed += 1
    return time.perf_counter() - start, pages, failed


def run_threads(fns, datas):
    open_doc, count, page = fns
    start = time.perf_counter()
    jobs, failed = [], 0
    for data in datas:
        try:
            doc = open_doc(data)
            jobs += [(doc, i) for i in range(count(doc))]
        except Exception:
            failed += 1

    def one(job):
        try:
            page(*job)
            return 1
        except Exception:
            return 0

    with concurrent.futures.ThreadPoolExecutor(CPUS) as pool:
        done = sum(pool.map(one, jobs))
    return time.perf_counter() - start, done, failed + len(jobs) - done


# A peer's worker process: its tool, its bytes and its open documents.
WORKER = {}


def worker_init(tool, paths):
    fns, datas = load(tool, paths)
    WORKER.update(fns=fns, datas=datas, docs={})


def worker_ready(_):
    return os.getpid()


def worker_pages(job):
    """Renders pages of one file; a worker opens each document once."""
    k, indexes = job
    open_doc, _, page = WORKER["fns"]
    docs = WORKER["docs"]
    try:
        if k not in docs:
            docs[k] = open_doc(WORKER["datas"][k])
        for i in indexes:
            page(docs[k], i)
        return len(indexes), 0
    except Exception:
        return 0, len(indexes)


def run_processes(tool, paths, counts):
    import multiprocessing

    # Small contiguous runs of pages, dealt out over the whole set.
    jobs = []
    for k, n in enumerate(counts):
        jobs += [(k, list(range(i, min(n, i + 4)))) for i in range(0, n, 4)]
    ctx = multiprocessing.get_context("spawn")
    with ctx.Pool(CPUS, initializer=worker_init, initargs=(tool, paths)) as pool:
        pool.map(worker_ready, range(CPUS * 4), chunksize=1)  # every worker started and warm
        start = time.perf_counter()
        results = pool.map(worker_pages, jobs, chunksize=1)
        secs = time.perf_counter() - start
    return secs, sum(r[0] for r in results), sum(r[1] for r in results)


def child(tool, mode, paths):
    if mode == "cores" and tool != "quorvel":
        fns = TOOLS[tool]()
        counts = []
        for p in paths:
            try:
                counts.append(fns[1](fns[0](pathlib.Path(p).read_bytes())))
            except Exception:
                counts.append(0)
        secs, pages, failed = run_processes(tool, paths, counts)
    else:
        fns, datas = load(tool, paths)
        if mode == "single":
            secs, pages, failed = run_single(fns, datas)
        elif mode == "cores":
            secs, pages, failed = run_render_pages(datas)
        elif mode == "warm":
            run_render_pages(datas)
            secs, pages, failed = run_render_pages(datas)
        else:
            secs, pages, failed = run_threads(fns, datas)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{secs} {pages} {failed} {peak}")


# ------------------------------------------------------ the per-page set
#
# A page server per tool: it reads the paths on its arguments' file, then
# answers one request a line on stdin with one line on stdout:
#   "open K"        reads and opens file K (outside any clock): "ok N" (pages) or "fail"
#   "page K I"      renders page I of file K under the clock: "ok SECONDS" or "fail"
#   "close K"       drops file K's document: "ok"

PAGES_PER_FILE = 2
PAGE_TRIES = 3
PAGE_PEERS = ["PyMuPDF", "pypdfium2"]


def page_server(tool, list_file):
    import warnings

    warnings.filterwarnings("ignore")
    paths = pathlib.Path(list_file).read_text().splitlines()
    open_doc, count, page = TOOLS[tool]()
    docs = {}
    out = sys.stdout
    for line in sys.stdin:
        words = line.split()
        reply = "fail"
        try:
            if words[0] == "open":
                k = int(words[1])
                data = pathlib.Path(paths[k]).read_bytes()
                docs[k] = open_doc(data)
                reply = f"ok {count(docs[k])}"
            elif words[0] == "page":
                doc = docs[int(words[1])]
                i = int(words[2])
                start = time.perf_counter()
                page(doc, i)
                reply = f"ok {time.perf_counter() - start:.6f}"
            elif words[0] == "close":
                docs.pop(int(words[1]), None)
                reply = "ok"
        except Exception:
            reply = "fail"
        out.write(reply + "\n")
        out.flush()


class PageServer:
    """One tool's page server, started again after a request past the limit."""

    def __init__(self, tool, list_file, limit):
        self.tool, self.list_file, self.limit = tool, list_file, limit
        self.proc = None
        self.restarts = 0

    def start(self):
        self.proc = subprocess.Popen([sys.executable, __file__, "--page-server", self.tool, self.list_file],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)

    def ask(self, request):
        """The reply's words after "ok", or None (a failure, a crash or the time limit)."""
        if self.proc is None:
            self.start()
        try:
            self.proc.stdin.write(request + "\n")
            self.proc.stdin.flush()
            ready, _, _ = select.select([self.proc.stdout], [], [], self.limit)
            line = self.proc.stdout.readline() if ready else ""
        except (BrokenPipeError, OSError):
            line = ""
        if not line:
            # Past the limit or dead: a fresh server, whose documents are opened again.
            self.stop()
            self.restarts += 1
            return None
        words = line.split()
        return words[1:] if words and words[0] == "ok" else None

    def stop(self):
        if self.proc is not None:
            self.proc.kill()
            self.proc.wait()
            self.proc = None


def page_set_files(smoke):
    """The files of every corpus folder but the encrypted ones, and how many were left out."""
    files = sorted(str(p) for p in CORPUS_ROOT.rglob("*.pdf"))
    plain = [f for f in files if b"/Encrypt" not in pathlib.Path(f).read_bytes()[-4096:]]
    encrypted = len(files) - len(plain)
    return (plain[:2] if smoke else plain), encrypted


TEXT_MAKERS = ("pdftex", "latex", "libreoffice", "openoffice", "microsoft word", "microsoft® word")


def text_set_files(smoke):
    """The corpus files a text maker wrote, and how many files were left out (encrypted or unreadable)."""
    import quorvel

    files, left_out = page_set_files(False)
    chosen = []
    for f in files:
        try:
            meta = quorvel.Document(data=pathlib.Path(f).read_bytes()).metadata
        except Exception:
            left_out += 1
            continue
        said = (meta.get("producer", "") + " " + meta.get("creator", "")).lower()
        if any(m in said for m in TEXT_MAKERS):
            chosen.append(f)
    return (chosen[:2] if smoke else chosen), left_out


def measure_pages(paths, limit, seed, pages_per_file=PAGES_PER_FILE):
    """{(file index, page): {tool: best seconds or None}} over the first pages of each file (all with None)."""
    tools = ["quorvel"] + PAGE_PEERS
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write("\n".join(paths))
        list_file = f.name
    servers = {t: PageServer(t, list_file, limit) for t in tools}
    rnd = random.Random(seed)
    times = {}
    unopened = 0

    def render(t, k, i):
        got = servers[t].ask(f"page {k} {i}")
        if got is None and servers[t].proc is None:
            servers[t].ask(f"open {k}")  # a restarted server opens the file again
        return float(got[0]) if got else None
    try:
        for k in range(len(paths)):
            counts = {}
            for t in tools:
                got = servers[t].ask(f"open {k}")
                counts[t] = int(got[0]) if got else 0
            n = max(counts.values())
            if n == 0:
                unopened += 1
            for i in range(n if pages_per_file is None else min(pages_per_file, n)):
                best = {}
                for t in tools:
                    # The warm-up render, unclocked for the comparison.
                    ok = counts[t] > i and render(t, k, i) is not None
                    best[t] = float("inf") if ok else None
                for _ in range(PAGE_TRIES):
                    order = list(tools)
                    rnd.shuffle(order)
                    for t in order:
                        if best[t] is None:
                            continue
                        got = render(t, k, i)
                        best[t] = None if got is None else min(best[t], got)
                times[(k, i)] = best
            for t in tools:
                servers[t].ask(f"close {k}")
    finally:
        for s in servers.values():
            s.stop()
        os.unlink(list_file)
    return times, unopened, {t: s.restarts for t, s in servers.items()}


def report_pages(paths, left_out, times, unopened, restarts, worst, smoke, root, title=None):
    if title is None:
        title = (f"every corpus page: the first {PAGES_PER_FILE} pages of {len(paths)} files "
                 f"({left_out} encrypted files left out")
    print(f"\n== {title}, {unopened} that no tool opened), warm, best of {PAGE_TRIES}")
    tools = ["quorvel"] + PAGE_PEERS
    failed = {t: sum(1 for b in times.values() if b[t] is None) for t in tools}
    both = {key: b for key, b in times.items() if all(b[t] is not None for t in tools)}
    print(f"{len(times)} pages; {len(both)} rendered by every tool, left out of the sums and ratios: "
          + ", ".join(f"{failed[t]} that {t} failed" for t in tools)
          + (f" (servers restarted after a crash or the time limit: "
             + ", ".join(f"{t} {n}" for t, n in restarts.items()) + ")" if any(restarts.values()) else ""))
    if not both:
        return False
    print(f"{'tool':<26} {'summed s':>9} {'ours / tool, summed':>20}  ours / tool per page: median [quartiles]")
    sums = {t: sum(b[t] for b in both.values()) for t in tools}

    def fastest(b):
        return min(b[t] for t in PAGE_PEERS)

    for t in tools + ["fastest"]:
        total = sums[t] if t != "fastest" else sum(fastest(b) for b in both.values())
        if t == "quorvel":
            print(f"{t:<26} {total:9.3f}")
            continue
        per = [b["quorvel"] / (b[t] if t != "fastest" else fastest(b)) for b in both.values()
               if (b[t] if t != "fastest" else fastest(b)) > 0]
        lo, mid, hi = quartiles(per)
        name = "fastest peer of each page" if t == "fastest" else t
        print(f"{name:<26} {total:9.3f} {sums['quorvel'] / total:19.2f}x  {mid:.2f}x [{lo:.2f}, {hi:.2f}]")
    # Furthest behind: our time over the page's fastest peer.
    ranked = sorted(both.items(), key=lambda kv: kv[1]["quorvel"] / max(fastest(kv[1]), 1e-9), reverse=True)
    print(f"the {min(worst, len(ranked))} pages where we are furthest behind the fastest peer (ms):")
    print(f"  {'ours/fastest':>12} {'quorvel':>9} {'PyMuPDF':>9} {'pypdfium2':>9}  page  file")
    for (k, i), b in ranked[:worst]:
        print(f"  {b['quorvel'] / max(fastest(b), 1e-9):11.1f}x {b['quorvel'] * 1e3:9.2f} {b['PyMuPDF'] * 1e3:9.2f} "
              f"{b['pypdfium2'] * 1e3:9.2f}  {i + 1:>4}  {os.path.relpath(paths[k], root)}")
    behind = sum(1 for b in both.values() if b["quorvel"] > 10 * fastest(b))
    if smoke:
        print("smoke run: two files, no target judged")
        return True
    fast_total = sum(fastest(b) for b in both.values())
    peer_best = min(PAGE_PEERS, key=lambda t: sums[t])
    print(f"summed time vs the fastest peer ({peer_best}): {sums[peer_best] / sums['quorvel']:.2f}x our speed "
          f"(target 1.0x): {'met' if sums['quorvel'] <= sums[peer_best] else 'MISSED'}")
    print(f"pages slower than 10x their fastest peer: {behind} (target 0): {'met' if behind == 0 else 'MISSED'}"
          f"; the per-page fastest peers sum to {fast_total:.3f} s")
    return True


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
            jobs += [(path, first, min(n, first + 3)) for first in range(1, n + 1, 4)]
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
    workers = 1 if mode == "single" else CPUS
    with concurrent.futures.ThreadPoolExecutor(workers) as pool:
        for ok, rss in pool.map(one, jobs):
            failed += not ok
            peak = max(peak, rss)
    secs = time.perf_counter() - start
    return secs, sum(last - first + 1 for _, first, last in jobs), failed, peak


RUNS = [("quorvel", "single"), ("quorvel", "cores"), ("quorvel", "warm"), ("quorvel", "threads")] + \
       [(t, m) for t in PEERS for m in ("single", "cores")]


def measure(paths, rounds, tmp, seed, modes):
    """{(tool, mode): [row per round]}, rounds interleaved in a new order each time."""
    counts = {p: pdftoppm_pages(p) for p in paths}
    # Outside the clock for pdftoppm too: the files in the page cache.
    for p in paths:
        pathlib.Path(p).read_bytes()
    rnd = random.Random(seed)
    rows = {run: [] for run in RUNS}
    for _ in range(rounds):
        order = [run for run in RUNS if run[1] in modes]
        rnd.shuffle(order)
        for tool, mode in order:
            row = (run_pdftoppm(mode, paths, counts, tmp) if tool == "pdftoppm"
                   else run_python_tool(tool, mode, paths))
            rows[(tool, mode)].append(row)
    return rows


def rate(row):
    return row[1] / row[0] if row and row[0] > 0 else None


def quartiles(values):
    if len(values) == 1:
        return values[0], values[0], values[0]
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], statistics.median(values), q[2]


def paired(rows, ours, theirs):
    """Ratios of our pages per second to theirs, one per round both ran in."""
    return [rate(a) / rate(b) for a, b in zip(rows[ours], rows[theirs]) if rate(a) and rate(b)]


def report(name, rows, smoke):
    print(f"\n== {name}")
    print(f"{'tool':<10} {'mode':<8} {'rounds':>6} {'pages':>6} {'failed':>6} {'pages/s (median)':>17} "
          f"{'peak MiB':>9}")
    medians = {}
    for tool, mode in RUNS:
        if not rows[(tool, mode)]:
            continue
        good = [r for r in rows[(tool, mode)] if r is not None]
        if not good:
            print(f"{tool:<10} {mode:<8} unavailable")
            continue
        medians[(tool, mode)] = statistics.median(rate(r) for r in good)
        peak = max(r[3] for r in good)
        print(f"{tool:<10} {mode:<8} {len(good):6d} {good[0][1]:6d} {good[0][2]:6d} "
              f"{medians[(tool, mode)]:17.1f} {peak / 1024:9.1f}")
    if not any(run in medians for run in RUNS if run[0] == "quorvel"):
        return False
    print("paired ratios, our pages/s over theirs in the same round: median [first quartile, third quartile]")
    for ours, theirs in [(("quorvel", "single"), (t, "single")) for t in PEERS] + \
                        [(("quorvel", m), (t, "cores")) for m in ("cores", "warm", "threads") for t in PEERS]:
        ratios = paired(rows, ours, theirs)
        if ratios:
            lo, mid, hi = quartiles(ratios)
            print(f"  quorvel {ours[1]:<7} / {theirs[0]:<9} {theirs[1]:<6} {mid:5.2f}x [{lo:.2f}, {hi:.2f}]")
    if smoke:
        print("smoke run: one short round, no target judged")
        return True

    def verdict(ok):
        return "met" if ok else "MISSED"

    for ours in [("quorvel", "single"), ("quorvel", "cores"), ("quorvel", "warm"), ("quorvel", "threads")]:
        peers = [(t, "single" if ours[1] == "single" else "cores") for t in PEERS]
        peers = [p for p in peers if p in medians]
        if not peers or ours not in medians:
            continue
        fastest = max(peers, key=lambda p: medians[p])
        ratios = paired(rows, ours, fastest)
        if not ratios:
            continue
        mid = statistics.median(ratios)
        what = {"single": "one thread", "cores": "render_pages", "warm": "render_pages after a first call",
                "threads": f"{CPUS} threads of Page.render"}[ours[1]]
        print(f"{what} vs the fastest peer ({fastest[0]}, {'one thread' if fastest[1] == 'single' else f'{CPUS} processes'}): "
              f"{mid:.2f}x (target 1.0x): {verdict(mid >= 1.0)}")
    ours_single = [r[3] for r in rows[("quorvel", "single")] if r]
    mupdf = [r[3] for r in rows[("PyMuPDF", "single")] if r]
    if ours_single and mupdf:
        ours_peak = max(ours_single)
        print(f"peak memory of one thread {ours_peak / 1024:.0f} MiB vs PyMuPDF's {max(mupdf) / 1024:.0f} MiB "
              f"(target: no higher): {verdict(ours_peak <= max(mupdf))}")
    return True


def main():
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--set", choices=("all", "samples", "report", "pages", "text"), default="all")
    ap.add_argument("--page-limit", type=float, default=20.0,
                    help="seconds one page may take a tool in the pages set before it counts as failed")
    ap.add_argument("--worst", type=int, default=25, help="pages listed where we are furthest behind")
    ap.add_argument("--modes", default="single,cores,warm,threads",
                    help="comma-separated modes to run: single, cores, warm, threads (default all)")
    ap.add_argument("--child", nargs=2, metavar=("TOOL", "MODE"), help=argparse.SUPPRESS)
    ap.add_argument("--page-server", nargs=2, metavar=("TOOL", "LIST"), help=argparse.SUPPRESS)
    args = ap.parse_args()
    if not set(args.modes.split(",")) <= {"single", "cores", "warm", "threads"}:
        ap.error(f"--modes: {args.modes!r} is not a list of single, cores, warm and threads")
    if args.page_server:
        page_server(*args.page_server)
        return 0
    if args.child:
        child(args.child[0], args.child[1], [line.strip() for line in sys.stdin if line.strip()])
        return 0
    rounds = 1 if args.smoke else args.rounds
    print(f"load average {os.getloadavg()[0]:.1f} at the start, {CPUS} processors, {DPI} dpi, {rounds} rounds")
    ok = True
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as tmp:
        sets = []
        if args.set in ("all", "samples"):
            if CORPUS.is_dir():
                sets.append(("sample-files", corpus_files(args.smoke)))
            else:
                print(f"no corpus at {CORPUS}: the sample-files set is left out")
        if args.set in ("all", "report"):
            latex = make_latex(tmp, args.smoke)
            if latex:
                sets.append((f"LaTeX report ({pdftoppm_pages(latex)} pages)", [latex]))
        for name, paths in sets:
            rows = measure(paths, rounds, tmp, args.seed, set(args.modes.split(",")))
            ok = report(name, rows, args.smoke) and ok
        if args.set in ("all", "pages"):
            if CORPUS_ROOT.is_dir():
                paths, left_out = page_set_files(args.smoke)
                times, unopened, restarts = measure_pages(paths, args.page_limit, args.seed)
                ok = report_pages(paths, left_out, times, unopened, restarts, args.worst, args.smoke,
                                  CORPUS_ROOT) and ok
            else:
                print(f"no corpus at {CORPUS_ROOT}: the per-page set is left out")
        if args.set in ("all", "text"):
            if CORPUS_ROOT.is_dir():
                paths, left_out = text_set_files(args.smoke)
                times, unopened, restarts = measure_pages(paths, args.page_limit, args.seed, None)
                title = (f"text-heavy pages: every page of the {len(paths)} corpus files pdfTeX, LibreOffice, "
                         f"OpenOffice or Word made ({left_out} files left out: encrypted or unreadable")
                ok = report_pages(paths, left_out, times, unopened, restarts, args.worst, args.smoke,
                                  CORPUS_ROOT, title) and ok
            else:
                print(f"no corpus at {CORPUS_ROOT}: the text set is left out")
    print(f"\nload average {os.getloadavg()[0]:.1f} at the end")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
