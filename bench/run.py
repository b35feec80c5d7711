"""Benchmarks against the tools users would pick instead, side by side in one run.

open: open + page count + every page's boxes, over the corpus.
walk: open + every indirect object read.
ops:  content-stream operations of every page (reported as operators per second).
Each tool runs each task in its own process (peak memory is that process's);
the tools' runs alternate and the best of three counts. --smoke: a few files, once.
"""

import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
RUNS = 3

TOOLS = {
    "open": ["quorvel", "PyMuPDF", "pypdfium2", "pikepdf", "pypdf"],
    "walk": ["quorvel", "PyMuPDF", "pikepdf", "pypdf"],
    "ops": ["quorvel", "pikepdf"],
}


def corpus():
    files = sorted(str(p) for d in ("sample-files", "qpdf-qtest") for p in (CORPUS / d).rglob("*.pdf"))
    # Encrypted files need passwords the tools take differently; leave them out.
    return [f for f in files if b"/Encrypt" not in pathlib.Path(f).read_bytes()[-4096:]]


def run_once(tool, task, files):
    out = subprocess.run(
        [sys.executable, str(HERE / "worker.py"), tool, task],
        input="\n".join(files),
        capture_output=True,
        text=True,
    )
    if out.returncode != 0:
        return None
    secs, count, failed, peak = out.stdout.strip().splitlines()[-1].split()
    return (float(secs), int(count), int(failed), int(peak))


def measure(task, tools, files):
    """Best of RUNS per tool, the tools' runs interleaved so that load changes hit all of them alike."""
    best = {t: None for t in tools}
    for _ in range(RUNS):
        for tool in tools:
            row = run_once(tool, task, files)
            if row is None:
                continue
            if best[tool] is None or row[0] < best[tool][0]:
                best[tool] = row
    return best


def main():
    global RUNS
    if not CORPUS.is_dir():
        print(f"no corpus at {CORPUS}: nothing to measure")
        return 0
    files = corpus()
    if "--smoke" in sys.argv[1:]:
        # A few files, once: the tools still run, nothing is judged.
        RUNS, files = 1, files[:5]
    print(f"{len(files)} files from {CORPUS}; load average {os.getloadavg()[0]:.1f}")
    broken = []
    for task, tools in TOOLS.items():
        rows = measure(task, tools, files)
        base = rows["quorvel"]
        if base is None:
            broken.append(task)
        print(f"\n== {task}")
        print(f"{'tool':<10} {'seconds':>9} {'count':>9} {'failed':>6} {'peak MiB':>9} {'time / quorvel':>15}")
        for tool, row in rows.items():
            if row is None:
                print(f"{tool:<10} {'unavailable':>9}")
                continue
            secs, count, failed, peak = row
            ratio = secs / base[0] if base and base[0] > 0 else float("nan")
            # Rates, not times, compare here: the tools count slightly different operations.
            extra = ""
            if task == "ops" and secs > 0 and base and base[0] > 0:
                extra = f"  ({count / secs:,.0f} ops/s; quorvel's rate {(base[1] / base[0]) / (count / secs):.2f}x)"
            print(f"{tool:<10} {secs:9.3f} {count:9d} {failed:6d} {peak / 1024:9.1f} {ratio:15.2f}{extra}")
    if broken:
        print(f"quorvel's own runs failed: {', '.join(broken)}")
        return 1
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
