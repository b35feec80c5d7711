"""Tables found whole on typeset pages: a table block's box holds every row it
reads, and decoration set at a heading size (rules of marks, stray brackets,
a piece of a larger line) is no heading while a title beside it is one."""

import subprocess
import zlib

import pytest

import quorvel
from conftest import need, oracle
from layout_fixtures import text_pdf
from test_layout_tables import PROSE, collapse, source_grid

PREAMBLE = r"""\documentclass{article}
\usepackage{lmodern}\usepackage[T1]{fontenc}\input glyphtounicode\pdfgentounicode=1
\usepackage{booktabs}
\begin{document}\pagestyle{empty}\hyphenpenalty=10000
"""

# An open grid ruled only over its head: the rows below the head's rule are
# the table's too.
HEAD_RULED = [["Station", "Rain (mm)", "Wind (km/h)", "Sun (h)"],
              ["Aberdeen", "812", "21", "1410"],
              ["Bergen", "2250", "18", "1020"],
              ["Cork", "1210", "17", "1390"],
              ["Dover", "740", "23", "1690"],
              ["Esbjerg", "860", "24", "1650"],
              ["Flensburg", "790", "19", "1600"]]
HEAD_RULED_TEX = r"""\begin{tabular}{lrrr}\toprule
Station & Rain & Wind & Sun \\
 & (mm) & (km/h) & (h) \\ \midrule
Aberdeen & 812 & 21 & 1410 \\ Bergen & 2250 & 18 & 1020 \\ Cork & 1210 & 17 & 1390 \\
Dover & 740 & 23 & 1690 \\ Esbjerg & 860 & 24 & 1650 \\ Flensburg & 790 & 19 & 1600 \\
\end{tabular}"""

# A label row spanning the width inside a table: a row of one cell, not the
# end of the table.
SECTION = [["Degree", "Men", "Women", "Total"],
           ["Bachelor", "512", "604", "1116"],
           ["Master", "210", "260", "470"],
           [("Highest enrollment after bachelor\u2019s degree by 2003", 4)],
           ["Doctor", "40", "38", "78"],
           ["Other", "12", "19", "31"],
           ["None", "300", "280", "580"]]
SECTION_ROWS = r"""Degree & Men & Women & Total \\ %s
Bachelor & 512 & 604 & 1116 \\ Master & 210 & 260 & 470 \\
\multicolumn{4}{l}{Highest enrollment after bachelor's degree by 2003} \\
Doctor & 40 & 38 & 78 \\ Other & 12 & 19 & 31 \\ None & 300 & 280 & 580 \\"""
SECTION_OPEN_TEX = r"\begin{tabular}{lrrr}\toprule " + SECTION_ROWS % r"\midrule" + r" \bottomrule\end{tabular}"
SECTION_UNRULED_TEX = r"\begin{tabular}{lrrr}" + SECTION_ROWS % "" + r"\end{tabular}"

# A head centred over five money columns: the body's lanes make the columns,
# and the head spans them.
BORROWED = [["Field", ("Amount borrowed", 5)],
            ["", "5k", "10k", "20k", "40k", "80k"],
            ["Arts", "23.2", "10.3", "27.0", "20.1", "19.4"],
            ["Science", "21.5", "12.8", "25.1", "22.0", "18.6"],
            ["Law", "15.0", "9.9", "30.2", "24.4", "20.5"],
            ["Medicine", "11.1", "8.7", "28.3", "27.5", "24.4"]]
BORROWED_ROWS = r"""Field & \multicolumn{5}{c%s}{Amount borrowed} \\
 & 5k & 10k & 20k & 40k & 80k \\ %s
Arts & 23.2 & 10.3 & 27.0 & 20.1 & 19.4 \\ %s Science & 21.5 & 12.8 & 25.1 & 22.0 & 18.6 \\ %s
Law & 15.0 & 9.9 & 30.2 & 24.4 & 20.5 \\ %s Medicine & 11.1 & 8.7 & 28.3 & 27.5 & 24.4 \\ %s"""
# Rules around the frame and under every row, none between the columns;
# the cells padded as office tables pad them.
BORROWED_FRAMED_TEX = (r"{\setlength{\tabcolsep}{8pt}\begin{tabular}{|lrrrrr|}\hline " +
                       BORROWED_ROWS % (("|",) + (r"\hline",) * 5) + r"\end{tabular}}")
