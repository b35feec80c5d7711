"""Underline, strike-through and highlight from drawn lines, bands and markup annotations; rulings against pdfplumber."""

import pathlib
import subprocess

import pikepdf
import pytest

import _quorvel_test_hooks as hooks
import quorvel
from conftest import CORPUS, need

# Decorated words are unique, so a word's flags can be checked by its text.
DECORATED = r"""\documentclass{article}
\usepackage[normalem]{ulem}
\usepackage{xcolor}
\pagestyle{empty}
\begin{document}
Plain words then \uline{underlined} and more \sout{struck} then \colorbox{yellow}{highlighted} done.

Another \colorbox{cyan}{marked text} line here, \uline{two under} and \sout{gone away} too.

Wide \colorbox{yellow}{\makebox[250pt][l]{short}} box.

\noindent\makebox[0pt][l]{\rule[-1.5pt]{300pt}{0.4pt}}lonely

\begin{tabular}{|l|l|}
\hline
alpha & beta \\
\hline
gamma & delta \\
\hline
\end{tabular}
\end{document}
"""

UNDERLINED = {"underlined", "two", "under"}
STRUCK = {"struck", "gone", "away"}
HIGHLIGHTED = {"highlighted": (1.0, 1.0, 0.0), "marked": (0.0, 1.0, 1.0), "text": (0.0, 1.0, 1.0)}

TABULAR = r"""\documentclass{article}
\usepackage{array}
\pagestyle{empty}
\begin{document}
\begin{tabular}{|l|c|r|}
\hline
one & two & three \\
\hline\hline
four & \multicolumn{2}{c|}{five six} \\
\cline{2-3}
seven & eight & nine \\
\hline
\end{tabular}

\bigskip
\begin{tabular}{!{\vrule width 1.5pt}l|c!{\vrule width 2pt}}
\hline
ten & eleven \\
\noalign{\hrule height 2pt}
\end{tabular}

\noindent\rule{200pt}{2pt}
\end{document}
"""


def latex(d, name, source):
    need("pdflatex")
    (d / f"{name}.tex").write_text(source)
    subprocess.run(["pdflatex", "-interaction=batchmode", f"{name}.tex"], cwd=d, capture_output=True, timeout=120)
    path = d / f"{name}.pdf"
    assert path.exists(), (d / f"{name}.log").read_text(errors="replace")[-2000:]
    return path


@pytest.fixture(scope="module")
def decorated(tmp_path_factory):
    return latex(tmp_path_factory.mktemp("deco"), "deco", DECORATED)


def words(spans):
    """(word, [spans]) for each word: spans on one baseline joined where no gap separates them."""
    out = []
    lines = {}
    for s in spans:
        lines.setdefault(round(s.y, 1), []).append(s)
    for _, line in sorted(lines.items(), reverse=True):
        line.sort(key=lambda s: s.bbox[0])
        word, parts, right = "", [], None
        for s in line:
            gap = right is not None and s.bbox[0] - right > 0.15 * s.size
            if (gap or not s.text.strip()) and word:
                out.append((word, parts))
                word, parts = "", []
            if s.text.strip():
                # pdfTeX shows no spaces: a span is part of one word unless it holds a space itself.
                for i, piece in enumerate(s.text.split()):
                    if i and word:
                        out.append((word, parts))
                        word, parts = "", []
                    word += piece
                    parts.append(s)
            right = s.bbox[2]
        if word:
            out.append((word, parts))
    return [(w.strip(".,"), p) for w, p in out]


def test_drawn_decorations_flag_exactly_the_decorated_words(decorated):
    spans = list(quorvel.Document(str(decorated))[0].spans())
    found = words(spans)
    seen = {w for w, _ in found}
    assert UNDERLINED | STRUCK | set(HIGHLIGHTED) | {"lonely", "alpha", "short"} <= seen
    for word, parts in found:
        assert all(s.underline == (word in UNDERLINED) for s in parts), word
        assert all(s.strikethrough == (word in STRUCK) for s in parts), word
        assert all(s.highlight == (word in HIGHLIGHTED) for s in parts), word
        assert all(s.highlight_color == HIGHLIGHTED.get(word) for s in parts), word


def pdfplumber_words(path):
    import pdfplumber

    with pdfplumber.open(path) as p:
        page = p.pages[0]
        return [(w["text"].strip(".,"), (w["x0"], page.height - w["bottom"], w["x1"], page.height - w["top"]))
                for w in page.extract_words()]


