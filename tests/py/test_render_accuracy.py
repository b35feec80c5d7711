"""Vector pages against pdftoppm: at most 1% of pixels differ by more than 48 levels
after a one-pixel tolerance (render_compare.mismatch_share)."""

import math

import pytest

import quorvel
import render_compare
from conftest import CORPUS, build_pdf

pytestmark = pytest.mark.tools("pdftoppm")

DPI = 150


def page_pdf(content, extra=b"/MediaBox [0 0 200 200]"):
    return build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + extra + b" >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ])


def circle(cx, cy, r):
    k = 0.5523 * r
    return (b"%g %g m %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c %g %g %g %g %g %g c h "
            % (cx + r, cy, cx + r, cy + k, cx + k, cy + r, cx, cy + r, cx - k, cy + r, cx - r, cy + k, cx - r, cy,
               cx - r, cy - k, cx - k, cy - r, cx, cy - r, cx + k, cy - r, cx + r, cy - k, cx + r, cy))


def star(cx, cy, r):
    pts = [(cx + r * math.cos(math.pi / 2 + i * 4 * math.pi / 5), cy + r * math.sin(math.pi / 2 + i * 4 * math.pi / 5))
           for i in range(5)]
    return b"%g %g m " % pts[0] + b"".join(b"%g %g l " % p for p in pts[1:]) + b"h "


ASYMMETRIC = b"1 0 0 rg 10 10 60 30 re f 0 0 1 rg 150 120 m 190 190 l 120 190 l f 0 g 2 w 10 190 m 100 100 l S "

FIXTURES = {
    "lines": b"".join(b"%g w %g %g %g RG %d 10 m %d 190 l S " % (0.25 + i / 2, i / 12, 0.5, 1 - i / 12, 10 + 15 * i,
                                                              30 + 12 * i) for i in range(12)),
    "curves": b"0 0 1 RG 3 w " + circle(100, 100, 80) + b"S 1 0 0 rg " + circle(70, 120, 30) + b"f "
              b"0 G 20 20 m 60 180 100 20 v 140 180 180 20 y S 20 100 m 60 20 140 180 180 100 c S",
    "nonzero_and_even_odd": b"0 0 1 rg " + star(60, 60, 50) + b"f 1 0 0 rg " + star(140, 140, 50) + b"f* "
                            b"0 g 110 10 80 80 re 120 20 60 60 re f* 10 110 80 80 re 20 120 60 60 re f",
    "caps_joins_miters": b"12 w 0 J 0 j 20 20 m 80 20 l 80 60 l S 1 J 1 j 110 20 m 170 20 l 170 60 l S "
                         b"2 J 2 j 20 100 m 80 100 l 80 140 l S 0 J 0 j 1.5 M 110 100 m 140 150 l 170 100 l S "
                         b"0 j 10 M 100 180 m 130 160 l 160 180 l S",
    "dashes": b"3 w [10 5] 0 d 10 20 m 190 20 l S [2 4 8 4] 3 d 10 50 m 190 50 l S 1 J [0 8] 0 d 10 80 m 190 80 l S "
              b"[6] 0 d " + circle(100, 140, 40) + b"S",
    # A negative phase counts back from the pattern's start.
    "negative_dash_phase": b"6 w [12 28] -14 d 10 150 m 190 150 l S [9 6] -4 d 10 100 m 190 100 l S "
                           b"[20 5 5 5] -47 d 10 50 m 190 50 l S",
    "nested_clips": b"q 20 20 160 160 re W n q " + circle(100, 100, 70) + b"W n 0 0 1 rg 0 0 200 200 re f Q "
                    b"1 0 0 rg 0 0 100 200 re f Q 0 g q 0 0 200 40 re W* n " + star(100, 20, 40) + b"f Q",
    # Grey, RGB and black-only CMYK: pdftoppm converts other CMYK colours through a
    # colour profile, this renderer by the plain formula (test_cmyk_by_the_formula).
    "device_colours": b"0.25 g 10 10 50 50 re f 0.8 g 70 10 50 50 re f 0.2 0.6 0.9 rg 130 10 50 50 re f "
                      b"0 0 0 1 k 10 70 50 50 re f 0 0 0 0.4 k 70 70 50 50 re f 0.9 0.1 0.3 RG 130 70 50 50 re f "
                      b"1 g 10 130 50 50 re f 0.3 0.5 0.1 RG 4 w 70 130 50 50 re s 0.5 G 6 w 130 130 50 50 re s "
                      b"0 0 0 0.5 K 150 150 m 170 170 l S",
    "transforms": b"q 0.7071 0.7071 -0.7071 0.7071 100 0 cm 0 0 1 rg 20 20 60 40 re f Q "
                  b"q 1 0 0.5 1 0 0 cm 1 0 0 RG 2 w 20 120 50 50 re S Q q 0.5 0 0 2 120 100 cm 0 g " + circle(40, 20, 20) +
                  b"f Q",
    "rotate_90": (ASYMMETRIC, b"/MediaBox [0 0 200 200] /Rotate 90"),
    "rotate_180": (ASYMMETRIC, b"/MediaBox [0 0 200 200] /Rotate 180"),
    "rotate_270": (ASYMMETRIC, b"/MediaBox [0 0 200 200] /Rotate 270"),
    "crop_box_off_media_box": (ASYMMETRIC, b"/MediaBox [0 0 200 200] /CropBox [30 40 170 190]"),
    "crop_box_rotated": (ASYMMETRIC, b"/MediaBox [-50 -50 250 250] /CropBox [5 5 180 150] /Rotate 90"),
}


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_vector_fixture_agrees_with_pdftoppm(name):
    fixture = FIXTURES[name]
    content, extra = fixture if isinstance(fixture, tuple) else (fixture, b"/MediaBox [0 0 200 200]")
    render_compare.assert_agrees_with_pdftoppm(page_pdf(content, extra), name, DPI)


