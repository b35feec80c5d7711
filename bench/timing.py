"""How every benchmark script times and reports, so that each tool is timed
the same way:

- imports, warm-up calls and reading the input files happen before the
  clock, for ours and every peer alike (a child reads each file's bytes,
  then starts the clock and hands the tool the bytes);
- the tools run in interleaved rounds (the order rotating from round to
  round), so that a change of load hits all of them alike;
- a ratio is paired: one per round, from the two times of that round; the
  tables print its median with the quartiles, never one best time;
- a slow peer runs on a fixed, printed sample of the set, each file with a
  time limit, and its ratio is taken over those files only;
- a smoke run judges no target.
"""

import json
import os
import pathlib
import random
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
from make_sample import build_pdf  # noqa: E402


# ------------------------------------------------------------ figures


def quartiles(values):
    """(lower quartile, median, upper quartile) of a non-empty sequence."""
    v = sorted(values)
    if len(v) < 2:
        return v[0], v[0], v[0]
    q1, q2, q3 = statistics.quantiles(v, n=4, method="inclusive")
    return q1, q2, q3


def median(values):
    """The median of the values that are not None, or None."""
    v = [x for x in values if x is not None]
    return statistics.median(v) if v else None


def paired(num, den):
    """num[r] / den[r] for every round r in which both ran."""
    return [a / b for a, b in zip(num, den) if a is not None and b is not None and b > 0]


def ratio_text(ratios, width=0):
    """'1.23x (1.20-1.31)': the median and the quartiles of paired ratios."""
    if not ratios:
        text = "-"
    else:
        q1, m, q3 = quartiles(ratios)
        text = f"{m:.2f}x ({q1:.2f}-{q3:.2f})"
    return f"{text:>{width}}" if width else text


RATIO_NOTE = "ratios: median (quartiles) of one ratio per round, both times from that round"


class Rounds:
    """Every tool's figure in every round; None where it failed or was left out."""

    def __init__(self, tools=()):
        self.values = {t: [] for t in tools}

    def add(self, tool, value):
        self.values.setdefault(tool, []).append(value)

    def of(self, tool):
        return self.values.get(tool, [])

    def median(self, tool):
        return median(self.of(tool))

    def ratios(self, num, den):
        """Paired ratios num / den, one per round."""
        return paired(self.of(num), self.of(den))

    def ok(self, tool):
        return any(v is not None for v in self.of(tool))


def order(rounds, tools):
    """(round, tool) in interleaved rounds, the order of the tools rotating
    so that no tool always runs first (after a pause) or last."""
    tools = list(tools)
    for r in range(rounds):
        k = r % len(tools) if tools else 0
        for tool in tools[k:] + tools[:k]:
            yield r, tool


def fresh_rounds(child, tools, path, runs, rounds, build, before=""):
    """Interleaved rounds of `child` (a `python -c` program given tool, path
    and runs) in a fresh process per tool and round: tool -> the JSON of
    each round's last line, None for a round that failed. quorvel runs from
    build/pkg, "before" from before/pkg."""
    results = {t: [] for t in tools}
    for _, tool in order(rounds, tools):
        env = dict(os.environ)
        if tool == "quorvel":
            env["PYTHONPATH"] = os.path.join(build, "pkg")
        elif tool == "before":
            env["PYTHONPATH"] = os.path.join(before, "pkg")
        r = subprocess.run([sys.executable, "-c", child, tool, path, str(runs)], capture_output=True, text=True,
                           env=env)
        results[tool].append(json.loads(r.stdout.strip().splitlines()[-1]) if r.returncode == 0 else None)
    return results


def in_process(fns, rounds):
    """Rounds of seconds of the callables (name -> fn) run in this process:
    one warm-up call of each before any clock, then interleaved rounds."""
    for fn in fns.values():
        fn()
    got = Rounds(fns)
    for _, name in order(rounds, fns):
        t = time.perf_counter()
        fns[name]()
        got.add(name, time.perf_counter() - t)
    return got


# ------------------------------------------------------------- verdicts


def smoke_note(smoke):
    if smoke:
        print("smoke run: tiny inputs, one round; no target is judged")


def target(text, met, smoke):
    """'target <text>: met' or '...: MISSED'; a smoke run judges nothing."""
    if smoke:
        return ""
    return f"target {text}: {'met' if met else 'MISSED'}"


def judge(text, ratios, want, smoke):
    """Prints the verdict on a target of at least `want` times, from the
    median of paired ratios; a smoke run judges nothing."""
    m = median(ratios)
    verdict = target(f"{text} >= {want}x (median {m or 0:.2f}x)", m is not None and m >= want, smoke)
    if verdict:
        print(verdict)


def load():
    a, b, c = os.getloadavg()
    return f"load {a:.2f} {b:.2f} {c:.2f} over {os.cpu_count()} processors"


