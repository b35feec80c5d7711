"""Tables of typeset pages against the grids they were typeset from: ours, and
pdfplumber's and PyMuPDF's find_tables() scored on the same pages side by
side. The scores are printed (pytest -s shows them)."""

import subprocess

import pytest

import quorvel
from conftest import html_to_pdf, need

# A cell is its text, or (text, colspan). Every fixture page holds its
# tables top to bottom.
RULED = [
    [["Region", ("Sales", 2), "Staff"],
     ["", "Spring", "Autumn", ""],
     ["North", "120", "135", "14"],
     ["South", "80", "95", "9"],
     [("Total of both regions", 3), "23"]],
]
OPEN = [
    [["Method", "Accuracy", "Recall", "Time"],
     ["Baseline", "71.2", "65.0", "1.5"],
     ["Sampling", "74.8", "69.3", "2.1"],
     ["Pruning", "76.1", "70.4", "0.9"],
     ["Ensemble", "79.5", "73.8", "4.2"]],
]
UNRULED = [
    [["Item", "Colour", "Count", "Weight"],
     ["Fruit", "", "", ""],
     ["Apples", "red", "12", "3.50"],
     ["Pears", "green", "7", "2.25"],
     ["Vegetables", "", "", ""],
     ["Carrots", "orange", "30", "1.75"],
     ["Beans", "green", "145", "0.80"]],
]
HEAD = ["Part", "Supplier", "Price", "Stock"]
STACKED = [
    [HEAD, ["Bolt", "Hansen", "0.40", "1200"], ["Nut", "Hansen", "0.15", "3400"], ["Washer", "Ortiz", "0.05", "800"]],
    [HEAD, ["Spring", "Ortiz", "1.10", "260"], ["Hinge", "Larsen", "2.80", "95"], ["Bracket", "Larsen", "3.20", "40"]],
]
# LibreOffice: a horizontal merge and a vertical one (its text at the top,
# the positions below it empty: geometry cannot tell a rowspan).
OFFICE = [
    [["Country", ("Population", 2), "Area"],
     ["", "City", "Rural", ""],
     ["Norway", "4.2", "1.3", "385"],
     ["Chile", "17.5", "2.1", "756"],
     ["Peru", "26.0", "7.9", "1285"]],
]
OFFICE_HTML = """<html><body>
<p>Running text above the table, a sentence of ordinary words that spans the page.</p>
<table border="1" cellpadding="4">
<tr><td rowspan="2" valign="top">Country</td><td colspan="2">Population</td><td rowspan="2" valign="top">Area</td></tr>
<tr><td>City</td><td>Rural</td></tr>
<tr><td>Norway</td><td>4.2</td><td>1.3</td><td>385</td></tr>
<tr><td>Chile</td><td>17.5</td><td>2.1</td><td>756</td></tr>
<tr><td>Peru</td><td>26.0</td><td>7.9</td><td>1285</td></tr>
</table>
<p>Running text below the table, again a sentence of ordinary words.</p>
</body></html>
"""

PROSE = ("The measurements were taken over three seasons and are shown here as they were "
         "recorded, without any correction for the changing conditions of the site. ")


def cell(c):
    return c if isinstance(c, tuple) else (c, 1)


def latex_rows(rows, ruled):
    out = []
    for r in rows:
        cells = []
        for i, (text, span) in enumerate(map(cell, r)):
            # A column's left rule belongs to the column before it.
            spec = ("|c|" if i == 0 else "c|") if ruled else "c"
            cells.append(text if span == 1 else "\\multicolumn{%d}{%s}{%s}" % (span, spec, text))
        out.append(" & ".join(cells) + " \\\\")
    return out


def ruled_tabular(rows):
    return ("\\begin{tabular}{|l|r|r|r|}\\hline\n" + "\n".join(r + " \\hline" for r in latex_rows(rows, True)) +
            "\n\\end{tabular}")


def open_tabular(rows):
    lines = latex_rows(rows, False)
    return ("\\begin{tabular}{lrrr}\\toprule\n" + lines[0] + " \\midrule\n" + "\n".join(lines[1:]) +
            " \\bottomrule\n\\end{tabular}")


def plain_tabular(rows, spec):
    return "\\begin{tabular}{%s}\n" % spec + "\n".join(latex_rows(rows, False)) + "\n\\end{tabular}"


LATEX = r"""\documentclass{article}
\usepackage{lmodern}\usepackage[T1]{fontenc}\input glyphtounicode\pdfgentounicode=1
\usepackage{booktabs}
\begin{document}\pagestyle{empty}\hyphenpenalty=10000
\tableofcontents\newpage
\section{Ruled grid}
%(prose)s
\begin{center}%(ruled)s\end{center}
%(prose)s
\newpage
\section{Open rules}
%(prose)s
\begin{center}%(open)s\end{center}
%(prose)s
\newpage
\section{Aligned columns}
%(prose)s
\begin{center}%(unruled)s\end{center}
%(prose)s
\newpage
\section{Stacked tables}
%(prose)s
\begin{center}%(stacked1)s\end{center}
\begin{center}%(stacked2)s\end{center}
%(prose)s
\newpage
\section{Stacked ruled tables}
%(prose)s
\begin{center}%(ruled1)s\end{center}
\begin{center}%(ruled2)s\end{center}
%(prose)s
\newpage
\section{Running text}
%(prose)s%(prose)s

%(prose)s
\subsection{More running text}
%(prose)s
\end{document}
"""

# Page index -> (kind, source tables).
LATEX_PAGES = {0: ("contents", []), 1: ("ruled", RULED), 2: ("booktabs", OPEN), 3: ("unruled", UNRULED),
               4: ("stacked", STACKED), 5: ("stacked ruled", STACKED), 6: ("running text", [])}


