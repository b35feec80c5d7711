"""Pixel agreement between our renders and reference renderers.

The metric: the share of pixels that differ by more than 48 levels in any
channel after a 1-pixel tolerance. A pixel matches when some pixel within one
pixel of it in the other image is within 48 levels in every channel; the two
images are cut to their common size, each is checked against the other, and
the larger share counts.

Run as a script to measure the corpus:
    python tests/py/render_compare.py [--dpi 150] [--reference gs|pdftoppm] [--keep-images]
        [--max-pages N] [--jobs N] [FILE.pdf ...]
"""

import os
import pathlib
import subprocess
import sys
import tempfile

import numpy as np

TOLERANCE = 48
ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS = ROOT.parent / "shared" / "corpus"


def read_netpbm(data):
    """A binary PPM (P6), PGM (P5) or PBM (P4) image as an H x W x 3 uint8 array;
    None for samples of more than 8 bits."""
    kind = data[:2]
    need = 3 if kind == b"P4" else 4
    fields = []
    pos = 0
    while len(fields) < need:
        while data[pos : pos + 1].isspace():
            pos += 1
        if data[pos : pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end : end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    if kind == b"P4":
        bits = np.unpackbits(np.frombuffer(data, np.uint8, count=(w + 7) // 8 * h, offset=pos).reshape(h, -1), axis=1)
        grey = ((1 - bits[:, :w]) * 255).astype(np.uint8)
        return np.repeat(grey[:, :, None], 3, axis=2)
    if fields[3] != b"255":
        return None
    if kind == b"P5":
        grey = np.frombuffer(data, np.uint8, count=w * h, offset=pos).reshape(h, w)
        return np.repeat(grey[:, :, None], 3, axis=2)
    if kind != b"P6":
        raise ValueError("not a binary netpbm image")
    return np.frombuffer(data, dtype=np.uint8, count=w * h * 3, offset=pos).reshape(h, w, 3)


def read_ppm(data):
    """A binary P6 image as an H x W x 3 uint8 array."""
    if data[:2] != b"P6":
        raise ValueError("not a binary PPM")
    image = read_netpbm(data)
    if image is None:
        raise ValueError("not an 8-bit binary PPM")
    return image


def ours(pdf, page, dpi=150):
    """Our render of a page (a path, bytes, or an open Document)."""
    import quorvel

    doc = pdf if isinstance(pdf, quorvel.Document) else (
        quorvel.Document(data=pdf) if isinstance(pdf, (bytes, bytearray)) else quorvel.Document(str(pdf)))
    return read_ppm(doc[page].render(scale=dpi / 72.0, format="ppm"))


def _with_file(pdf, run):
    if isinstance(pdf, (bytes, bytearray)):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "in.pdf")
            with open(path, "wb") as f:
                f.write(pdf)
            return run(path)
    return run(str(pdf))


def _tool_ppm(cmd, name):
    out = subprocess.run(cmd, capture_output=True, timeout=120)
    if out.returncode != 0 or not out.stdout:
        raise RuntimeError(f"{name} failed: {out.stderr.decode(errors='replace')}")
    return read_ppm(out.stdout)


def pdftoppm(pdf, page, dpi=150, hide_annotations=True):
    """pdftoppm's render of the crop box (page counted from 0)."""

    def run(path):
        cmd = ["pdftoppm", "-r", str(dpi), "-cropbox", "-f", str(page + 1), "-l", str(page + 1)]
        if hide_annotations:
            cmd.append("-hide-annotations")
        return _tool_ppm(cmd + [path], "pdftoppm")

    return _with_file(pdf, run)


def ghostscript(pdf, page, dpi=150, filter_text=True, filter_images=True, show_annots=False):
    """Ghostscript's render of the crop box, text and images filtered out as asked."""

    def run(path):
        cmd = ["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", f"-r{dpi}", "-dUseCropBox",
               f"-dFirstPage={page + 1}", f"-dLastPage={page + 1}", "-sOutputFile=-"]
        if filter_text:
            cmd.append("-dFILTERTEXT")
        if filter_images:
            cmd.append("-dFILTERIMAGE")
        if not show_annots:
            cmd.append("-dShowAnnots=false")
        return _tool_ppm(cmd + [path], "gs")

    return _with_file(pdf, run)


def _one_way(a, b, tolerance):
    """Share of pixels of a with no pixel of b within one pixel and the tolerance."""
    h, w, _ = a.shape
    pa = a.astype(np.int16)
    pb = np.pad(b.astype(np.int16), ((1, 1), (1, 1), (0, 0)), mode="edge")
    # Most pixels match in place; only the others are looked for around.
    ys, xs = np.nonzero(~(np.abs(pa - pb[1 : 1 + h, 1 : 1 + w]) <= tolerance).all(axis=2))
    if len(ys) == 0:
        return 0.0
    left = pa[ys, xs]
    matched = np.zeros(len(ys), dtype=bool)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            if dy or dx:
                matched |= (np.abs(left - pb[ys + 1 + dy, xs + 1 + dx]) <= tolerance).all(axis=1)
    return float(len(ys) - matched.sum()) / (h * w)


def mismatch_share(a, b, tolerance=TOLERANCE):
    """The metric above for two H x W x 3 arrays (sizes may differ)."""
    h = min(a.shape[0], b.shape[0])
    w = min(a.shape[1], b.shape[1])
    if h == 0 or w == 0:
        return 0.0
    a = a[:h, :w]
    b = b[:h, :w]
    return max(_one_way(a, b, tolerance), _one_way(b, a, tolerance))


def assert_agrees_with_pdftoppm(pdf, name, dpi=150, limit=0.01):
    """Our render of page 0 against pdftoppm's: same size, at most `limit` of pixels differing."""
    mine = ours(pdf, 0, dpi)
    theirs = pdftoppm(pdf, 0, dpi)
    assert mine.shape == theirs.shape
    share = mismatch_share(mine, theirs)
    print(f"{name}: {share * 100:.3f}% of pixels differ")
    assert share <= limit


def layer_share(ours, with_layer, without_layer, tolerance=TOLERANCE):
    """The metric on the pixels a layer adds: where `with_layer` and
    `without_layer` differ; None when the layer adds no pixel."""
    h = min(ours.shape[0], with_layer.shape[0], without_layer.shape[0])
    w = min(ours.shape[1], with_layer.shape[1], without_layer.shape[1])
    a, b, c = ours[:h, :w], with_layer[:h, :w], without_layer[:h, :w]
    layer = (b != c).any(axis=2)
    if not layer.any():
        return None

    def matched(x, y):
        pa = x.astype(np.int16)
        pb = np.pad(y.astype(np.int16), ((1, 1), (1, 1), (0, 0)), mode="edge")
        ok = np.zeros((h, w), dtype=bool)
        for dy in (-1, 0, 1):
            for dx in (-1, 0, 1):
                ok |= (np.abs(pa - pb[1 + dy : 1 + dy + h, 1 + dx : 1 + dx + w]) <= tolerance).all(axis=2)
        return ok

    return max(1.0 - matched(a, b)[layer].mean(), 1.0 - matched(b, a)[layer].mean())


def corpus_files():
    return sorted(str(p) for d in ("sample-files", "qpdf-qtest") for p in (CORPUS / d).rglob("*.pdf"))


def _measure_file(job):
    """(share, path, page) rows for the pages of one file; a page either tool cannot render is left out."""
    import quorvel

    path, args = job
    rows = []
    try:
        doc = quorvel.Document(path)
        n = len(doc)
    except quorvel.PdfError:
        return rows
    for page in range(n if args.max_pages == 0 else min(n, args.max_pages)):
        try:
            if args.only_images and not doc[page].extract_images(compression="none"):
                continue
            mine = ours(doc, page, args.dpi)
            ref = (ghostscript(path, page, args.dpi, filter_images=not args.keep_images) if args.reference == "gs"
                   else pdftoppm(path, page, args.dpi, hide_annotations=not args.annotations))
        except (RuntimeError, subprocess.TimeoutExpired, ValueError, IndexError, quorvel.PdfError):
            continue
        rows.append((mismatch_share(mine, ref), path, page))
    return rows


def main(argv):
    import argparse
    import multiprocessing

    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("files", nargs="*")
    ap.add_argument("--dpi", type=int, default=150)
    ap.add_argument("--reference", choices=("gs", "pdftoppm"), default="gs")
    ap.add_argument("--max-pages", type=int, default=20, help="pages per file (0: every page)")
    ap.add_argument("--keep-images", action="store_true", help="Ghostscript draws images (text stays filtered)")
    ap.add_argument("--only-images", action="store_true", help="only pages that draw at least one image")
    ap.add_argument("--annotations", action="store_true", help="pdftoppm draws annotations")
    ap.add_argument("--jobs", type=int, default=1, help="files measured in parallel processes")
    ap.add_argument("--limit", type=float, default=2.0, help="percent of differing pixels a page may have")
    args = ap.parse_args(argv)
    jobs = [(path, args) for path in args.files or corpus_files()]
    rows = []
    with multiprocessing.Pool(max(1, args.jobs)) as pool:
        for file_rows in pool.imap_unordered(_measure_file, jobs):
            for share, path, page in file_rows:
                print(f"{share * 100:7.3f}%  {os.path.relpath(path, CORPUS)} p{page}", flush=True)
            rows += file_rows
    if not rows:
        return 0
    shares = sorted(r[0] for r in rows)
    n = len(shares)
    within = sum(s <= args.limit / 100 for s in shares)
    print(f"\n{n} pages of {len({r[1] for r in rows})} files; median {shares[n // 2] * 100:.3f}%; "
          f"<=1%: {sum(s <= 0.01 for s in shares)}; <={args.limit:g}%: {within} ({within / n * 100:.1f}%); "
          f">5%: {sum(s > 0.05 for s in shares)}")
    for share, path, page in sorted(rows, reverse=True):
        if share <= args.limit / 100:
            break
        print(f"  over {share * 100:7.3f}%  {os.path.relpath(path, CORPUS)} p{page}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