# A one-page PDF, cross-reference table and all, so that strict tools take it
# without a warning (qpdf exits 3 on one): what a command takes to start.
EMPTY_PAGE = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>"])


def sample(files, size, label, seed=64, root=None):
    """A fixed sample of `size` of the files (the same on every run), printed."""
    if len(files) <= size:
        return list(files)
    picked = sorted(random.Random(seed).sample(sorted(files), size))
    names = [os.path.relpath(f, root) if root else os.path.basename(f) for f in picked]
    print(f"{label}: a fixed sample of {size} of the {len(files)} files: {' '.join(names)}")
    return picked


# -------------------------------------------------- per-file child runs


class Timeout(Exception):
    pass


def _alarm(signum, frame):
    raise Timeout


def child_loop(fn, paths, limit=None, warm=True, overhead=0.0, warm_fn=None):
    """Runs fn(data, path) over the files, in this process: each file's bytes
    are read before its clock starts; the first file once more before any
    clock, for the imports and first-call set-up (through `warm_fn` when
    given: a tool on a sample of pages warms up on one of them). Prints a line per file,
    'seconds<TAB>count<TAB>path' or 'fail<TAB>0<TAB>path' (an exception, or
    past `limit` seconds), then 'peak <KiB>'. `overhead` is taken off each
    time: a command's start-up, which an in-process tool does not pay."""
    import warnings

    warnings.filterwarnings("ignore")
    if limit:
        signal.signal(signal.SIGALRM, _alarm)
    if warm and paths:
        try:
            with open(paths[0], "rb") as f:
                data = f.read()
            if limit:
                signal.alarm(int(limit))
            (warm_fn or fn)(data, paths[0])
        except Exception:
            pass
        finally:
            signal.alarm(0)
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        count, secs = 0, None
        try:
            if limit:
                signal.alarm(int(limit))
            start = time.perf_counter()
            count = fn(data, path)
            secs = max(0.0, time.perf_counter() - start - overhead)
        except BaseException as e:  # a tool's own errors, or the limit
            if isinstance(e, KeyboardInterrupt):
                raise
        finally:
            signal.alarm(0)
        print(f"{'fail' if secs is None else f'{secs:.6f}'}\t{int(count or 0)}\t{path}", flush=True)
    peak = max(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
               resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
    print(f"peak {peak}", flush=True)


class FileTimes:
    """One child's run: per file (seconds, count), the files it failed, its peak RSS."""

    def __init__(self):
        self.times, self.failed, self.peak_kib = {}, set(), 0

    def total(self, files):
        return sum(self.times[f][0] for f in files)

    def count(self, files=None):
        return sum(self.times[f][1] for f in (self.times if files is None else files))


def run_child(cmd, paths, env=None):
    """Runs a child that calls child_loop over `paths` (on its standard input,
    a path a line); its FileTimes, or None when it ended in error."""
    out = subprocess.run(cmd, input="\n".join(paths), capture_output=True, text=True, env=env)
    got = FileTimes()
    for line in out.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) == 3:
            if parts[0] == "fail":
                got.failed.add(parts[2])
            else:
                got.times[parts[2]] = (float(parts[0]), int(parts[1]))
        elif line.startswith("peak "):
            got.peak_kib = int(line.split()[1])
    if out.returncode != 0 and not got.times:
        tail = out.stderr.strip().splitlines()[-1:]
        print(f"  {' '.join(map(str, cmd[-2:]))} ended with status {out.returncode}: {tail}")
        return None
    return got


def stdin_paths():
    return [line.strip() for line in sys.stdin.read().split("\n") if line.strip()]


def common(runs_a, runs_b, files):
    """The files that both sides read in every round they ran."""
    keep = set(files)
    for r in list(runs_a) + list(runs_b):
        if r is not None:
            keep &= set(r.times)
    return [f for f in files if f in keep]


# ---------------------------------------------------- whole processes


GNU_TIME = "/usr/bin/time"


def _spawn(cmd, rss_file, **kw):
    """Popen of cmd, under GNU time when it is installed: a forked child's own
    maximum RSS counts the parent's pages until it execs, so the peak comes
    from the small time process around the command."""
    if os.path.exists(GNU_TIME):
        cmd = [GNU_TIME, "-f", "%M", "-o", rss_file, *cmd]
    # A session of its own: a run past its limit is ended with everything it started.
    return subprocess.Popen(cmd, start_new_session=True, **kw)


def _wait(proc, timeout, rss_file):
    """(exit code, peak RSS MiB) of the child."""
    timer = threading.Timer(timeout, lambda: os.killpg(proc.pid, signal.SIGKILL)) if timeout else None
    if timer:
        timer.start()
    try:
        _, status, usage = os.wait4(proc.pid, 0)
    finally:
        if timer:
            timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    peak = usage.ru_maxrss / 1024.0
    try:
        with open(rss_file) as f:
            peak = int(f.read().split()[-1]) / 1024.0
    except (OSError, ValueError, IndexError):
        pass
    return proc.returncode, peak