def test_markup_annotations_flag_the_covered_words(decorated, tmp_path):
    # Quads (from pdfplumber's word boxes) over undecorated words; two words share one annotation.
    kinds = {"Plain": "/Highlight", "then": None, "more": "/StrikeOut", "Another": "/Underline",
             "here": "/Squiggly", "done": "/Highlight"}
    boxes = {}
    for word, box in pdfplumber_words(decorated):
        boxes.setdefault(word, box)
    copy = tmp_path / "annotated.pdf"
    with pikepdf.open(decorated) as pdf:
        annots = pikepdf.Array()

        def quad(box):
            x0, y0, x1, y1 = box
            return [x0, y1, x1, y1, x0, y0, x1, y0]

        for word, subtype in kinds.items():
            if subtype is None:
                continue
            points = quad(boxes[word])
            if word == "Plain":
                points += quad(boxes["words"])
            entry = {"/Type": pikepdf.Name.Annot, "/Subtype": pikepdf.Name(subtype),
                     "/Rect": [0, 0, 1, 1], "/QuadPoints": points}
            if subtype == "/Highlight":
                entry["/C"] = [1, 0.5, 0] if word == "Plain" else [0, 1, 0]
            annots.append(pdf.make_indirect(pikepdf.Dictionary(entry)))
        pdf.pages[0].obj.Annots = annots
        pdf.save(copy)
    found = dict(words(quorvel.Document(str(copy))[0].spans()))
    want = {"Plain": ("h", (1.0, 0.5, 0.0)), "words": ("h", (1.0, 0.5, 0.0)), "done": ("h", (0.0, 1.0, 0.0)),
            "more": ("s", None), "Another": ("u", None), "here": ("u", None)}
    assert set(want) <= set(found)
    for word, parts in found.items():
        flag, colour = want.get(word, (None, None))
        for s in parts:
            if word in HIGHLIGHTED:
                continue
            assert s.highlight == (flag == "h") and s.highlight_color == colour, word
            assert s.strikethrough == (flag == "s" or word in STRUCK), word
            assert s.underline == (flag == "u" or word in UNDERLINED), word


def test_corpus_highlight_annotation():
    path = CORPUS / "sample-files" / "024-annotations" / "annotated_pdf.pdf"
    if not path.exists():
        pytest.skip("corpus sample 024-annotations is missing")
    spans = {s.text: s for s in quorvel.Document(str(path))[0].spans()}
    for text in ("Line 1", "Line 2"):
        assert spans[text].highlight and spans[text].highlight_color == (1.0, 1.0, 0.0), text
    for text in ("Some text.", "Not highlighted"):
        assert not spans[text].highlight, text


def oracle_rulings(path):
    """pdfplumber's horizontal and vertical lines of 8 pt or more, and the centre lines of its thin filled rects."""
    import pdfplumber

    out = []
    with pdfplumber.open(path) as p:
        page = p.pages[0]
        h = page.height
        for line in page.lines:
            if max(line["x1"] - line["x0"], line["bottom"] - line["top"]) >= 8:
                out.append((line["x0"], h - line["bottom"], line["x1"], h - line["top"]))
        for r in page.rects:
            x0, y0, x1, y1 = r["x0"], h - r["bottom"], r["x1"], h - r["top"]
            w, t = x1 - x0, y1 - y0
            if r["fill"] and min(w, t) <= 3 and max(w, t) >= 8:
                if t <= w:
                    out.append((x0, (y0 + y1) / 2, x1, (y0 + y1) / 2))
                else:
                    out.append(((x0 + x1) / 2, y0, (x0 + x1) / 2, y1))
    return sorted(out)


@pytest.mark.parametrize("name,source", [("tabular", TABULAR), ("deco", DECORATED)])
def test_rulings_match_pdfplumber(tmp_path, name, source):
    path = latex(tmp_path, name, source)
    ours = sorted(r[:4] for r in hooks.page_rulings(path.read_bytes(), 0))
    want = oracle_rulings(path)
    assert len(want) >= 8
    assert len(ours) == len(want), (ours, want)
    for a, b in zip(ours, want):
        assert max(abs(p - q) for p, q in zip(a, b)) <= 0.01, (a, b)
    if name == "tabular":
        # The 1.5 and 2 pt rules are thin filled rectangles: centre lines with thickness 0.
        assert sum(1 for r in hooks.page_rulings(path.read_bytes(), 0) if r[4] == 0.0) >= 4