@pytest.fixture(scope="module")
def latex_pdf(tmp_path_factory):
    need("pdflatex")
    d = tmp_path_factory.mktemp("tables")
    src = LATEX % dict(prose=PROSE * 2, ruled=ruled_tabular(RULED[0]), open=open_tabular(OPEN[0]),
                       unruled=plain_tabular(UNRULED[0], "llrr"), stacked1=plain_tabular(STACKED[0], "llrr"),
                       stacked2=plain_tabular(STACKED[1], "llrr"), ruled1=ruled_tabular(STACKED[0]),
                       ruled2=ruled_tabular(STACKED[1]))
    (d / "doc.tex").write_text(src)
    for _ in range(2):  # the contents list needs the second run
        r = subprocess.run(["pdflatex", "-interaction=batchmode", "doc.tex"], cwd=d, capture_output=True, timeout=120)
        if r.returncode != 0:
            pytest.fail("pdflatex failed: " + (d / "doc.log").read_text(errors="replace")[-2000:], pytrace=False)
    return (d / "doc.pdf").read_bytes()


@pytest.fixture(scope="module")
def office_pdf(tmp_path_factory):
    need("soffice")
    d = tmp_path_factory.mktemp("office")
    path = html_to_pdf(d, OFFICE_HTML)
    assert path.exists(), "LibreOffice made no PDF"
    return path.read_bytes()


def collapse(text):
    return " ".join((text or "").split())


def expanded(rows):
    """Rows as full-width lists: a cell spanning k columns is its text and k - 1 Nones."""
    out = []
    for r in rows:
        row = []
        for text, span in map(cell, r):
            row += [collapse(text)] + [None] * (span - 1)
        out.append(row)
    return out


def ours(data, order="content"):
    """Per page our tables as rows of (text, colspan); every rowspan is 1 (geometry cannot tell one)."""
    pages = quorvel.Document(data=data).layout(reading_order=order)
    tables = [[b.rows for b in page if b.kind == "table"] for page in pages]
    assert all(c.rowspan == 1 for page in tables for t in page for r in t for c in r)
    return [[[[(collapse(c.text), c.colspan) for c in row] for row in t] for t in page] for page in tables]


def source_grid(table):
    return [[(collapse(t), s) for t, s in map(cell, row)] for row in table]


def peer_tables(data, tool):
    """Per page the tables a peer's find_tables() gives, as rows of texts (None for a spanned position)."""
    if tool == "pdfplumber":
        import io

        import pdfplumber

        with pdfplumber.open(io.BytesIO(data)) as pdf:
            return [[[[c if c is None else collapse(c) for c in row] for row in t.extract()]
                     for t in page.find_tables()] for page in pdf.pages]
    import pymupdf

    with pymupdf.open(stream=data, filetype="pdf") as doc:
        return [[[[c if c is None else collapse(c) for c in row] for row in t.extract()]
                 for t in page.find_tables().tables] for page in doc]


def score(found, want):
    """(tables found, right shape, exact cells) of one page; a vertical merge's empty
    positions may read as None or as empty text."""
    got = {"found": len(found), "shape": 0, "cells": 0}
    for f, w in zip(found, want):
        w = expanded(w)
        if len(f) == len(w) and all(len(a) == len(b) for a, b in zip(f, w)):
            got["shape"] += 1
            if all((a or "") == (b or "") or (a is None and b == "") for ra, rb in zip(f, w) for a, b in zip(ra, rb)):
                got["cells"] += 1
    return got


def report(pages, data, title):
    """Prints the three tools' scores per fixture kind; returns them by tool and page."""
    tools = {"quorvel": [[[[t for t, c in row for t in [t] + [None] * (c - 1)] for row in tab] for tab in page]
                         for page in ours(data)]}
    for tool in ("pdfplumber", "pymupdf"):
        tools[tool] = peer_tables(data, tool)
    scores = {tool: {} for tool in tools}
    print(f"\n{title}: tables found / right shape / exact cells (of the source's)")
    for index, (kind, want) in pages.items():
        cols = []
        for tool, found in tools.items():
            s = scores[tool][index] = score(found[index], want)
            extra = s["found"] - len(want)
            cols.append(f"{tool} {min(s['found'], len(want))}/{s['shape']}/{s['cells']}" +
                        (f" +{extra} extra" if extra > 0 else ""))
        print(f"  {kind:14} of {len(want)}: " + ", ".join(cols))
    return scores


@pytest.mark.parametrize("order", ["content", "geometric"])
def test_latex_tables_equal_their_source(latex_pdf, order):
    got = ours(latex_pdf, order)
    assert len(got) == len(LATEX_PAGES)
    for index, (kind, want) in LATEX_PAGES.items():
        assert got[index] == [source_grid(t) for t in want], kind


def test_office_merged_cells(office_pdf):
    got = ours(office_pdf)
    assert got[0] == [source_grid(t) for t in OFFICE]


def test_peers_scored_on_the_same_pages(latex_pdf, office_pdf):
    pytest.importorskip("pdfplumber", reason="pdfplumber is not installed")
    pytest.importorskip("pymupdf", reason="PyMuPDF is not installed")
    latex = report(LATEX_PAGES, latex_pdf, "LaTeX tables")
    office = report({0: ("LibreOffice", OFFICE)}, office_pdf, "LibreOffice tables")
    # Both peers read the fully ruled tables exactly as the source grids have
    # them: the grids are what the pages show, not only what we read.
    assert latex["pdfplumber"][1]["cells"] == 1 and latex["pymupdf"][1]["cells"] == 1
    assert office["pdfplumber"][0]["cells"] == 1
