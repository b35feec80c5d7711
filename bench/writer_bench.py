"""Writer: a generated 10,000-page graph (~300,000 small objects, 10,000
content streams of ~4 KB) written with object streams, compression level 6
and a cross-reference stream.

Rows: ours from slots to bytes; ours reading the uncompressed file and
writing it; pikepdf save and qpdf, each rewriting that uncompressed file.
Each tool runs in its own process (peak RSS is that process's); rounds are
interleaved and the best counts; a timing counts only when its output passes
qpdf --check. Ratios are against qpdf.

Usage: python3 bench/writer_bench.py [--build DIR] [--pages N] [--rounds N] [--smoke]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

import driver

PIKEPDF = """
import sys, pikepdf
pikepdf.settings.set_flate_compression_level(6)
with pikepdf.open(sys.argv[1]) as pdf:
    pdf.save(sys.argv[2], object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=True)
"""


def timed(cmd):
    """Wall seconds and peak RSS (MiB) of one child process, or None when it fails."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    secs = time.perf_counter() - t0
    out = proc.stdout.read().decode()
    proc.stdout.close()
    proc.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        return None
    return secs, usage.ru_maxrss / 1024.0, out


def qpdf_ok(path):
    r = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    return r.returncode == 0 and "WARNING" not in r.stdout + r.stderr


def main() -> int:
    ap = argparse.ArgumentParser()
    driver.add_arguments(ap)
    ap.add_argument("--pages", type=int, default=10_000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    if args.smoke:
        args.pages, args.rounds = 20, 1
    exe = driver.path(args.build, "writer_bench")
    try:
        import pikepdf  # noqa: F401
        have_pikepdf = True
    except ImportError:
        have_pikepdf = False
    print(f"load: {os.getloadavg()[0]:.2f} (1 min), {os.cpu_count()} processors")
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        src = tmp / "in.pdf"
        subprocess.run([exe, "generate", str(args.pages), str(src)], check=True)
        print(f"input: {args.pages} pages, {src.stat().st_size / 2**20:.1f} MiB uncompressed")
        tools = {
            "quorvel slots -> bytes": [exe, "slots", str(args.pages), str(tmp / "slots.pdf")],
            "quorvel load + write": [exe, "rewrite", str(src), str(tmp / "ours.pdf")],
            "qpdf": ["qpdf", "--object-streams=generate", "--compression-level=6", str(src), str(tmp / "qpdf.pdf")],
        }
        outputs = {"quorvel slots -> bytes": tmp / "slots.pdf", "quorvel load + write": tmp / "ours.pdf",
                   "qpdf": tmp / "qpdf.pdf"}
        if have_pikepdf:
            tools["pikepdf save"] = [sys.executable, "-c", PIKEPDF, str(src), str(tmp / "pikepdf.pdf")]
            outputs["pikepdf save"] = tmp / "pikepdf.pdf"
        best = {name: None for name in tools}
        for _ in range(args.rounds):
            for name, cmd in tools.items():
                r = timed(cmd)
                if r is None or not qpdf_ok(outputs[name]):
                    continue
                secs, rss, out = r
                if name == "quorvel slots -> bytes":
                    build, finish, _ = out.split()
                    secs = float(finish)  # the finish alone: slots to bytes
                if best[name] is None or secs < best[name][0]:
                    best[name] = (secs, rss, outputs[name].stat().st_size)
        base = best["qpdf"][0] if best["qpdf"] else None
        print(f"{'tool':<26}{'seconds':>10}{'vs qpdf':>10}{'MiB out':>10}{'peak RSS MiB':>14}")
        for name, row in best.items():
            if row is None:
                print(f"{name:<26}{'failed or output rejected by qpdf --check':>44}")
                continue
            secs, rss, size = row
            ratio = f"{base / secs:.2f}x" if base else "-"
            print(f"{name:<26}{secs:>10.3f}{ratio:>10}{size / 2**20:>10.2f}{rss:>14.0f}")
        print(f"load after: {os.getloadavg()[0]:.2f}")
        print("target: quorvel load + write >= 2x qpdf")
    return 0


if __name__ == "__main__":
    sys.exit(main())
