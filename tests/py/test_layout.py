"""Document and Page text, Markdown and layout: argument errors before any
work, page selection, the layout classes, running heads across the document,
damaged and off-page content, and a pdflatex document read back against its
source."""

import re
import threading

import pytest

import quorvel
import quorvel._quorvel as q
from conftest import need, pages_pdf
from layout_fixtures import BODY, report_page, text_pdf
import latex_book


@pytest.fixture(scope="module")
def report():
    return quorvel.Document(data=text_pdf([report_page(i) for i in range(3)]))


def methods(doc):
    """The six methods, each with a call taking keyword arguments."""
    return {"Document.extract_text": doc.extract_text, "Document.extract_markdown": doc.extract_markdown,
            "Document.layout": doc.layout, "Page.extract_text": doc[0].extract_text,
            "Page.extract_markdown": doc[0].extract_markdown, "Page.layout": doc[0].layout}


BAD_ARGUMENTS = [
    ({"reading_order": "Content"}, ValueError, "unknown reading order \"Content\": expected 'content', "
                                               "'structure-tree' or 'geometric'"),
    ({"reading_order": 1}, TypeError, "reading_order"),
    ({"invisible_text": 1}, TypeError, "invisible_text"),
    ({"invisible_text": None}, TypeError, "invisible_text"),
]


@pytest.mark.parametrize("kwargs,error,text", BAD_ARGUMENTS)
def test_argument_errors_of_every_method(report, kwargs, error, text):
    for name, call in methods(report).items():
        with pytest.raises(error, match=re.escape(text)):
            call(**kwargs)


def test_positional_and_unknown_arguments_are_refused(report):
    for name, call in methods(report).items():
        if name != "Document.layout":
            with pytest.raises(TypeError):
                call("content")
        if not name.endswith("layout"):
            with pytest.raises(TypeError):
                call(paragraph_gap=2.0)


KNOBS = [
    ({"foo": 1}, TypeError, 'layout() got an unexpected keyword argument "foo"'),
    ({"paragraph_gap": 2.0, "foo": 1}, TypeError, 'layout() got an unexpected keyword argument "foo"'),
    ({"Paragraph_gap": 2.0}, TypeError, 'unexpected keyword argument "Paragraph_gap"'),
    ({"paragraph_pitch": "Median"}, ValueError,
     'paragraph_pitch must be "median" or "lower_half_median", got "Median"'),
    ({"paragraph_pitch": "e\u0301"}, ValueError, 'got "e\\u{301}"'),
    ({"paragraph_pitch": 1}, TypeError, "paragraph_pitch"),
    ({"list_min_lines": -1}, OverflowError, ""),
    ({"list_min_lines": 2 ** 64}, OverflowError, ""),
    ({"list_min_lines": 1.5}, TypeError, "integer"),
    ({"paragraph_gap": "wide"}, TypeError, ""),
]


@pytest.mark.parametrize("knobs,error,text", KNOBS)
def test_bad_knobs_raise_before_any_work(report, knobs, error, text):
    for call in (report.layout, report[0].layout):
        with pytest.raises(error, match=re.escape(text) if text else None):
            call(**knobs)
    # Before the work: a bad page index is not reached.
    with pytest.raises(error):
        report.layout([99], **knobs)


def test_accepted_knobs(report):
    default = report.layout()
    same = {"paragraph_gap": 2, "line_overlap": 0.5, "list_min_lines": True, "paragraph_pitch": "median",
            "redraw_tolerance": 0.1}
    assert report.layout(**same) == default or [[repr(b) for b in p] for p in report.layout(**same)] == \
        [[repr(b) for b in p] for p in default]
    assert report.layout(line_overlap=-1, heading_min_delta=float("inf"), flow_step_up=float("nan"))
    assert report[0].layout(paragraph_pitch="lower_half_median", min_pitch_steps=0)
    # A knob reaches the analysis: with four pages needed, three pages keep their running lines.
    roles = [b.role for b in report.layout(header_footer_min_pages=4)[0]]
    assert "page_header" not in roles and "page_footer" not in roles


@pytest.mark.parametrize("pages,picked", [(None, [0, 1, 2]), ([-1], [2]), ([0, 0], [0, 0]), ([], []),
                                          ([2, -3, 1], [2, 0, 1]), ((1,), [1])])
def test_pages_pick_whole_document_layouts(report, pages, picked):
    every = report.layout()
    got = report.layout(pages) if pages is not None else report.layout(pages=None)
    footers = [p[-1].text for p in got]
    assert footers == [every[i][-1].text for i in picked] == [str(i + 1) for i in picked]


