"""Encryption for writing against pikepdf and PyMuPDF, side by side in one
run: every non-encrypted sample file of the corpus, and a fixed sample of 60
of its other files, written afresh with AES-256 (revision 6)
under a user and an owner password, into bytes in memory. Ours:
write.encrypt; pikepdf: open and save with Encryption(R=6); PyMuPDF: tobytes
with PDF_ENCRYPT_AES_256.

Each tool runs in its own process, each file's bytes read before its clock
and a warm-up call before any; rounds alternate between the tools and each
ratio is paired within a round. pikepdf reads a file-like object through
calls into Python: it opens the file whose bytes were just read (in the page
cache). Printed: the table of times summed over the files both wrote, and
the median over the files of each file's own ratio, since a few large files
decide the sum (ours compresses the streams a file leaves uncompressed, as
the writer always does; pikepdf's output of such a file is larger).
Target: at most pikepdf's time.

Usage: python3 bench/encrypt_bench.py [--build DIR] [--smoke]
"""

import pathlib
import sys

import timing

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
RUNS = 3
TOOLS = ["quorvel", "pikepdf", "PyMuPDF"]
SAMPLE = 60


def q_encrypt(data, path):
    from quorvel._quorvel import write as w

    return len(w.encrypt(data, user_password="u", owner_password="o")) > 0


def pike_encrypt(data, path):
    import io

    import pikepdf

    out = io.BytesIO()
    with pikepdf.open(path) as pdf:
        pdf.save(out, encryption=pikepdf.Encryption(user="u", owner="o", R=6))
    return out.tell() > 0


def fitz_encrypt(data, path):
    import fitz

    doc = fitz.open(stream=data, filetype="pdf")
    return len(doc.tobytes(encryption=fitz.PDF_ENCRYPT_AES_256, user_pw="u", owner_pw="o")) > 0


WORK = {"quorvel": q_encrypt, "pikepdf": pike_encrypt, "PyMuPDF": fitz_encrypt}


def per_file(runs, ours, theirs):
    """Each file's median over the rounds of theirs / ours, for the files
    both wrote in every round."""
    pairs = [(a, b) for a, b in zip(runs[ours], runs[theirs]) if a is not None and b is not None]
    if not pairs:
        return []
    common = set.intersection(*(set(a.times) & set(b.times) for a, b in pairs))
    out = []
    for f in sorted(common):
        ratios = [b.times[f][0] / a.times[f][0] for a, b in pairs if a.times[f][0] > 0]
        if ratios:
            out.append(timing.median(ratios))
    return out


def main():
    smoke = "--smoke" in sys.argv[1:]
    if not CORPUS.is_dir():
        print(f"no corpus at {CORPUS}: nothing to measure")
        return 0
    files, rounds = timing.corpus_files(CORPUS, smoke, RUNS)
    # Every sample file, and a fixed sample of the small test files, so that
    # the three tools' rounds stay within a few seconds.
    samples = [f for f in files if "/sample-files/" in f]
    rest = [f for f in files if f not in samples]
    files = samples + timing.sample(rest, SAMPLE, "the qpdf test files", root=str(CORPUS))
    runs = {t: [] for t in TOOLS}
    for _, tool in timing.order(rounds, TOOLS):
        runs[tool].append(timing.run_child([sys.executable, __file__, "--worker", tool], files))
    print("\n== write.encrypt (AES-256, user and owner password)")
    rows = timing.print_corpus_table(runs, files, "quorvel", unit="files")
    for peer in TOOLS[1:]:
        ratios = per_file(runs, "quorvel", peer)
        print(f"each file's {peer} time / quorvel's, over the {len(ratios)} files both wrote: "
              f"median (quartiles over the files) {timing.ratio_text(ratios)}")
    summed = (rows.get("pikepdf") or [None] * 5)[4] or []
    typical = per_file(runs, "quorvel", "pikepdf")
    if not smoke:
        print(timing.target("encrypt at most pikepdf's time, summed over the files",
                            bool(summed) and timing.median(summed) >= 1.0, smoke))
        print(timing.target("encrypt at most pikepdf's time, each file's median",
                            bool(typical) and timing.median(typical) >= 1.0, smoke))
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--worker":
        timing.child_loop(WORK[sys.argv[2]], timing.stdin_paths())
    else:
        sys.exit(main())