BORROWED_OPEN_TEX = (r"\begin{tabular}{lrrrrr}\toprule " + BORROWED_ROWS % ("", r"\midrule", "", "", "", "") +
                     r"\bottomrule\end{tabular}")
BORROWED_UNRULED_TEX = r"\begin{tabular}{lrrrrr}" + BORROWED_ROWS % (("",) * 6) + r"\end{tabular}"

# Page index -> (what it shows, its LaTeX, its tables).
PAGES = {0: ("open grid ruled over its head", HEAD_RULED_TEX, [HEAD_RULED]),
         1: ("section row in an open grid", SECTION_OPEN_TEX, [SECTION]),
         2: ("section row in an unruled table", SECTION_UNRULED_TEX, [SECTION]),
         3: ("spanning head in a ruled frame", BORROWED_FRAMED_TEX, [BORROWED]),
         4: ("spanning head in an open grid", BORROWED_OPEN_TEX, [BORROWED]),
         5: ("spanning head in an unruled table", BORROWED_UNRULED_TEX, [BORROWED])}


@pytest.fixture(scope="module")
def whole_pdf(tmp_path_factory):
    need("pdflatex")
    d = tmp_path_factory.mktemp("whole")
    body = "\n\\newpage\n".join(f"{PROSE}\n\n\\begin{{center}}{tex}\\end{{center}}\n\n{PROSE}"
                                for _, tex, _ in PAGES.values())
    (d / "doc.tex").write_text(PREAMBLE + body + "\n\\end{document}\n")
    r = subprocess.run(["pdflatex", "-interaction=batchmode", "doc.tex"], cwd=d, capture_output=True, timeout=120)
    if r.returncode != 0:
        pytest.fail("pdflatex failed: " + (d / "doc.log").read_text(errors="replace")[-2000:], pytrace=False)
    return (d / "doc.pdf").read_bytes()


@pytest.fixture(scope="module")
def whole_tables(whole_pdf):
    return [[b for b in page if b.kind == "table"] for page in quorvel.Document(data=whole_pdf).layout()]


@pytest.mark.parametrize("index", list(PAGES), ids=[kind for kind, _, _ in PAGES.values()])
def test_tables_equal_their_source(whole_tables, index):
    got = [[[(collapse(c.text), c.colspan) for c in row] for row in t.rows] for t in whole_tables[index]]
    assert got == [source_grid(t) for t in PAGES[index][2]]


@pytest.mark.parametrize("index", list(PAGES), ids=[kind for kind, _, _ in PAGES.values()])
def test_table_box_holds_every_row(whole_pdf, whole_tables, index):
    """Every word of a table's cells, as PyMuPDF places it, has its middle inside the block's box."""
    pymupdf = oracle("pymupdf")
    with pymupdf.open(stream=whole_pdf, filetype="pdf") as doc:
        page = doc[index]
        height = page.rect.height
        words = page.get_text("words")
    tables = whole_tables[index]
    assert len(tables) == len(PAGES[index][2])
    for block, source in zip(tables, PAGES[index][2]):
        texts = {w for row in source for c in row for w in collapse(c if isinstance(c, str) else c[0]).split()}
        x0, y0, x1, y1 = block.bbox
        placed = [w for w in words if w[4] in texts]
        assert placed
        for w in placed:
            mx, my = (w[0] + w[2]) / 2, height - (w[1] + w[3]) / 2
            assert x0 <= mx <= x1 and y0 <= my <= y1, (w[4], block.bbox)


def decorated_page():
    """A title between two rules of marks at its own size, a rule alone, a
    brace and a star alone at heading sizes, a two-letter piece set large at
    the start of a body line, and body text."""
    body = [(72, y, 10, "The form is filled in by the applicant and returned with the documents it names.")
            for y in range(400, 300, -12)]
    return [(72, 720, 20, "* " * 30), (72, 700, 20, "CHAPTER ONE: Creators"), (72, 680, 20, "* " * 30),
            (72, 600, 20, "~ ~ ~ ~ ~ ~ ~ ~ ~ ~"),
            (72, 560, 16, "}"), (72, 530, 14, "*"),
            (72, 489, 16, "Le"), (95, 480, 10, "nom et l'adresse du demandeur sont inscrits ici en entier."),
            ] + body