@pytest.mark.parametrize("pages,error,text", [([3], IndexError, "page index 3 out of range"),
                                              ([-4], IndexError, "page index -4 out of range"),
                                              ([0, 7, -9], IndexError, "page index 7 out of range"),
                                              ("01", TypeError, "pages"), ([1.0], TypeError, "pages"),
                                              (5, TypeError, "pages"), ([2 ** 63], OverflowError, "")])
def test_bad_pages(report, pages, error, text):
    with pytest.raises(error, match=re.escape(text) if text else None):
        report.layout(pages)


def test_running_lines_are_header_and_footer_blocks_judged_across_the_document(report):
    for i, blocks in enumerate(report.layout()):
        assert [(b.kind, b.role) for b in (blocks[0], blocks[-1])] == [("paragraph", "page_header"),
                                                                      ("paragraph", "page_footer")]
        assert (blocks[0].text, blocks[-1].text) == ("Quarterly Report", str(i + 1))
    markdown = report.extract_markdown()
    assert "Quarterly Report" not in markdown and markdown.count("# Introduction") == 3
    assert not any(line.strip().isdigit() for line in markdown.splitlines())
    # The page alone and the text extraction keep the lines as body text.
    assert [b.role for b in report[0].layout()].count("page_header") == 0
    assert "Quarterly Report" in report[0].extract_markdown()
    pages = report.extract_text().split("\f")
    assert pages == [report[i].extract_text() for i in range(3)]
    assert pages[2].splitlines()[0] == "Quarterly Report" and pages[2].splitlines()[-1] == "3"


def test_block_values_and_reprs(report):
    heading, para, lst, closing = report.layout()[0][1:5]
    assert repr(heading) == "LayoutBlock(kind='heading', bbox=(72.0, 700.0, 188.66, 720.0), text='Introduction')"
    assert (heading.kind, heading.level, heading.role, heading.items, heading.rows) == ("heading", 1, None, [], [])
    assert (para.kind, para.level, para.role) == ("paragraph", None, "body")
    assert para.text == "The first paragraph opens the report and runs over\ntwo lines of body text in a plain face."
    assert str(para) == repr(para) and para.bbox == (72.0, 656.0, para.bbox[2], 681.0)
    assert (lst.kind, lst.level, lst.role, lst.rows) == ("list", None, None, [])
    assert [(i.marker, i.text) for i in lst.items] == [("1.", "First item of the list"), ("2.", "Second item of the list")]
    assert lst.text == "1. First item of the list\n2. Second item of the list"
    assert repr(lst.items[0]) == (
        "LayoutListItem(marker='1.', text='First item of the list', bbox=(72.0, 620.0, 182.30098, 631.0))")
    assert lst.items[0] is not lst.items[0] and lst.items[0].bbox[1] == 620.0
    assert closing.text == "A closing paragraph after the list."


def test_layout_classes_are_read_only_records():
    for name in ("LayoutBlock", "LayoutListItem", "LayoutCell"):
        cls = getattr(q, name)
        with pytest.raises(TypeError, match=f"^No constructor defined for {name}$"):
            cls()
        assert getattr(quorvel, name) is cls
    assert [k for k in vars(q.LayoutBlock) if not k.startswith("_")] == ["kind", "level", "role", "bbox", "text",
                                                                         "items", "rows"]
    assert [k for k in vars(q.LayoutCell) if not k.startswith("_")] == ["text", "colspan", "rowspan"]
    assert q.LayoutCell.__doc__ == ("One cell of a layout table: its text and how many columns and rows it\n"
                                    "spans. A covered or empty cell has empty text.")


def test_damaged_page_gives_empty_text_among_good_pages():
    doc = quorvel.Document(data=text_pdf([BODY, b"\x78\x9c not a deflate stream", BODY[:1]]))
    assert doc.extract_text().split("\f") == [doc[0].extract_text(), "", "Introduction"]
    assert doc[1].extract_text() == "" and doc[1].extract_markdown() == "" and doc[1].layout() == []
    assert [len(p) for p in doc.layout()] == [len(doc[0].layout()), 0, 1]
    assert doc.extract_markdown().count("# Introduction") == 2


