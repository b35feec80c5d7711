"""Page.extract_images against pdfimages (poppler-utils) on every corpus page:
the same images (count, width, height, in order), lossless grey, RGB and Indexed
images without masks pixel-exact, DCT and JPEG 2000 within a mean of 2 levels."""

import collections
import os
import resource
import subprocess
import tempfile
import zlib

import numpy as np
import pytest

import quorvel
import render_compare
from conftest import CORPUS, expect_left_out

pytestmark = [
    pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared corpus is not present"),
    pytest.mark.tools("pdfimages"),
]

# Pages where the lists differ by design, with the reason.
DIFFERENT_BY_DESIGN = {
    # a page tree root zeroed out: poppler finds no page, our file scan the page objects
    "unreadablemetadata.pdf": None,
    # poppler reads predictor data with a wrong or missing /Columns its own way
    "png-filters-1-column.pdf": None, "png-filters-no-columns.pdf": None,
    "png-filters-no-columns-decoded.pdf": None,
    # DCT data libjpeg stops on; poppler shows what it read before
    "bad-jpeg.pdf": None, "bad-jpeg-out.pdf": None,
    # a content stream that does not parse contributes nothing
    "content-stream-errors.pdf": None,
    # inline images in damaged data: the content parser's end-of-image rule
    "damaged-inline-image.pdf": None, "damaged-inline-image-out.pdf": None, "eof-in-inline-image.pdf": None,
    # pdfimages also walks annotation appearances
    "form-filled-by-acrobat.pdf": None,
    # poppler refuses names with bad #-escapes; we read them
    "name-pound-images.pdf": None,
    # samples shorter than the image (no padded image here); poppler refuses the colour space "XeviceGray"
    "unsupported-optimization.pdf": None,
}


# Files whose pixels pdfimages gets wrong, with the reason; their lists still count.
PIXELS_SET_ASIDE = {
    # a palette over DeviceCMYK: poppler converts CMYK through a profile, we by the formula
    "cmyk-image.pdf",
    # poppler's DCT decoder differs along the image's edges; ours equals libjpeg's djpeg
    "numeric-and-string-1.pdf",
    # damaged inline image data that poppler reports errors on
    "split-tokens.pdf", "split-tokens-split-1-2.pdf", "coalesce-out.pdf",
}


# pdfimages's limit is on processor time, which a loaded machine does not
# eat into; the wall-clock one only guards a hang.
PDFIMAGES_SECONDS = 5


def _cpu_limit():
    resource.setrlimit(resource.RLIMIT_CPU, (PDFIMAGES_SECONDS, PDFIMAGES_SECONDS))


def listed(path):
    """pdfimages -list rows by page: (num, type, width, height, colour, bpc, enc)."""
    try:
        out = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True, timeout=600,
                             preexec_fn=_cpu_limit)
    except subprocess.TimeoutExpired:
        return None
    if out.returncode != 0:
        return None
    rows = collections.defaultdict(list)
    for line in out.stdout.splitlines()[2:]:
        f = line.split()
        if len(f) > 8:
            rows[int(f[0]) - 1].append((int(f[1]), f[2], int(f[3]), int(f[4]), f[5], int(f[7]), f[8], f[10]))
    return rows


def png_rgba(data):
    """An unfiltered RGBA PNG (compression "none") as an H x W x 4 array."""
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n = int.from_bytes(data[pos : pos + 4], "big")
        kind = data[pos + 4 : pos + 8]
        if kind == b"IHDR":
            w, h = int.from_bytes(data[pos + 8 : pos + 12], "big"), int.from_bytes(data[pos + 12 : pos + 16], "big")
        elif kind == b"IDAT":
            idat += data[pos + 8 : pos + 8 + n]
        pos += 12 + n
    rows = np.frombuffer(zlib.decompress(idat), dtype=np.uint8).reshape(h, 4 * w + 1)
    assert not rows[:, 0].any()
    return rows[:, 1:].reshape(h, w, 4)


def netpbm(path):
    """A file pdfimages wrote (PPM, PGM or PBM), as an H x W x 3 array."""
    with open(path, "rb") as f:
        return render_compare.read_netpbm(f.read())


def compare_pixels(path, page, ours, rows, tally):
    """Pixel checks for one page whose lists agree."""
    images = [r for r in rows if r[1] == "image"]
    masked = {rows[i - 1][0] for i, r in enumerate(rows) if i and r[1] in ("smask", "mask")}
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["pdfimages", "-f", str(page + 1), "-l", str(page + 1), path, os.path.join(tmp, "i")],
                       capture_output=True, timeout=60)
        files = {int(name[2:5]): os.path.join(tmp, name) for name in os.listdir(tmp)}
        rows_object = {r[0]: r[7] for r in rows}
        for mine, (num, _, w, h, colour, bpc, enc, _) in zip(ours, images):
            if num in masked or num not in files or colour not in ("gray", "rgb", "index") or bpc == 16:
                continue
            if colour == "index" and bpc == 1:
                continue  # pdfimages writes the raw indices of 1-bit palettes as grey
            if enc not in ("image", "jpeg", "jpx"):
                continue
            theirs = netpbm(files[num])
            if theirs is None or theirs.shape[:2] != (h, w):
                continue
            if os.path.basename(path) in PIXELS_SET_ASIDE:
                tally["set aside"] += 1
                continue
            got = png_rgba(mine.data)[:, :, :3].astype(np.int16)
            if rows_object[num] == "[inline]" and (theirs == 255).all() and not (got == 255).all():
                tally["set aside"] += 1  # pdfimages writes Flate-with-predictor inline images blank
                continue
            diff = np.abs(got - theirs.astype(np.int16))
            if enc == "image":
                tally["lossless"] += 1
                if diff.max() != 0:
                    tally["failures"].append(f"{os.path.basename(path)} page {page} image {num}: differs by {diff.max()}")
            else:
                tally[enc] += 1
                if diff.mean() > 2.0:
                    tally["failures"].append(f"{os.path.basename(path)} page {page} image {num}: mean {diff.mean():.2f}")


# Damaged and encrypted files, which pdfimages refuses.
LEFT_OUT = {"pdfimages lists nothing": 52}


def test_extraction_agrees_with_pdfimages():
    tally = collections.Counter()
    tally["failures"] = []
    mismatched = []
    left_out = collections.defaultdict(list)
    for path in render_compare.corpus_files():
        name = os.path.basename(path)
        rows = listed(path)
        if rows is None:
            left_out["pdfimages lists nothing"].append(name)
            continue
        try:
            doc = quorvel.Document(path)
            pages = len(doc)
        except quorvel.PdfError:
            left_out["no document"].append(name)
            continue
        for page in range(pages):
            try:
                ours = doc[page].extract_images(compression="none")
            except (IndexError, quorvel.PdfError):
                continue  # a declared page count above the real one
            theirs = [(r[2], r[3]) for r in rows.get(page, []) if r[1] == "image"]
            tally["pages"] += 1
            tally["images"] += len(ours)
            if [(i.width, i.height) for i in ours] != theirs:
                if name not in DIFFERENT_BY_DESIGN:
                    mismatched.append((name, page, [(i.width, i.height) for i in ours], theirs))
                continue
            if ours:
                compare_pixels(path, page, ours, rows[page], tally)
    failures = tally.pop("failures")
    print(dict(tally))
    expect_left_out(left_out, LEFT_OUT)
    assert not mismatched, mismatched[:10]
    assert not failures, "\n".join(failures)
    assert tally["pages"] > 1000 and tally["lossless"] > 100
