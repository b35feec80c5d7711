"""Document.render_pages: page order and explicit lists, arguments, errors after all pages."""

import concurrent.futures
import pathlib

import pytest

import quorvel
from conftest import CORPUS, build_pdf, pages_pdf


def colour_pages(n):
    """n pages, page k filled with grey level 10 * k, each its own content stream."""
    kids = b" ".join(b"%d 0 R" % (3 + 2 * k) for k in range(n))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n)]
    for k in range(n):
        content = b"%.2f g 0 0 50 40 re f" % (k / 25.0)
        bodies.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 40] /Contents %d 0 R >>" % (4 + 2 * k))
        bodies.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(content), content))
    return quorvel.Document(data=build_pdf(bodies))


@pytest.fixture
def doc():
    return colour_pages(5)


def test_every_page_in_order_as_page_render_gives_it(doc):
    images = doc.render_pages(scale=2.0)
    assert images == [doc[k].render(scale=2.0) for k in range(5)]
    assert doc.render_pages(None, 2.0, None, None, "best", "ppm", 90) == [
        doc[k].render(scale=2.0, format="ppm") for k in range(5)]


def test_explicit_lists_keep_their_order_and_repeats(doc):
    ppm = doc.render_pages(format="ppm")
    assert doc.render_pages([2, 0, 2], format="ppm") == [ppm[2], ppm[0], ppm[2]]
    assert doc.render_pages((4,), format="ppm") == [ppm[4]]
    assert doc.render_pages([], format="ppm") == []
    assert doc.render_pages(range(5), format="ppm") == ppm


def test_a_document_without_pages():
    empty = quorvel.Document(data=pages_pdf([]))
    assert len(empty) == 0
    assert empty.render_pages() == []


def test_an_index_past_the_end_raises_after_the_rest(doc):
    with pytest.raises(quorvel.PdfError, match="page index 5 out of bounds"):
        doc.render_pages([0, 5, 1])
    # The document and its cache stay usable.
    assert len(doc.render_pages([1])) == 1


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"pages": [-1]}, OverflowError, None),
        ({"pages": [2**64]}, OverflowError, None),
        ({"pages": "12"}, TypeError, "pages"),
        ({"pages": [0.5]}, TypeError, "pages"),
        ({"pages": 3}, TypeError, "pages"),
        ({"quality": 0}, ValueError, "quality"),
        ({"font_dir": pathlib.Path("/tmp")}, TypeError, "font_dir"),
        ({"scale": 1e40}, ValueError, "scale must be a positive, finite number"),
        ({"scale": "2"}, TypeError, "scale"),
        ({"format": "gif"}, ValueError, "gif"),
        ({"fonts": "some"}, ValueError, "unknown fonts mode"),
    ],
)
def test_argument_errors_before_any_work(doc, kwargs, error, message):
    with pytest.raises(error) as raised:
        doc.render_pages(**kwargs)
    if message:
        assert message in str(raised.value)


def test_text_pages_in_parallel_match_one_at_a_time():
    path = CORPUS / "sample-files" / "004-pdflatex-4-pages" / "pdflatex-4-pages.pdf"
    if not path.exists():
        pytest.skip("the corpus is not available")
    doc = quorvel.Document(str(path))
    together = doc.render_pages(scale=1.5, format="ppm")
    alone = [quorvel.Document(str(path))[k].render(scale=1.5, format="ppm") for k in range(len(doc))]
    assert together == alone


def test_workers_moving_between_page_sizes_start_each_page_afresh():
    # Inked, blank and rotated pages of different sizes, many more entries
    # than workers: a page never shows what the one before it left behind.
    ink = b"0 0 1 rg 0 0 60 50 re f"
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 60 50] /Contents 6 0 R >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 50 40] >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 40 70] /Rotate 90 /Contents 6 0 R >>",
              b"<< /Length %d >>\nstream\n%s\nendstream" % (len(ink), ink)]
    doc = quorvel.Document(data=build_pdf(bodies))
    alone = [doc[k].render(scale=1.5, format="ppm") for k in range(3)]
    order = [0, 1, 2, 1] * 16
    for fmt in ("ppm", "png"):
        expected = [doc[k].render(scale=1.5, format=fmt) for k in range(3)]
        assert doc.render_pages(order, scale=1.5, format=fmt) == [expected[k] for k in order]
    assert doc.render_pages(scale=1.5, format="ppm") == alone


def test_later_calls_and_page_renders_beside_them_give_the_same_pages():
    # Later calls work on the documents earlier ones kept, and Page.render
    # calls running meanwhile on other threads share them.
    path = CORPUS / "sample-files" / "004-pdflatex-4-pages" / "pdflatex-4-pages.pdf"
    if not path.exists():
        pytest.skip("the corpus is not available")
    doc = quorvel.Document(str(path))
    fresh = {fmt: [quorvel.Document(str(path))[k].render(scale=1.5, format=fmt) for k in range(4)]
             for fmt in ("ppm", "png")}
    order = [3, 0, 3, 1, 2, 0, 3, 1, 1]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        for _ in range(3):
            beside = [pool.submit(doc[k % 4].render, scale=1.5, format="ppm") for k in range(8)]
            for fmt in ("ppm", "png"):
                assert doc.render_pages(order, scale=1.5, format=fmt) == [fresh[fmt][k] for k in order]
                assert doc.render_pages(scale=1.5, format=fmt) == fresh[fmt]
            with pytest.raises(quorvel.PdfError, match="page index 4 out of bounds"):
                doc.render_pages([1, 4, 1], scale=1.5, format="ppm")
            assert [f.result() for f in beside] == [fresh["ppm"][k % 4] for k in range(8)]
