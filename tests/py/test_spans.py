"""Span, SpanIter, Page.spans, Page.images and PlacedImage."""

import pytest

import quorvel
from conftest import build_pdf


def one_page(content, resources=b"", extra=()):
    """A one-page document: objects 1 catalog, 2 pages, 3 page, 4 content, then `extra` from 5."""
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " + resources + b" >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    bodies += list(extra)
    return quorvel.Document(data=build_pdf(bodies))


def pages(contents):
    """One page per content stream, all with the font F1 (Helvetica)."""
    n = len(contents)
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(n))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, n),
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, c in enumerate(contents):
        bodies.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Resources << /Font << /F1 3 0 R >> >> >>" % (5 + 2 * i))
        bodies.append(b"<< /Length %d >>\nstream\n" % len(c) + c + b"\nendstream")
    return quorvel.Document(data=build_pdf(bodies))


FONT = (b"<< /Type /Font /Subtype /Type1 /BaseFont /ABCDEF+Foo-Bold /FirstChar 65 /Widths [600 700] "
        b"/FontDescriptor 6 0 R /ToUnicode 7 0 R >>")
DESCRIPTOR = (b"<< /Type /FontDescriptor /FontName /ABCDEF+Foo-Bold /Flags 35 /FontWeight 700 /FontStretch /SemiExpanded "
              b"/FontFamily (Foo) /Ascent 700 /Descent -300 /ItalicAngle -10 >>")
TOUNICODE = b"beginbfchar <43> <00650301> <44> <0022000A> endbfchar"


def test_span_attributes():
    tu = b"<< /Length %d >>\nstream\n" % len(TOUNICODE) + TOUNICODE + b"\nendstream"
    doc = one_page(b"BT /F1 10 Tf 0.5 0 1 rg 2 Ts 72 700 Td (AB) Tj 3 Tr (C) Tj ET",
                   b"/Font << /F1 5 0 R >>", [FONT, DESCRIPTOR, tu])
    spans = doc[0].spans()
    assert len(spans) == 2
    s = spans[0]
    assert type(s).__name__ == "Span"
    assert s.text == "AB"
    assert s.logical is False
    assert (s.x, s.y) == (72.0, 702.0)
    assert s.end_x == pytest.approx(85.0)
    assert s.end_y == 702.0
    assert s.rotation == 0
    assert s.glyph_x == []
    assert s.size == 10.0
    assert s.font == "F1"
    assert s.font_name == "ABCDEF+Foo-Bold"
    assert s.page == 0
    assert s.bbox == pytest.approx((72.0, 699.0, 85.0, 709.0))
    assert s.ascent == pytest.approx(7.0)
    assert s.descent == pytest.approx(-3.0)
    assert (s.bold, s.italic, s.monospace, s.serif) == (True, True, True, True)
    assert s.font_family == "Foo"
    assert s.font_stretch == "semi-expanded"
    assert s.font_weight == 700.0
    assert (s.underline, s.strikethrough, s.highlight, s.highlight_color) == (False, False, False, None)
    assert s.rise == 2.0
    assert s.vertical is False
    assert s.invisible is False
    assert s.color == (0.5, 0.0, 1.0)
    assert (s.artifact, s.artifact_subtype, s.alt, s.lang, s.expansion) == (None, None, None, None, None)
    c = spans[1]
    assert c.text == "e\u0301"
    assert c.glyph_x == [85.0, 85.0]
    assert c.invisible is True
    with pytest.raises(AttributeError):
        s.text = "x"
    with pytest.raises(TypeError):
        quorvel.Span()


def test_span_repr():
    tu = b"<< /Length %d >>\nstream\n" % len(TOUNICODE) + TOUNICODE + b"\nendstream"
    doc = one_page(b"BT /F1 10 Tf (CD) Tj ET", b"/Font << /F1 5 0 R >>", [FONT, DESCRIPTOR, tu])
    (s,) = doc[0].spans()
    assert repr(s) == 'Span(page=0, text="e\\u{301}\\"\\n", font_name="ABCDEF+Foo-Bold")'


