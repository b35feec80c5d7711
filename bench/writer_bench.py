"""Writer: a generated 10,000-page graph (~300,000 small objects, 10,000
content streams of ~4 KB) written with object streams, compression level 6
and a cross-reference stream.

Rows: ours from slots to bytes (the driver's own figure for the finish);
ours reading the uncompressed file and writing it; pikepdf save and qpdf,
each rewriting that uncompressed file. Each tool runs in its own process
(peak RSS is that process's). The two commands (our driver's rewrite and
qpdf) are timed whole, less their start-up (their median on a one-page
file), reading and writing their files included; pikepdf times itself after
its import and after reading the input bytes. Rounds are interleaved and
each ratio against qpdf is paired within a round; a timing counts only when
its output passes qpdf --check (once a tool, and again whenever a later
round's output differs in size).

Usage: python3 bench/writer_bench.py [--build DIR] [--pages N] [--rounds N] [--smoke]
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

import driver
import timing

PIKEPDF = """
import sys, time, pikepdf
pikepdf.settings.set_flate_compression_level(6)
data = open(sys.argv[1], "rb").read()  # in the page cache; pikepdf reads a path faster than bytes
t = time.perf_counter()
with pikepdf.open(sys.argv[1]) as pdf:
    pdf.save(sys.argv[2], object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=True)
print(time.perf_counter() - t)
"""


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
    timing.smoke_note(args.smoke)
    print(timing.load())
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        src = tmp / "in.pdf"
        subprocess.run([exe, "generate", str(args.pages), str(src)], check=True)
        print(f"input: {args.pages} pages, {src.stat().st_size / 2**20:.1f} MiB uncompressed")
        one = tmp / "one.pdf"
        one.write_bytes(timing.EMPTY_PAGE)
        start_up = {
            "quorvel load + write": [exe, "rewrite", str(one), str(tmp / "one-out.pdf")],
            "qpdf": ["qpdf", "--object-streams=generate", "--compression-level=6", str(one), str(tmp / "one-out.pdf")],
        }
        start_up = {k: timing.start_up(c) for k, c in start_up.items()}
        print("start-up left out of the commands' times: " +
              ", ".join(f"{k} {v * 1000:.1f} ms" for k, v in start_up.items()))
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
        secs, rss, size = timing.Rounds(tools), {}, {}
        for _, name in timing.order(args.rounds, tools):
            r = timing.process(tools[name])
            # Checked once a tool; a later output of the same size is the same output.
            if r is None or (size.get(name) != outputs[name].stat().st_size and not qpdf_ok(outputs[name])):
                secs.add(name, None)
                continue
            wall, peak, out = r
            if name == "quorvel slots -> bytes":
                wall = float(out.split()[1])  # the finish alone: slots to bytes
            elif name in start_up:
                wall = max(0.0, wall - start_up[name])
            else:
                wall = float(out.split()[-1])
            secs.add(name, wall)
            rss[name] = max(rss.get(name, 0.0), peak)
            size[name] = outputs[name].stat().st_size
        print(timing.RATIO_NOTE)
        print(f"{'tool':<26}{'seconds':>10}  {'qpdf / this':<22}{'MiB out':>8}{'peak RSS MiB':>14}")
        for name in tools:
            if not secs.ok(name):
                print(f"{name:<26}  failed or output rejected by qpdf --check")
                continue
            ratio = timing.ratio_text(secs.ratios("qpdf", name))
            print(f"{name:<26}{secs.median(name):>10.3f}  {ratio:<22}{size[name] / 2**20:>8.2f}{rss[name]:>14.0f}")
        print(timing.load())
        timing.judge("quorvel load + write against qpdf", secs.ratios("qpdf", "quorvel load + write"), 2, args.smoke)
    return 0


if __name__ == "__main__":
    sys.exit(main())
