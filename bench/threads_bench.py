"""Whole-document work on every core: the same work on one thread and on
eight, judged by CPU time as well as wall time, since on a shared machine
eight free cores are rare. CPU inflation = CPU seconds (user + system) of
the eight-thread run / those of the one-thread run: 1.00 is ideal scaling,
whatever the load; the wall ratio (one thread / eight) is printed beside it
and means most on a quiet machine.

- Layout: whole-document Markdown of the generated 100-page LaTeX book and
  of every corpus file, by the engine's driver on one worker and on eight
  (each file's bytes read and a warm-up call before any clock); the book
  also as a second call on its document; the corpus rows count the files
  where eight workers took longer than one, and how many of them are still
  slower when timed again on their own, in more calls and rounds.
- Writing: write.rewrite, write.encrypt and write.split (every 10 pages)
  of a 1,000-page reportlab file from eight Python threads, each on a
  document of its own, against one thread doing all eight documents' calls
  in turn.

Only our engine runs here: the figures compare it with itself. First, the
machine's own ceiling: a plain C++ loop of no quorvel code, on one thread
and on eight, and alone on each processor in turn (on a shared host some
processors run it much slower than others, which bounds every figure here). Minor page
faults and context switches are printed as counts (getrusage).

Usage: python3 bench/threads_bench.py [--build DIR] [--smoke] [--only layout|writing]
"""

import argparse
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import threading
import time

import driver
import edit_bench
import timing

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
sys.path.insert(0, str(HERE.parent / "tests" / "py"))
import latex_book  # noqa: E402

THREADS = 8
ROUNDS = 3
CALLS = 4  # calls per thread and round in the eight-thread run
WRITE_TARGET = 5.0
LAYOUT_TARGET = 6.0
CONFIRM_FILES = 20  # the slower files timed again, at most
CONFIRM_CALLS = 11


def usage():
    u = resource.getrusage(resource.RUSAGE_SELF)
    return time.perf_counter(), u.ru_utime + u.ru_stime, u.ru_minflt, u.ru_nvcsw + u.ru_nivcsw


def delta(a, b):
    return tuple(y - x for x, y in zip(a, b))


def write_ops():
    from quorvel._quorvel import write as w

    return {
        "write.rewrite": lambda d: w.rewrite(d),
        "write.encrypt": lambda d: w.encrypt(d, user_password="u", owner_password="o"),
        "write.split": lambda d: w.split(d, 10),
    }


def one_thread(op, docs, calls):
    for _ in range(calls):
        for d in docs:
            op(d)


def many_threads(op, docs, calls):
    start = threading.Barrier(len(docs) + 1)

    def body(d):
        start.wait()
        for _ in range(calls):
            op(d)

    ts = [threading.Thread(target=body, args=(d,)) for d in docs]
    for t in ts:
        t.start()
    start.wait()
    for t in ts:
        t.join()


def row(name, one, many, target=None, smoke=False):
    """one, many: per round (wall, cpu, faults, switches)."""
    wall = timing.paired([m[0] for m in one], [m[0] for m in many])
    cpu = timing.paired([m[1] for m in many], [m[1] for m in one])
    faults = timing.median([m[2] for m in many]), timing.median([m[2] for m in one])
    switches = timing.median([m[3] for m in many]), timing.median([m[3] for m in one])
    print(f"{name:<30} {timing.ratio_text(cpu):>20} {timing.ratio_text(wall):>20} "
          f"{timing.median([m[1] for m in one]):8.2f} {timing.median([m[1] for m in many]):8.2f}"
          f" {faults[1]:>9.0f} {faults[0]:>9.0f} {switches[0]:>9.0f}")
    return wall, cpu


HEADER = (f"{'work':<30} {'CPU inflation 8/1':>20} {'wall 1/8':>20} {'CPU 1':>8} {'CPU 8':>8}"
          f" {'faults 1':>9} {'faults 8':>9} {'switch 8':>9}")


