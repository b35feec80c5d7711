"""Benchmarks against the tools users would pick instead, side by side in one run.

open: open + page count + every page's boxes, over the corpus.
walk: open + every indirect object read.
ops:  content-stream operations of every page (reported as operators per second).
Each tool runs each task in its own process (peak memory is that process's),
with each file's bytes read before its clock and a warm-up call before any;
the tools' runs alternate over three rounds and each ratio is paired within a
round. --smoke: a few files, once, nothing judged.
"""

import pathlib
import sys

import timing

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
RUNS = 3

TOOLS = {
    "open": ["quorvel", "PyMuPDF", "pypdfium2", "pikepdf", "pypdf"],
    "walk": ["quorvel", "PyMuPDF", "pikepdf", "pypdf"],
    "ops": ["quorvel", "pikepdf"],
}


def measure(task, tools, files, rounds):
    """Every tool's FileTimes per round, the tools' runs interleaved."""
    runs = {t: [] for t in tools}
    for _, tool in timing.order(rounds, tools):
        runs[tool].append(timing.run_child([sys.executable, str(HERE / "worker.py"), tool, task], files))
    return runs


def main():
    if not CORPUS.is_dir():
        print(f"no corpus at {CORPUS}: nothing to measure")
        return 0
    files, rounds = timing.corpus_files(CORPUS, "--smoke" in sys.argv[1:], RUNS)
    broken = []
    for task, tools in TOOLS.items():
        runs = measure(task, tools, files, rounds)
        if not any(runs["quorvel"]):
            broken.append(task)
        print(f"\n== {task}")
        rows = timing.print_corpus_table(runs, files, "quorvel", unit="ops" if task == "ops" else "count",
                                         rate=task == "ops")
        if task == "ops" and rows.get("quorvel") and rows.get("pikepdf"):
            # Rates, not times, compare here: the tools count slightly different operations.
            both, theirs = rows["pikepdf"][0], rows["pikepdf"][2]
            ours = next(r for r in runs["quorvel"] if r).count(both)
            rates = [x * ours / theirs for x in rows["pikepdf"][4]] if theirs else []
            print(f"quorvel's rate / pikepdf's over the files both read: {timing.ratio_text(rates)}")
    print(f"\n{timing.load()}")
    if broken:
        print(f"quorvel's own runs failed: {', '.join(broken)}")
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
