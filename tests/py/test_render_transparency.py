"""Transparency groups, soft masks, blend modes and patterns drawn by TikZ, at 150 dpi,
against pdftoppm and mutool (render_compare's metric, at most 1% of pixels)."""

import pathlib
import shutil
import subprocess

import pytest

import render_compare
from conftest import build_pdf, missing, need, run_tool

DPI = 150

PREAMBLE = r"""\documentclass{article}
\usepackage{tikz}
\usetikzlibrary{fadings,patterns}
\pagestyle{empty}
\setlength{\hoffset}{-1in}\setlength{\voffset}{-1in}\setlength{\oddsidemargin}{0pt}\setlength{\topmargin}{0pt}
\setlength{\headheight}{0pt}\setlength{\headsep}{0pt}\setlength{\parindent}{0pt}
\definecolor{r}{rgb}{0.9,0.1,0.1}\definecolor{g}{rgb}{0.1,0.7,0.2}\definecolor{b}{rgb}{0.1,0.2,0.9}
\definecolor{y}{rgb}{1,0.85,0.1}\definecolor{c}{rgb}{0.1,0.8,0.9}
\begin{document}\pdfpagewidth=200bp \pdfpageheight=200bp
\begin{tikzpicture}[x=1bp,y=1bp]\useasboundingbox (0,0) rectangle (200,200);
"""

FIXTURES = {
    "constant_alpha": r"""\fill[r] (60,100) circle (50); \fill[b, opacity=0.5] (110,100) circle (50);
        \draw[g, line width=12bp, draw opacity=0.4] (10,20) -- (190,180);""",
    "groups": r"""\fill[y] (0,0) rectangle (200,60);
        \begin{scope}[transparency group, opacity=0.5]\fill[b] (60,100) circle (45); \fill[g] (110,110) circle (45);\end{scope}
        \begin{scope}[transparency group=isolated, opacity=0.7]\fill[r] (150,40) circle (30); \fill[c] (170,50) circle (25);\end{scope}""",
    "knockout": r"""\fill[y] (0,0) rectangle (200,200);
        \begin{scope}[transparency group=knockout]\fill[b, opacity=0.6] (40,40) rectangle (120,120);
        \fill[r, opacity=0.6] (140,140) rectangle (180,180);\end{scope}""",
    "fadings": r"""\fill[g] (0,0) rectangle (200,200);
        \fill[b, path fading=east] (10,10) rectangle (190,90);
        \fill[r, path fading=fuzzy ring 15 percent] (100,145) circle (50);""",
    "blend_modes": r"""\fill[y] (0,100) rectangle (200,200); \fill[c] (0,0) rectangle (200,100);
        \begin{scope}[blend group=multiply]\fill[r] (50,100) circle (40);\end{scope}
        \begin{scope}[blend group=screen]\fill[b] (150,100) circle (40);\end{scope}
        \begin{scope}[blend group=difference]\fill[g] (100,170) circle (25);\end{scope}
        \begin{scope}[blend group=darken]\fill[r] (100,30) circle (25);\end{scope}""",
    "patterns": r"""\fill[pattern=north east lines, pattern color=r] (10,110) rectangle (90,190);
        \fill[pattern=crosshatch dots, pattern color=b] (110,110) rectangle (190,190);
        \fill[pattern=bricks, pattern color=g] (10,10) rectangle (90,90);
        \fill[pattern=checkerboard, pattern color=b] (110,10) rectangle (190,90);""",
    "shadings": r"""\shade[left color=r, right color=b] (10,140) rectangle (190,190);
        \shade[inner color=y, outer color=g] (60,80) circle (45);
        \shade[top color=c, bottom color=r, opacity=0.5] (100,10) rectangle (190,120);
        \shade[ball color=b] (160,60) circle (25);""",
    "nested_forms": r"""\begin{scope}[transparency group, opacity=0.6]
        \begin{scope}[transparency group, opacity=0.6]\fill[r, path fading=north] (20,20) rectangle (180,180);\end{scope}
        \fill[b, pattern=north west lines] (60,60) rectangle (140,140);\end{scope}""",
}


@pytest.fixture(scope="module")
def tikz_pdfs(tmp_path_factory):
    need("pdflatex", "kpsewhich")
    if subprocess.run(["kpsewhich", "tikz.sty"], capture_output=True).returncode != 0:
        missing("TikZ (texlive-pictures) is not installed")
    out = {}
    for name, body in FIXTURES.items():
        d = tmp_path_factory.mktemp(name)
        (d / "f.tex").write_text(PREAMBLE + body + "\n\\end{tikzpicture}\\end{document}\n")
        run_tool(["pdflatex", "-interaction=batchmode", "f.tex"], cwd=d, timeout=120)
        out[name] = (d / "f.pdf").read_bytes()
    return out


def mutool(pdf, dpi):
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        src, dst = pathlib.Path(tmp, "in.pdf"), pathlib.Path(tmp, "out.ppm")
        src.write_bytes(pdf)
        subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-o", str(dst), str(src), "1"], capture_output=True,
                       timeout=120)
        return render_compare.read_ppm(dst.read_bytes())


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_tikz_fixture_agrees_with_pdftoppm_and_mutool(tikz_pdfs, name):
    need("pdftoppm", "mutool")
    pdf = tikz_pdfs[name]
    ours = render_compare.ours(pdf, 0, DPI)
    poppler, mupdf = render_compare.pdftoppm(pdf, 0, DPI), mutool(pdf, DPI)
    # Where the two peers disagree by more than 1% (hairlines of a third of a
    # point in the patterns), we may be as far from each as they are apart.
    limit = max(0.01, render_compare.mismatch_share(poppler, mupdf))
    for peer, theirs in (("pdftoppm", poppler), ("mutool", mupdf)):
        share = render_compare.mismatch_share(ours, theirs)
        print(f"{name} vs {peer}: {share * 100:.3f}% (limit {limit * 100:.2f}%)")
        assert share <= limit, f"{name} differs from {peer} on {share * 100:.2f}% of pixels"


def test_alpha_soft_mask_agrees_with_pdftoppm():
    # TikZ makes luminosity masks only: an alpha mask group of two half-opaque discs.
    mask = b"0 0 1 rg /H gs 50 100 m 50 155 5 200 100 200 c 155 200 200 155 200 100 c h f 20 20 80 80 re f"
    content = b"0 1 0 rg 0 0 200 200 re f /M gs 1 0 0 rg 0 0 200 200 re f"
    pdf = build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        b"/Resources << /ExtGState << /M << /SMask << /S /Alpha /G 5 0 R >> >> >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        b"<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >> "
        b"/Resources << /ExtGState << /H << /ca 0.5 >> >> >> /Length %d >>\nstream\n" % len(mask) + mask + b"\nendstream",
    ])
    render_compare.assert_agrees_with_pdftoppm(pdf, "alpha soft mask", DPI)
