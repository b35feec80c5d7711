"""Every fresh-file edit over the corpus, each output checked by qpdf --check.

Runs rewrite, decrypt, encrypt, merge (the file with itself), split, the
rewriting rotate and the rewriting watermark over every PDF under
../shared/corpus (or the folders given), and checks each output with
`qpdf --check` when the input passes it. Counts, per operation: outputs that
pass, outputs that fail, refusals (PdfError), and inputs left out because
qpdf finds fault with them already. Not a timed run.

    PYTHONPATH=build/pkg .venv/bin/python bench/edit_qpdf_check.py [dir ...] [--jobs 3] [--list]
"""
import argparse
import collections
import concurrent.futures
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
CORPUS = ROOT.parent / "shared" / "corpus"

# One worker process per shard: a crash or a hang costs that shard's rest,
# which is counted, not the run.
WORKER = r"""
import sys
import quorvel
from quorvel._quorvel import write as w
overlay = (w.Pdf() | (w.Page() | w.Text("WM", (100, 100), size=40))).to_bytes()
OPS = {
    "rewrite": w.rewrite,
    "decrypt": w.decrypt,
    "encrypt": lambda d: w.encrypt(d, owner_password="o"),
    "merge": lambda d: w.merge([d, d]),
    "split": lambda d: (w.split(d, 1) or [None])[0],
    "rotate": lambda d: w.rotate(d, 90, rewrite=True),
    "watermark": lambda d: w.watermark(d, overlay, rewrite=True),
}
out_dir, shard = sys.argv[1], sys.argv[2]
for n, path in enumerate(sys.stdin.read().split("\n")):
    if not path:
        continue
    data = open(path, "rb").read()
    for name, op in OPS.items():
        try:
            result = op(data)
        except quorvel.PdfError as e:
            print("ERR", name, path, str(e).replace("\n", " ")[:200], sep="\t", flush=True)
            continue
        if result is None:
            print("NONE", name, path, sep="\t", flush=True)
            continue
        out = f"{out_dir}/{shard}-{n}-{name}.pdf"
        open(out, "wb").write(result)
        print("OUT", name, path, out, sep="\t", flush=True)
"""
OPS = ["rewrite", "decrypt", "encrypt", "merge", "split", "rotate", "watermark"]


def qpdf_check(path):
    """0 when qpdf finds nothing wrong, else its exit code (3: warnings)."""
    try:
        r = subprocess.run(["qpdf", "--check", path], capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return "timeout"
    if r.returncode == 0 and b"WARNING" in r.stdout + r.stderr:
        return 3
    return r.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dirs", nargs="*", type=pathlib.Path)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--list", action="store_true", help="name every failing output")
    args = ap.parse_args()
    dirs = args.dirs or [CORPUS]
    if not all(d.is_dir() for d in dirs):
        sys.exit(f"not found: {[str(d) for d in dirs if not d.is_dir()]}")
    files = sorted(str(p) for d in dirs for p in d.rglob("*.pdf"))
    with tempfile.TemporaryDirectory() as out_dir:
        procs = [
            subprocess.Popen([sys.executable, "-c", WORKER, out_dir, str(k)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            for k in range(args.jobs)
        ]
        results = [p.communicate("\n".join(files[k::args.jobs])) for k, p in enumerate(procs)]
        lines = []
        for p, (stdout, stderr) in zip(procs, results):
            if p.returncode != 0:
                print(f"worker ended with {p.returncode}: {stderr[-2000:]}")
            lines += [line.split("\t") for line in stdout.splitlines()]
        done = {(f[1], f[2]) for f in lines}
        missing = [(op, f) for f in files for op in OPS if (op, f) not in done]
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            verdict_in = dict(zip(files, pool.map(qpdf_check, files)))
            outs = [f for f in lines if f[0] == "OUT"]
            verdict_out = list(pool.map(qpdf_check, [f[3] for f in outs]))

    count = collections.defaultdict(collections.Counter)
    failures = []
    for f, v in zip(outs, verdict_out):
        _, op, src, _ = f
        if verdict_in[src] != 0:
            count[op]["skipped (input fails qpdf)"] += 1
        elif v == 0:
            count[op]["pass"] += 1
        else:
            count[op]["FAIL"] += 1
            failures.append((op, src, v))
    for f in lines:
        if f[0] == "ERR":
            count[f[1]]["refused (PdfError)"] += 1
        elif f[0] == "NONE":
            count[f[1]]["no output"] += 1
    for op, f in missing:
        count[op]["worker lost"] += 1
    sound = sum(1 for v in verdict_in.values() if v == 0)
    print(f"{len(files)} files, {sound} pass qpdf --check, {len(files) - sound} do not (their outputs are left out)")
    keys = ["pass", "FAIL", "refused (PdfError)", "skipped (input fails qpdf)", "no output", "worker lost"]
    print(f"{'operation':<10} " + " ".join(f"{k:>27}" for k in keys))
    for op in OPS:
        print(f"{op:<10} " + " ".join(f"{count[op][k]:>27}" for k in keys))
    # Why inputs qpdf finds sound were refused, most frequent first.
    reasons = collections.Counter(
        (f[1], re.sub(r"\d+", "N", f[3])[:90]) for f in lines if f[0] == "ERR" and verdict_in[f[2]] == 0
    )
    if reasons:
        print("\nrefusals of inputs that pass qpdf --check:")
        for (op, msg), n in sorted(reasons.items(), key=lambda kv: (-kv[1], kv[0])):
            print(f"  {n:>4} {op:<10} {msg}")
    if failures:
        print(f"\n{len(failures)} outputs fail qpdf --check while their input passes:")
        for op, src, v in failures if args.list else failures[:40]:
            print(f"  {op:<10} qpdf={v} {src}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