def test_cmyk_by_the_formula():
    # (1 - c)(1 - k), (1 - m)(1 - k), (1 - y)(1 - k), rounded to bytes.
    cases = [((1, 0, 0, 0), (0, 255, 255)), ((0, 1, 0, 0), (255, 0, 255)), ((0, 0, 1, 0), (255, 255, 0)),
             ((0.3, 0.5, 0.1, 0.2), (143, 102, 184)), ((0, 0, 0, 1), (0, 0, 0)), ((0.5, 0, 0, 0.5), (64, 128, 128))]
    content = b"".join(b"%g %g %g %g k %d 0 10 10 re f " % (*cmyk, 10 * i) for i, (cmyk, _) in enumerate(cases))
    image = render_compare.ours(page_pdf(content, b"/MediaBox [0 0 60 10]"), 0, 72)
    for i, (_, rgb) in enumerate(cases):
        assert tuple(image[5, 10 * i + 5]) == rgb


def test_the_metric_catches_real_differences():
    base = page_pdf(b"0 0 1 rg 50 50 100 100 re f")
    moved = page_pdf(b"0 0 1 rg 53 50 100 100 re f")
    recoloured = page_pdf(b"0 0.6 1 rg 50 50 100 100 re f")
    nudged = page_pdf(b"0 0 1 rg 50.4 50 100 100 re f")
    a = render_compare.ours(base, 0, DPI)
    assert render_compare.mismatch_share(a, a) == 0.0
    assert render_compare.mismatch_share(a, render_compare.ours(nudged, 0, DPI)) == 0.0  # within a pixel
    assert render_compare.mismatch_share(a, render_compare.ours(moved, 0, DPI)) > 0.01
    assert render_compare.mismatch_share(a, render_compare.ours(recoloured, 0, DPI)) > 0.2


DRAWING_OPS = ("ShowText", "ShowTextAdjusted", "NextLineShowText", "NextLineShowTextSpaced", "XObject",
               "InlineImage", "Shading")


def vector_only_pages(limit=40):
    """Corpus pages that draw no text, image, form or shading and show no annotation."""
    found = []
    for path in render_compare.corpus_files():
        try:
            doc = quorvel.Document(path)
            n = len(doc)
            if n > 30:
                continue
            kinds = {}
            for e in doc.elements(physical=False, content_ops=True):
                if e.kind == "content_op":
                    kinds.setdefault(e.page, set()).add(e.value().split("(")[0].split(" ")[0])
        except quorvel.PdfError:
            continue
        for page in range(n):
            ops = kinds.get(page, set())
            if ops and not ops.intersection(DRAWING_OPS):
                found.append((path, page))
    return found[:limit]


@pytest.mark.skipif(not CORPUS.is_dir(), reason="the shared corpus is not present")
def test_corpus_vector_pages_agree_with_pdftoppm():
    pages = vector_only_pages()
    assert pages, "no corpus page qualifies"
    worst, unrendered = [], []
    for path, page in pages:
        try:
            theirs = render_compare.pdftoppm(path, page, DPI)
        except RuntimeError as e:
            unrendered.append(f"{path} p{page}: {e}")
            continue
        share = render_compare.mismatch_share(render_compare.ours(path, page, DPI), theirs)
        worst.append((share, path, page))
    assert not unrendered, "pdftoppm failed:\n" + "\n".join(unrendered)
    assert len(worst) == len(pages)
    worst.sort(reverse=True)
    print("\n".join(f"{s * 100:.3f}% {p} p{n}" for s, p, n in worst[:10]))
    assert all(s <= 0.01 for s, _, _ in worst), worst[:5]