@pytest.mark.parametrize("data", [pages_pdf([]), pages_pdf([b"/MediaBox [0 0 612 792]"])])
def test_documents_without_text(data):
    doc = quorvel.Document(data=data)
    assert doc.extract_text() == "" and doc.extract_markdown() == ""
    assert doc.layout() == [[] for _ in range(len(doc))]
    for page in doc:
        assert page.extract_text() == "" and page.extract_markdown() == "" and page.layout() == []
    with pytest.raises(IndexError, match=r"^page index 0 out of range$") if not len(doc) else pytest.raises(IndexError):
        doc.layout([len(doc)])


def test_text_outside_the_page_box_needs_invisible_text():
    doc = quorvel.Document(data=text_pdf([[(72, 700, 11, "On the page"), (-400, 700, 11, "On the pasteboard")]]))
    for call in (doc.extract_text, doc[0].extract_text, doc.extract_markdown, doc[0].extract_markdown):
        assert "On the page" in call() and "pasteboard" not in call()
        assert "On the pasteboard" in call(invisible_text=True)
    assert [b.text for b in doc[0].layout()] == ["On the page"]
    assert "On the pasteboard" in doc.layout(invisible_text=True)[0][0].text


def test_every_reading_order_without_a_structure_tree(report):
    for order in ("structure-tree", "geometric"):
        assert report.extract_text(reading_order=order) == report.extract_text()
        assert report[1].extract_markdown(reading_order=order) == report[1].extract_markdown()
    assert [[repr(b) for b in p] for p in report.layout(reading_order="structure-tree")] == \
        [[repr(b) for b in p] for p in report.layout()]


def test_calls_from_several_threads_agree(report):
    want = (report.extract_text(), report.extract_markdown())
    got, errors = [], []

    def work():
        try:
            for _ in range(5):
                got.append((report.extract_text(), report.extract_markdown()))
                report[1].layout()
        except Exception as e:  # noqa: BLE001 (reported below)
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors and got == [want] * 20


@pytest.fixture(scope="module")
def latex_document(tmp_path_factory):
    need("pdflatex")
    pytest.importorskip("cmarkgfm", reason="cmarkgfm is not installed in the project environment")
    return latex_book.build(tmp_path_factory.mktemp("latex"), latex_book.SMALL, "small")


def test_pdflatex_document_against_its_source(latex_document):
    assert latex_book.check(latex_document, latex_book.SMALL) == []
    doc = quorvel.Document(str(latex_document))
    table = next(b for b in doc.layout([1])[0] if b.kind == "table")
    assert [[c.text for c in row] for row in table.rows] == latex_book.SMALL[1][2][1]
    cell = table.rows[1][1]
    assert repr(cell) == "LayoutCell(text='12', colspan=1, rowspan=1)" and table.rows[0] is not table.rows[0]
    assert [b.kind for b in doc[2].layout()][1:3] == ["heading", "list"]



def vertical_page(first, second):
    """Two columns of vertical Japanese (Identity-V), あいうえお at x 400
    and 日本語 at x 370, drawn in the order given."""
    from conftest import build_pdf

    columns = {"right": b"1 0 0 1 400 700 Tm <00010002000300040005> Tj",
               "left": b"1 0 0 1 370 700 Tm <000600070008> Tj"}
    content = b"BT /F1 20 Tf " + columns[first] + b" " + columns[second] + b" ET"
    chars = "あいうえお日本語"
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
            b"1 begincodespacerange <0000> <FFFF> endcodespacerange %d beginbfchar " % len(chars)
            + b" ".join(b"<%04x> <%s>" % (i + 1, c.encode("utf-16-be").hex().encode()) for i, c in enumerate(chars))
            + b" endbfchar endcmap end end")
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /Font /Subtype /Type0 /BaseFont /X /Encoding /Identity-V /DescendantFonts [6 0 R] /ToUnicode 7 0 R >>",
        b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /X "
        b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 >>",
        b"<< /Length %d >>\nstream\n" % len(cmap) + cmap + b"\nendstream",
    ]
    return quorvel.Document(data=build_pdf(bodies))


@pytest.mark.parametrize("order", ["content", "geometric", "structure-tree"])
def test_vertical_columns_read_right_to_left(order):
    doc = vertical_page("right", "left")
    assert [s.text for s in doc[0].spans(reading_order=order)] == ["あいうえお", "日本語"]
    for out in (doc[0].extract_text(reading_order=order), doc[0].extract_markdown(reading_order=order),
                doc.extract_text(reading_order=order)):
        assert out.split() == ["あいうえお", "日本語"], out
    # Geometric order reads the page, not the drawing: right column first
    # however it was drawn.
    if order == "geometric":
        assert vertical_page("left", "right")[0].extract_text(reading_order=order).split() == ["あいうえお", "日本語"]