def test_headings_are_not_made_of_decoration():
    page = quorvel.Document(data=text_pdf([decorated_page()]))[0]
    headings = [collapse(b.text) for b in page.layout() if b.kind == "heading"]
    assert headings == ["CHAPTER ONE: Creators"]
    assert "# CHAPTER ONE: Creators" in page.extract_markdown()


SIDE_TABLE = [["Parish", "Households"], ["Alton", "412"], ["Binsey", "96"], ["Cowley", "1,204"], ["Dorney", "57"],
              ["Eynsham", "688"], ["Fawley", "143"], ["Garsington", "310"]]
SIDE_PROSE = ("the survey was carried out in every district of the county over two years and each household was "
              "visited at least twice by the same field worker who recorded the answers on a printed form that was "
              "later checked against the registers kept by the parish and the school boards").split()


def side_table_page():
    """A column of wrapped body text with a two-column table beside it, the
    text's lines at a pitch of their own."""
    lines, line = [], ""
    for w in SIDE_PROSE * 2:
        if len(line) + len(w) + 1 > 44:
            lines.append(line)
            line = w
        else:
            line = (line + " " + w).strip()
    page = [(72, 700 - 12 * i, 10, t) for i, t in enumerate(lines[:16])]
    for i, (a, b) in enumerate(SIDE_TABLE):
        page += [(340, 690 - 15 * i, 10, a), (470, 690 - 15 * i, 10, b)]
    return page


@pytest.mark.parametrize("order", ["content", "geometric"])
def test_side_table_leaves_the_text_beside_it(order):
    blocks = quorvel.Document(data=text_pdf([side_table_page()])).layout(reading_order=order)[0]
    tables = [[[collapse(c.text) for c in row] for row in b.rows] for b in blocks if b.kind == "table"]
    assert tables == [SIDE_TABLE]
    prose = " ".join(collapse(b.text) for b in blocks if b.kind == "paragraph").split()
    assert prose == (SIDE_PROSE * 2)[:len(prose)] and len(prose) > 60


def column_drawn_grid(rules="lines"):
    """A fully ruled grid whose text is drawn column by column, one text
    object a column, labels of two lines in some rows, prose above it. Its
    rules are lines across the grid; with "boxes" every cell stroked as a
    box of its own, the narrow figure columns' boxes of glyph size; with
    "fills" no rule at all, every cell a filled box in one of two greys,
    1.5 pt of white between neighbours."""
    rows = [(["Office"], "2019", "2020", "2021"), (["Aberdeen North", "and district"], "112", "118", "120"),
            (["Bergen"], "87", "90", "93"), (["Cork City and", "the harbour"], "143", "150", "149"),
            (["Dover"], "66", "71", "70"), (["Esbjerg West", "office"], "98", "97", "99"),
            (["Flensburg"], "54", "58", "61"), (["Galway"], "77", "79", "80")]
    size, pitch, pad = (7, 8, 3) if rules == "boxes" else (9, 12, 3)
    xs = [72, 222, 244, 266, 288] if rules == "boxes" else [72, 222, 302, 382, 462]
    ys = [700]
    for r in rows:
        ys.append(ys[-1] - (len(r[0]) * pitch + 2 * pad))
    if rules == "boxes":
        ops = [b"%g %g %g %g re S" % (xs[c], ys[r + 1], xs[c + 1] - xs[c], ys[r] - ys[r + 1])
               for c in range(len(xs) - 1) for r in range(len(rows))]
    elif rules == "fills":
        ops = [b"%g g %g %g %g %g re f" % (0.8 + 0.1 * (r % 2), xs[c] + 0.75, ys[r + 1] + 0.75,
                                           xs[c + 1] - xs[c] - 1.5, ys[r] - ys[r + 1] - 1.5)
               for c in range(len(xs) - 1) for r in range(len(rows))] + [b"0 g"]
    else:
        ops = [b"%g %g m %g %g l S" % (xs[0], y, xs[-1], y) for y in ys]
        ops += [b"%g %g m %g %g l S" % (x, ys[0], x, ys[-1]) for x in xs]
    ops.append(b"BT /F1 9 Tf 72 740 Td (The figures below were gathered from the yearly returns of every office.) Tj ET")
    for c in range(len(xs) - 1):
        t = [b"BT /F1 %g Tf" % size]
        for r, row in enumerate(rows):
            for k, s in enumerate(row[0] if c == 0 else [row[c]]):
                t.append(b"1 0 0 1 %g %g Tm (%s) Tj" % (xs[c] + 2, ys[r] - pad - 0.8 * size - k * pitch, s.encode()))
        ops.append(b" ".join(t + [b"ET"]))
    want = [[" ".join(r[0]), *r[1:]] for r in rows]
    return zlib.compress(b"\n".join(ops)), want


