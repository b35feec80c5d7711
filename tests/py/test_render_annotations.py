"""Annotation appearances at 150 dpi against pdftoppm. On the pixels the
annotations add (where pdftoppm with and without -hide-annotations differ)
render_compare's metric allows at most 1% for the fixtures; appearances we
generate are drawn by poppler its own way, so there the painted boxes and
colours are compared where the shapes differ; corpus pages are held to the
metric on the whole page."""

import io
import warnings

import numpy as np
import pytest

import render_compare
from conftest import CORPUS, build_pdf

pytestmark = pytest.mark.tools("pdftoppm")

DPI = 150


def form(content, extra=b"/BBox [0 0 10 10]"):
    return b"<< /Type /XObject /Subtype /Form %s /Length %d >>\nstream\n%s\nendstream" % (extra, len(content), content)


def page_with(annots, streams=(), page_extra=b"", catalog_extra=b"", content=b""):
    """One 192 x 192 page: objects 5.. are the annotations, then `streams`
    (so the first stream is object 5 + len(annots))."""
    refs = b" ".join(b"%d 0 R" % (5 + i) for i in range(len(annots)))
    return build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R " + catalog_extra + b" >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 192 192] /Contents 4 0 R /Annots [%s] %s >>" % (refs, page_extra),
        b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content),
        *annots,
        *streams,
    ])


def layer_of(pdf):
    ours = render_compare.ours(pdf, 0, DPI)
    shown = render_compare.pdftoppm(pdf, 0, DPI, hide_annotations=False)
    hidden = render_compare.pdftoppm(pdf, 0, DPI)
    return ours, shown, hidden


RED = b"1 0 0 rg 0 0 10 10 re f"
GREEN = b"0 0.8 0 rg 0 0 10 10 re f"
# Two squares share the states: object 7 is "Yes" (red), object 8 "Off" (green).
STATES = b"<< /N << /Yes 7 0 R /Off 8 0 R >> >>"
HALF = b"0 0 1 rg 0 0 20 10 re f 1 0 0 rg 0 0 10 5 re f"

# Rectangles on multiples of 24 points fall on whole pixels at 150 dpi, so
# the comparison is of placement, not of how edge pixels are shaded.
FIXTURES = {
    # /AS picks among the states; the second one's state /Off.
    "states": ([b"<< /Type /Annot /Subtype /Square /Rect [24 24 72 72] /AP " + STATES + b" /AS /Yes >>",
                b"<< /Type /Annot /Subtype /Square /Rect [120 120 168 168] /AP " + STATES + b" /AS /Off >>"],
               [form(RED), form(GREEN)], b""),
    # Hidden and NoView are left out, a Square with Invisible is painted.
    "flags": ([b"<< /Type /Annot /Subtype /Square /F 2 /Rect [24 24 72 72] /AP << /N 7 0 R >> >>",
               b"<< /Type /Annot /Subtype /Square /F 1 /Rect [120 120 168 168] /AP << /N 8 0 R >> >>"],
              [form(RED), form(GREEN)], b""),
    # The /BBox mapped onto /Rect through a quarter-turn /Matrix.
    "placement": ([b"<< /Type /Annot /Subtype /Stamp /Rect [24 48 168 120] /AP << /N 6 0 R >> >>"],
                  [form(HALF, b"/BBox [0 0 20 10] /Matrix [0 1 -1 0 0 0]")], b""),
    # NoRotate on a page turned by /Rotate 90 stays upright.
    "no_rotate": ([b"<< /Type /Annot /Subtype /Stamp /F 16 /Rect [48 96 144 144] /AP << /N 6 0 R >> >>"],
                  [form(HALF, b"/BBox [0 0 20 10]")], b"/Rotate 90"),
}


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_appearance_fixture_agrees_with_pdftoppm(name):
    annots, streams, page_extra = FIXTURES[name]
    ours, shown, hidden = layer_of(page_with(annots, streams, page_extra))
    share = render_compare.layer_share(ours, shown, hidden)
    assert share is not None, "pdftoppm shows no annotation"
    print(f"{name}: {share * 100:.3f}% of the annotation layer differs")
    assert share <= 0.01
    assert render_compare.mismatch_share(ours, shown) <= 0.01


def test_optional_content_hides_an_annotation_as_pdftoppm_does():
    pdf = page_with([b"<< /Type /Annot /Subtype /Square /OC 7 0 R /Rect [24 24 168 168] /AP << /N 6 0 R >> >>"],
                    [form(RED), b"<< /Type /OCG /Name (off) >>"],
                    catalog_extra=b"/OCProperties << /OCGs [7 0 R] /D << /OFF [7 0 R] >> >>")
    ours, shown, hidden = layer_of(pdf)
    assert render_compare.layer_share(ours, shown, hidden) is None
    assert render_compare.mismatch_share(ours, shown) <= 0.01