def reportlab_file(tmp, pages):
    """The editing benchmark's reportlab file of `pages` pages, or None."""
    path = os.path.join(tmp, "reportlab.pdf")
    try:
        subprocess.run([sys.executable, "-c", edit_bench.REPORTLAB, path, str(pages)], check=True,
                       capture_output=True)
    except subprocess.CalledProcessError:
        print("reportlab is not installed: the writing figures use the book")
        return None
    return path


def writing(source, rounds, smoke):
    data = pathlib.Path(source).read_bytes()
    docs = [bytes(bytearray(data)) for _ in range(THREADS)]  # a document of its own per thread
    calls = 1 if smoke else CALLS
    print(f"\n-- writing {os.path.basename(source)} ({len(data) / 1e6:.1f} MB): {THREADS} documents x {calls} calls, on 1 thread and on {THREADS}; "
          f"{rounds} round(s); {timing.load()}")
    print(HEADER)
    verdicts = []
    for name, op in write_ops().items():
        op(docs[0])  # warm-up
        got = {"one": [], "many": []}
        runs = {"one": lambda: one_thread(op, docs, calls), "many": lambda: many_threads(op, docs, calls)}
        for _, k in timing.order(rounds, list(runs)):
            a = usage()
            runs[k]()
            got[k].append(delta(a, usage()))
        wall, cpu = row(name, got["one"], got["many"])
        verdicts.append((name, wall, cpu))
    for name, wall, _ in verdicts:
        timing.judge(f"{name} on {THREADS} threads / 1 (wall)", wall, WRITE_TARGET, smoke)


def driver_run(exe, workers, files, again=False):
    """The layout driver's FileTimes and its own CPU seconds of the timed calls."""
    mode = ["again"] if again else []
    out = subprocess.run([exe, "markdown", *mode, str(workers), *files], capture_output=True, text=True)
    times, cpu, faults, switches = {}, 0.0, 0, 0
    for line in out.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) == 3 and parts[0] != "fail":
            times[parts[2]] = float(parts[0])
        elif line.startswith("cpu "):
            _, c, faults, switches = line.split()
            cpu, faults, switches = float(c), int(faults), int(switches)
    return times, cpu, faults, switches


def is_slower(one, many):
    return many > one * 1.05 and many - one > 0.0005


def confirm(exe, files, rounds):
    """One timing a file in a run of 700 swings by more than the margin;
    each file found slower is timed again, CONFIRM_CALLS calls a run in
    interleaved rounds, and the medians of all its calls judged alike."""
    still = []
    for path in files:
        got = {1: [], THREADS: []}
        for _, w in timing.order(rounds, list(got)):
            out = subprocess.run([exe, "markdown", str(w), *[path] * CONFIRM_CALLS], capture_output=True, text=True)
            got[w] += [float(l.split("\t")[0]) for l in out.stdout.splitlines() if l.endswith(path) and not l.startswith("fail")]
        one, many = timing.median(got[1]), timing.median(got[THREADS])
        if one and many and is_slower(one, many):
            still.append((many / one, many - one, path))
    print(f"   of those, timed again ({CONFIRM_CALLS} calls a run, {rounds} rounds each way), still slower: {len(still)}")
    for ratio, extra, p in sorted(still, reverse=True):
        print(f"     {ratio:5.2f}x (+{extra * 1000:.1f} ms) {os.path.relpath(p, CORPUS)}")