@pytest.mark.parametrize("rules", ["lines", "boxes", "fills"])
def test_ruled_grid_decides_whatever_the_drawing_order(rules):
    page, want = column_drawn_grid(rules)
    for order in ("content", "geometric"):
        blocks = quorvel.Document(data=text_pdf([page])).layout(reading_order=order)[0]
        tables = [[[collapse(c.text) for c in row] for row in b.rows] for b in blocks if b.kind == "table"]
        assert tables == [want], order


def head_box_page(frame=True, xs=(72, 200, 260, 320, 380, 440)):
    """A head of two lines ruled as a box of its own 10 pt above a ruled
    body, its text drawn column by column before the body's rows, so the
    head's last column and the body run on in one stretch of drawing. The
    box is a frame with a rule between every column, or without `frame`
    only its top and bottom rules. Also gives the true table."""
    xs, top, body_top = list(xs), 700, 662
    heads = [["Station", "name"], ["Rain", "(mm)"], ["Wind", "(km/h)"], ["Sun", "(h)"], ["Frost", "(days)"],
             ["Snow", "(cm)"]]
    ys = [body_top - 17 * i for i in range(9)]
    ops = [b"%g %g m %g %g l S" % (xs[0], y, xs[-1], y) for y in ys + [top, top - 28]]
    ops += [b"%g %g m %g %g l S" % (x, ys[0], x, ys[-1]) for x in xs]
    if frame:
        ops += [b"%g %g m %g %g l S" % (x, top, x, top - 28) for x in xs]
    ops.append(b"BT /F1 10 Tf 72 740 Td (The table below gives the yearly means of every station.) Tj ET")
    t = [b"BT /F1 9 Tf"]
    for c, h in enumerate(heads):
        t += [b"1 0 0 1 %g %g Tm (%s) Tj" % (xs[c] + 3, top - 10 - 11 * k, s.encode()) for k, s in enumerate(h)]
    body = [["Place %d" % r] + ["%d" % (10 * r + c) for c in range(5)] for r in range(8)]
    for r, row in enumerate(body):
        t += [b"1 0 0 1 %g %g Tm (%s) Tj" % (xs[c] + 3, ys[r] - 10, s.encode()) for c, s in enumerate(row)]
    ops.append(b" ".join(t + [b"ET"]))
    return zlib.compress(b"\n".join(ops)), [" ".join(h) for h in heads], body


def test_head_grid_rows_stay_together():
    page, head, _ = head_box_page()
    head = " ".join(head).split()
    tables = [b for b in quorvel.Document(data=text_pdf([page])).layout()[0] if b.kind == "table"]

    def words(t):
        return {w for r in t.rows for c in r for w in collapse(c.text).split()}
    holding = [t for t in tables if words(t) & set(head)]
    assert len(holding) == 1
    assert set(head) <= words(holding[0])
    assert len({tuple(t.bbox) for t in tables}) == len(tables)


@pytest.mark.parametrize("frame", [True, False], ids=["framed head", "head between rules"])
@pytest.mark.parametrize("order", ["content", "geometric"])
def test_head_box_is_the_head_row_of_the_grid_below(frame, order):
    page, head, body = head_box_page(frame, xs=(72, 200, 260, 320, 380, 440, 500))
    blocks = quorvel.Document(data=text_pdf([page])).layout(reading_order=order)[0]
    tables = [[[collapse(c.text) for c in row] for row in b.rows] for b in blocks if b.kind == "table"]
    assert tables == [[head] + body]