def test_fallback_font_and_defaults():
    doc = one_page(b"BT /Nowhere 10 Tf (AB) Tj ET")
    (s,) = doc[0].spans()
    assert s.font == "Nowhere"
    assert s.font_name == ""
    assert s.end_x == 10.0
    assert s.font_stretch is None and s.font_weight is None
    assert one_page(b"").__getitem__(0).spans() == []


def test_span_iter_joins_page_spans():
    doc = pages([b"BT /F1 10 Tf (one) Tj (two) Tj ET", b"", b"BT /F1 12 Tf (three) Tj ET"])
    joined = [s for i in range(len(doc)) for s in doc[i].spans()]
    walked = list(doc.spans())
    assert [(s.page, s.text, s.bbox) for s in walked] == [(s.page, s.text, s.bbox) for s in joined]
    assert [s.page for s in walked] == [0, 0, 2]
    it = doc.spans()
    assert iter(it) is it
    assert type(it).__name__ == "SpanIter"
    assert [s.text for s in doc.spans([2, 0, 2])] == ["three", "one", "two", "three"]
    assert list(pages([]).spans()) == []


def test_span_iter_bad_index_then_resumes():
    doc = pages([b"BT /F1 10 Tf (p%d) Tj ET" % i for i in range(5)])
    it = doc.spans([0, 99, 3])
    assert next(it).text == "p0"
    with pytest.raises(quorvel.PdfError) as err:
        next(it)
    assert "99" in str(err.value) and "5" in str(err.value)
    assert next(it).text == "p3"
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_span_iter_outlives_document():
    doc = pages([b"BT /F1 10 Tf (kept) Tj ET"])
    it = doc.spans()
    del doc
    assert [s.text for s in it] == ["kept"]


def test_reading_order_arguments():
    doc = pages([b"BT /F1 10 Tf (a) Tj ET"])
    page = doc[0]
    for order in ("content", "structure-tree", "geometric"):
        assert [s.text for s in page.spans(reading_order=order)] == ["a"]
        assert [s.text for s in doc.spans(reading_order=order)] == ["a"]
    with pytest.raises(ValueError, match="unknown reading order \"Content\": expected 'content', 'structure-tree' or 'geometric'"):
        page.spans(reading_order="Content")
    with pytest.raises(ValueError):
        doc.spans(reading_order="Content")
    with pytest.raises(TypeError):
        page.spans(reading_order=1)
    with pytest.raises(TypeError):
        page.spans("content")
    with pytest.raises(OverflowError):
        doc.spans([-1])
    with pytest.raises(TypeError):
        doc.spans("01")