def layout(build, book, files, rounds, smoke):
    exe = driver.path(build, "layout_bench")
    print(f"\n-- layout: Markdown by the engine's driver on 1 worker and on {THREADS}; {rounds} round(s); "
          f"{timing.load()}")
    print(HEADER)
    # The first call on a freshly loaded document, and a second call on it,
    # which finds the first call's fonts and kept worker documents: as warm
    # on one worker as on eight.
    sets = ([("LaTeX book (100 pages)", [book], False), ("LaTeX book, second call", [book], True)] if book else [])
    sets += [("corpus files", files, False)] if files else []
    for label, paths, again in sets:
        got = {1: [], THREADS: []}
        for _, w in timing.order(rounds, list(got)):
            got[w].append(driver_run(exe, w, paths, again))
        common = set(paths)
        for r in got[1] + got[THREADS]:
            common &= set(r[0])
        keep = [p for p in paths if p in common]
        per = {w: [(sum(r[0][p] for p in keep), r[1], r[2], r[3]) for r in got[w]] for w in got}
        wall, _ = row(f"{label}", per[1], per[THREADS])
        if len(paths) > 1:
            print(f"   {len(keep)} of {len(paths)} files read by both in every round ({len(paths) - len(keep)} left out)")
            slower = []
            for p in keep:
                one = timing.median([r[0][p] for r in got[1]])
                many = timing.median([r[0][p] for r in got[THREADS]])
                if is_slower(one, many):
                    slower.append((many / one, many - one, p))
            print(f"   files where {THREADS} workers took over 5% (and 0.5 ms) longer than 1: {len(slower)}")
            for ratio, extra, p in sorted(slower, reverse=True)[:10]:
                print(f"     {ratio:5.2f}x (+{extra * 1000:.1f} ms) {os.path.relpath(p, CORPUS)}")
            if slower and not smoke:
                confirm(exe, [p for _, _, p in sorted(slower, reverse=True)[:CONFIRM_FILES]], rounds)
        elif not smoke:
            timing.judge(f"{label}: {THREADS} workers / 1 (wall)", wall, LAYOUT_TARGET, smoke)


def machine(build, rounds, smoke):
    """The machine's own ceiling: the reference loop (no quorvel code) on one
    thread and on every processor, and alone on each processor in turn."""
    exe = driver.path(build, "machine_reference")
    items = THREADS * (2 if smoke else 80)
    got = {"shared": [], "fixed": [], "spread": []}
    for _ in range(rounds):
        out = subprocess.run([exe, str(THREADS), str(items)], capture_output=True, text=True, check=True)
        secs, alone = {}, []
        for line in out.stdout.splitlines():
            parts = line.split()
            if parts[0] == "alone":
                alone.append(float(parts[2]))
            else:
                secs[parts[0]] = float(parts[1])
        got["shared"].append(secs["one"] / secs["shared"])
        got["fixed"].append(secs["one"] / secs["fixed"])
        if alone and min(alone) > 0:
            got["spread"].append(max(alone) / min(alone))
    print(f"\n-- the machine: a plain C++ loop (strings through the allocator, none of quorvel's code) on 1 thread "
          f"and on {THREADS}; {rounds} round(s); {timing.load()}")
    print(f"   {THREADS} threads / 1 (wall): items taken from one counter {timing.ratio_text(got['shared'])}, "
          f"a fixed share each {timing.ratio_text(got['fixed'])}")
    print(f"   the same share alone on each processor in turn: the slowest took {timing.ratio_text(got['spread'])} "
          f"the fastest's time (the {THREADS}-thread figures below depend on this state of the machine, whatever the code)")


def main():
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--only", choices=["layout", "writing"], help="run one part of the benchmark")
    args = ap.parse_args()
    timing.smoke_note(args.smoke)
    print(timing.RATIO_NOTE)
    rounds = 1 if args.smoke else ROUNDS
    with tempfile.TemporaryDirectory() as tmp:
        pages = latex_book.book(12 if args.smoke else 100)
        try:
            book = str(latex_book.build(tmp, pages))
        except (OSError, subprocess.CalledProcessError):
            book = None
            print("pdflatex is not installed: no book, no writing figures")
        files = sorted(str(p) for p in CORPUS.rglob("*.pdf")) if CORPUS.is_dir() else []
        if args.smoke:
            files = files[:3]
        machine(args.build, rounds, args.smoke)
        if args.only != "writing":
            layout(args.build, book, files, rounds, args.smoke)
        source = reportlab_file(tmp, 30 if args.smoke else 1000) or book
        if source and args.only != "layout":
            writing(source, rounds, args.smoke)
    print(f"\n{timing.load()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