# Annotations without /AP: poppler draws its own appearance for each of these
# subtypes. Where ours and its agree the layer metric holds; where they
# differ by design, the painted box (within `slack` pixels) and the main
# colour are compared. The differences: poppler rounds a highlight's ends
# past its quadrilateral, centres a link border on /Rect where we inset it,
# draws a wavier squiggle and a smaller square line ending, and shades the
# edges of a square's border (not on whole pixels) its own way.
GENERATED = {
    "Circle": (b"/Rect [24 24 168 120] /C [1 0 0] /BS << /W 3 >>", None),
    "Line": (b"/Rect [0 0 192 192] /L [30 40 160 150] /C [0 0 1] /BS << /W 2 >>", None),
    "Ink": (b"/Rect [0 0 192 192] /InkList [[30 30 90 150 160 40]] /C [0 0.6 0] /BS << /W 3 >>", None),
    "PolyLine": (b"/Rect [0 0 192 192] /Vertices [30 30 96 160 160 30] /C [1 0 0] /BS << /W 2 >>", None),
    "Polygon": (b"/Rect [0 0 192 192] /Vertices [30 30 96 160 160 30] /C [0 0 1] /IC [0 1 1] /BS << /W 2 >>", None),
    "Underline": (b"/Rect [24 72 168 96] /QuadPoints [24 96 168 96 24 72 168 72] /C [1 0 0]", None),
    "StrikeOut": (b"/Rect [24 72 168 96] /QuadPoints [24 96 168 96 24 72 168 72] /C [0 0 1]", None),
    "Square": (b"/Rect [24 24 168 120] /C [0 0 1] /IC [1 1 0] /BS << /W 4 >>", 1),
    "Line with endings": (b"/Rect [0 0 192 192] /L [30 96 160 96] /LE [/ClosedArrow /Square] /C [0 0 1] /IC [1 0 0] "
                          b"/BS << /W 2 >>", 13),
    "Highlight": (b"/Rect [24 72 168 96] /QuadPoints [24 96 168 96 24 72 168 72] /C [1 1 0]", 10),
    "Squiggly": (b"/Rect [24 72 168 96] /QuadPoints [24 96 168 96 24 72 168 72] /C [1 0 1]", 3),
    "Link": (b"/Rect [24 48 168 120] /Border [0 0 3] /C [0 0 1]", 3),
}


def painted(image):
    """The box of the non-white pixels and their most common colour (in steps of 32)."""
    ink = (image < 230).any(axis=2)
    ys, xs = np.nonzero(ink)
    colours, counts = np.unique(image[ink].astype(int) // 32, axis=0, return_counts=True)
    return tuple(int(v) for v in (xs.min(), ys.min(), xs.max(), ys.max())), tuple(int(v) for v in colours[counts.argmax()])


@pytest.mark.parametrize("name", sorted(GENERATED))
def test_generated_appearance_against_pdftoppm(name):
    entries, slack = GENERATED[name]
    subtype = name.split()[0].encode()
    ours, shown, hidden = layer_of(page_with([b"<< /Type /Annot /Subtype /" + subtype + b" " + entries + b" >>"]))
    share = render_compare.layer_share(ours, shown, hidden)
    print(f"{name}: {share * 100:.2f}% of the annotation layer differs")
    if slack is None:
        assert share <= 0.01
        return
    (box, colour), (their_box, their_colour) = painted(ours), painted(shown)
    print(f"{name}: box {box} against {their_box}")
    assert colour == their_colour
    assert max(abs(a - b) for a, b in zip(box, their_box)) <= slack


CORPUS_FILES = [
    "sample-files/024-annotations/annotated_pdf.pdf",
    "sample-files/016-libre-office-link/libre-office-link.pdf",
    "sample-files/010-pdflatex-forms/pdflatex-forms.pdf",
    "sample-files/012-libreoffice-form/libreoffice-form.pdf",
    "qpdf-qtest/appearances-1.pdf",
    "qpdf-qtest/appearances-1-rotated.pdf",
    "qpdf-qtest/appearances-b.pdf",
    "qpdf-qtest/appearances-quack.pdf",
    "qpdf-qtest/annotations-rotated-90.pdf",
    "qpdf-qtest/annotations-rotated-270.pdf",
    "qpdf-qtest/annotation-no-resources.pdf",
    "qpdf-qtest/comment-annotation.pdf",
    "qpdf-qtest/form-filled-by-acrobat.pdf",
    "qpdf-qtest/form-filled-with-atril.pdf",
]


def with_appearances_only(path):
    """The file with the annotations that carry no /AP taken out (poppler draws
    those its own way; the generated cases above compare them) and without
    /NeedAppearances, so poppler draws what the appearance streams say."""
    import pikepdf

    with pikepdf.open(path) as pdf:
        if "/AcroForm" in pdf.Root and "/NeedAppearances" in pdf.Root.AcroForm:
            del pdf.Root.AcroForm["/NeedAppearances"]
        pages = []
        for i, page in enumerate(pdf.pages):
            if "/Annots" in page.obj:
                page.obj["/Annots"] = pikepdf.Array([a for a in page.obj["/Annots"] if "/AP" in a])
                if len(page.obj["/Annots"]):
                    pages.append(i)
        if not pages:
            # Nothing but generated appearances: the page as it is.
            return path.read_bytes(), [i for i, page in enumerate(pdf.pages) if "/Annots" in page.obj][:3]
        out = io.BytesIO()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pdf.save(out)
        return out.getvalue(), pages[:3]


@pytest.mark.parametrize("name", CORPUS_FILES)
def test_corpus_appearances_agree_with_pdftoppm(name):
    path = CORPUS / name
    if not path.exists():
        pytest.skip(f"{name} is not in the corpus")
    pytest.importorskip("pikepdf")
    pdf, pages = with_appearances_only(path)
    assert pages
    for page in pages:
        ours = render_compare.ours(pdf, page, DPI)
        shown = render_compare.pdftoppm(pdf, page, DPI, hide_annotations=False)
        hidden = render_compare.pdftoppm(pdf, page, DPI)
        # The layer alone differs more (thin strokes poppler puts on whole
        # pixels, substitutes for fonts the file does not embed, ZapfDingbats
        # check marks, which are never substituted and are reported as missing
        # glyphs): printed for the record.
        layer = render_compare.layer_share(ours, shown, hidden)
        share = render_compare.mismatch_share(ours, shown)
        print(f"{name} p{page}: page {share * 100:.3f}%, layer "
              f"{'empty' if layer is None else f'{layer * 100:.2f}%'}")
        assert share <= 0.01