def process(cmd, env=None, timeout=None):
    """Wall seconds and peak RSS in MiB of one child process, and its
    standard output; None when it fails or passes `timeout`. For tools that
    exist only as commands, or runs whose figure is the whole process."""
    with tempfile.TemporaryFile() as out, tempfile.NamedTemporaryFile() as rss:
        t0 = time.perf_counter()
        proc = _spawn(cmd, rss.name, stdout=out, stderr=subprocess.DEVNULL, env=env)
        code, peak = _wait(proc, timeout, rss.name)
        secs = time.perf_counter() - t0
        if code != 0:
            return None
        out.seek(0)
        return secs, peak, out.read().decode(errors="replace")


def start_up(cmd, runs=7):
    """A command's median wall time on a tiny input: its start-up, which a
    tool timed inside its own process does not pay, to take off its times."""
    return median([(process(cmd) or (None,))[0] for _ in range(runs)]) or 0.0


def timed_python(prog, args, env):
    """Runs `prog` in a fresh interpreter; the program prints its own seconds
    last, timed after its imports and after reading its input. ((seconds, peak
    RSS MiB), None), or (None, [the last line of its errors])."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile() as rss:
        proc = _spawn([sys.executable, "-c", prog, *args], rss.name, stdout=out, stderr=err, env=env)
        code, peak = _wait(proc, None, rss.name)
        out.seek(0)
        err.seek(0)
        text, errors = out.read().decode(), err.read().decode(errors="replace")
    if code != 0 or not text.split():
        return None, errors.strip().splitlines()[-1:] or ["no output"]
    return (float(text.split()[-1]), peak), None


# ------------------------------------------------------ corpus tables


def corpus_files(corpus, smoke, rounds, dirs=("sample-files", "qpdf-qtest")):
    """The corpus files the peers all take without a password, and the
    rounds: five files and one round in a smoke run. Prints what it runs."""
    files = sorted(str(p) for d in dirs for p in (corpus / d).rglob("*.pdf"))
    # Encrypted files need passwords the tools take differently; leave them out.
    files = [f for f in files if b"/Encrypt" not in pathlib.Path(f).read_bytes()[-4096:]]
    if smoke:
        rounds, files = 1, files[:5]
    smoke_note(smoke)
    print(f"{len(files)} files from {corpus}, {rounds} round(s); {load()}")
    print(RATIO_NOTE)
    return files, rounds


def corpus_rows(runs, files, base, per_unit=False):
    """Per tool, from its FileTimes of every round (None where a round
    failed): (files compared, median seconds, count, peak MiB, paired ratios
    tool / base, failures). The base tool's row is over every file it read
    in every round; a peer's, and its ratio, over the files both read in
    every round, so that a file one of them fails is left out of both."""
    rows = {}
    base_runs = runs.get(base) or []
    for tool, got in runs.items():
        ok = [r for r in got if r is not None]
        if not ok:
            rows[tool] = None
            continue
        if tool == base:
            files_here = common(ok, [], files)
            ratios = [1.0] * len(ok)
        else:
            files_here = common(ok, base_runs, files)
            def figure(r):
                if r is None:
                    return None
                if per_unit:
                    return r.total(files_here) / r.count(files_here) if r.count(files_here) else None
                return r.total(files_here)

            ratios = paired([figure(r) for r in got], [figure(r) for r in base_runs])
        secs = median([r.total(files_here) for r in ok])
        failed = max(len(r.failed) for r in ok)
        rows[tool] = (files_here, secs, ok[0].count(files_here), max(r.peak_kib for r in ok) / 1024.0, ratios, failed)
    return rows


def print_corpus_table(runs, files, base, name="tool", unit="count", rate=False, width=12, per_unit=False):
    """A table of corpus_rows: seconds and ratio 'time / base' (> 1: the base is faster)."""
    rows = corpus_rows(runs, files, base, per_unit)
    print(f"{name:<{width}} {'files':>6} {'left out':>8} {'seconds':>9} {unit:>9} {'failed':>6} {'peak MiB':>9}"
          f"  {('time per ' + unit.rstrip('s') if per_unit else 'time') + ' / ' + base:<22}{'  rate' if rate else ''}")
    for tool, row in rows.items():
        if row is None:
            print(f"{tool:<{width}} unavailable")
            continue
        files_here, secs, count, peak, ratios, failed = row
        extra = f"  {count / secs:,.0f} {unit}/s" if rate and secs else ""
        print(f"{tool:<{width}} {len(files_here):>6} {len(files) - len(files_here):>8} {secs:9.4f} {count:>9d}"
              f" {failed:>6d} {peak:9.1f}  {ratio_text(ratios):<22}{extra}")
    return rows