def test_vertical_rotated_and_expanded_spans():
    helvetica = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    doc = one_page(b"BT /F1 12 Tf 0 1 -1 0 300 300 Tm (up) Tj ET "
                   b"BT /F1 12 Tf 72 700 Td /Span << /E (et cetera) >> BDC (etc.) Tj EMC (plain) Tj ET",
                   b"/Font << /F1 5 0 R >>", [helvetica])
    assert [(s.text, s.rotation, s.expansion, s.vertical) for s in doc[0].spans()] == \
        [("up", 90, None, False), ("etc.", 0, "et cetera", False), ("plain", 0, None, False)]
    # Writing mode 1 comes from a vertical CMap.
    type0 = b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /DescendantFonts [6 0 R] >>"
    cid = (b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
           b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>")
    doc = one_page(b"BT /F1 12 Tf 300 700 Td <00410042> Tj ET", b"/Font << /F1 5 0 R >>", [type0, cid])
    assert [s.vertical for s in doc[0].spans()] == [True]


def test_images_and_placed_image():
    image = b"<< /Type /XObject /Subtype /Image /Width 640 /Height 480 /BitsPerComponent 8 /ColorSpace /DeviceGray /Length 1 >>\nstream\nx\nendstream"
    mask = b"<< /Subtype /Image /Width 8 /Height 8 /ImageMask true /Length 1 >>\nstream\nx\nendstream"
    doc = one_page(b"q 228 0 0 399.75 72 0.5 cm /Im Do Q q 0 100 -100 0 300 400 cm /M Do Q BI /W 3 /H 2 /IM true ID \x01\x02 EI",
                   b"/XObject << /Im 5 0 R /M 6 0 R >>", [image, mask])
    placed = doc[0].images()
    assert len(placed) == 3
    p = placed[0]
    assert type(p).__name__ == "PlacedImage"
    assert (p.page, p.bbox, p.width, p.height, p.stencil, p.inline) == (0, (72.0, 0.5, 300.0, 400.25), 640, 480, False, False)
    assert repr(p) == "PlacedImage(page=0, bbox=(72, 0.5, 300, 400.25), width=640, height=480)"
    assert placed[1].bbox == (200.0, 400.0, 300.0, 500.0)
    assert placed[1].stencil is True
    assert (placed[2].inline, placed[2].stencil, placed[2].width) == (True, True, 3)
    assert pages([b"BT /F1 10 Tf (a) Tj ET"])[0].images() == []
    with pytest.raises(TypeError):
        quorvel.PlacedImage()


def test_module_order():
    names = quorvel._quorvel.__all__
    assert names.index("ElementIter") < names.index("Span") < names.index("SpanIter") < names.index("PlacedImage")


UPSIDE_DOWN_LINES = ["This agreement hereby states that both", "parties act in good faith",
                     "on behalf of their employers."]


def upside_down_page(size=-15, scaling=100):
    # Upside down in user space, upright as the /Rotate 180 page is viewed:
    # each line starts at the right and the next one lies higher up.
    lines = b" ".join(b"1 0 0 1 560 %d Tm (%s) Tj" % (200 + 20 * i, t.encode()) for i, t in enumerate(UPSIDE_DOWN_LINES))
    content = b"BT /F1 %d Tf %d Tz " % (size, scaling) + lines + b" ET"
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 180 /Contents 4 0 R "
              b"/Resources << /Font << /F1 5 0 R >> >> >>",
              b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    return quorvel.Document(data=build_pdf(bodies))


@pytest.mark.parametrize("size,scaling", [(-15, 100), (15, -100)])
def test_text_turned_by_a_negative_size_or_scaling(size, scaling):
    page = upside_down_page(size, scaling)[0]
    spans = page.spans()
    assert [s.text for s in spans] == UPSIDE_DOWN_LINES
    for s in spans:
        assert s.rotation == 180 and s.size == 15.0
        assert s.end_x < s.x and s.bbox[0] <= s.bbox[2] and s.bbox[1] <= s.bbox[3]
        assert s.bbox[0] == pytest.approx(s.end_x) and s.bbox[2] == pytest.approx(s.x)
    if size < 0:
        # The glyphs hang below the baseline, as under a turned text matrix.
        assert all(s.bbox[3] - s.y == pytest.approx(-s.descent) and s.ascent > 0 for s in spans)
    for order in ("content", "structure-tree", "geometric"):
        assert page.extract_text(reading_order=order).split() == " ".join(UPSIDE_DOWN_LINES).split()
        assert [line.strip() for line in page.extract_text(reading_order=order).strip().split("\n")] == UPSIDE_DOWN_LINES
    assert " ".join(UPSIDE_DOWN_LINES[0].split()) in page.extract_markdown()


def test_text_at_a_negative_size_under_a_turned_matrix_is_upright():
    doc = one_page(b"BT /F1 -10 Tf -1 0 0 -1 72 700 Tm (AB) Tj ET", b"/Font << /F1 5 0 R >>",
                   [b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])
    [s] = doc[0].spans()
    assert (s.rotation, s.size, s.x, s.y) == (0, 10.0, 72.0, 700.0)
    assert s.end_x > s.x and s.bbox[1] < s.y < s.bbox[3]
    assert s.ascent == pytest.approx(s.bbox[3] - s.y) and s.descent == pytest.approx(s.bbox[1] - s.y)
