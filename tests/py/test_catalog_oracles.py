"""Outline, named destinations and page labels against qpdf, poppler, PyMuPDF,
pikepdf and pypdf on corpus files and on files made by pdflatex."""

import json
import re
import subprocess
import warnings

import pytest

import quorvel
from catalog_fixtures import pdflatex
from conftest import CORPUS, QPDF, SAMPLES, need, needs_corpus, oracle



def flat(items, level=1):
    for i in items:
        yield level, i
        yield from flat(i.children, level + 1)


def qpdf_json(path, key):
    out = subprocess.run(["qpdf", "--json", f"--json-key={key}", str(path)], capture_output=True, text=True)
    return json.loads(out.stdout)[key]


def qpdf_flat(items):
    for i in items:
        yield i
        yield from qpdf_flat(i["kids"])


def outline_files():
    if not CORPUS.is_dir():
        return []
    files = [*SAMPLES.glob("006-*/*.pdf"), *SAMPLES.glob("014-*/*.pdf"), *QPDF.glob("outlines-*.pdf"),
             QPDF / "page-labels-and-outlines.pdf", QPDF / "direct-outlines.pdf"]
    return sorted(f for f in files if f.name != "outlines-with-loop.pdf")


@pytest.fixture(scope="module")
def latex_outline(tmp_path_factory):
    need("pdflatex")
    body = r"""
\pagenumbering{roman}
\section{Intro}\label{intro}
Front matter.
\newpage
\pagenumbering{arabic}
\section{Main}
\bookmark[dest=intro,color=red,bold]{Red bold}
\bookmark[page=2,view={XYZ 100 null null},italic,open=false,level=1]{Italic page two}
\bookmark[page=1,view={FitH 500},level=2]{Deep}
\subsection{Sub one}
\subsection{Sub two}
\newpage
\section{Last}
\newpage
\pagenumbering{Alph}
\section{Appendix}
"""
    return pdflatex(tmp_path_factory.mktemp("tex"), "outline", body,
                    "\\usepackage{xcolor}\n\\usepackage[pdfpagelabels]{hyperref}\n\\usepackage{bookmark}")


def check_outline_against_peers(path):
    items = list(flat(quorvel.Document(path).outline()))
    need("qpdf")
    theirs = list(qpdf_flat(qpdf_json(path, "outlines")))
    assert [i.title for _, i in items] == [t["title"] for t in theirs]
    for (_, ours), t in zip(items, theirs):
        # qpdf gives no page for some named destinations and calls an item
        # without /Count open; compare where both speak.
        if t["destpageposfrom1"]:
            assert ours.page == t["destpageposfrom1"] - 1, ours.title
        elif ours.page is not None:
            assert ours.destination.page_ref is None or t["destpageposfrom1"] is None, ours.title
        if ours.children:
            assert ours.open == t["open"], ours.title
    fitz = oracle("pymupdf")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        toc = fitz.open(path).get_toc(simple=False)
    assert [(l, i.title) for l, i in items] == [(t[0], t[1]) for t in toc]
    for (_, ours), t in zip(items, toc):
        # PyMuPDF sends a page it cannot find to the first page.
        if ours.page is not None:
            assert ours.page == t[2] - 1, ours.title


@needs_corpus
@pytest.mark.parametrize("path", outline_files(), ids=lambda p: p.name)
def test_corpus_outlines_agree_with_qpdf_and_pymupdf(path):
    check_outline_against_peers(path)


def test_latex_outline_agrees_with_peers(latex_outline):
    check_outline_against_peers(latex_outline)
    items = {i.title: i for _, i in flat(quorvel.Document(latex_outline).outline())}
    red = items["Red bold"]
    assert (red.color, red.bold, red.italic, red.page, red.destination.fit) == ((1.0, 0.0, 0.0), True, False, 0, "fit")
    two = items["Italic page two"]
    assert (two.italic, two.open, two.destination.left, two.destination.top, two.destination.zoom) == \
        (True, False, 100.0, None, None)
    assert items["Deep"].destination.top == 500.0 and items["Deep"].destination.fit == "fit-h"


@needs_corpus
def test_outline_loop_is_read_once():
    pikepdf = oracle("pikepdf")
    path = QPDF / "outlines-with-loop.pdf"
    seen, want = set(), []

    def walk(item):
        while item is not None and item.objgen not in seen:
            seen.add(item.objgen)
            want.append(str(item.Title))
            if "/First" in item:
                walk(item.First)
            item = item.get("/Next")

    with pikepdf.open(path) as pdf:
        walk(pdf.Root.Outlines.First)
    assert [i.title for _, i in flat(quorvel.Document(path).outline())] == want


PDFINFO_DEST = re.compile(r'^\s*(\d+) \[ (\w+)\s.*\] "(.*)"$')


def check_dests_against_pdfinfo(path):
    out = subprocess.run(["pdfinfo", "-dests", str(path)], capture_output=True, text=True, check=True).stdout
    want = {}
    for line in out.splitlines()[1:]:
        m = PDFINFO_DEST.match(line)
        assert m, line
        want[m.group(3)] = (int(m.group(1)) - 1, m.group(2).lower().replace("fit", "fit-").rstrip("-"))
    ours = {k: (d.page, d.fit) for k, d in quorvel.Document(path).named_destinations().items()}
    assert ours == want


@pytest.mark.tools("pdfinfo")
@needs_corpus
@pytest.mark.parametrize("name", ["006-pdflatex-outline", "outlines-with-old-root-dests.pdf",
                                  "outlines-with-old-root-dests-dict.pdf", "page-labels-and-outlines.pdf"])
def test_named_destinations_agree_with_pdfinfo(name):
    path = next(SAMPLES.glob(name + "/*.pdf")) if name[0].isdigit() else QPDF / name
    check_dests_against_pdfinfo(path)


@pytest.mark.tools("pdfinfo")
def test_latex_named_destinations_with_limits_tree(latex_outline):
    check_dests_against_pdfinfo(latex_outline)


@needs_corpus
@pytest.mark.parametrize("name", ["outlines-with-old-root-dests.pdf", "outlines-with-old-root-dests-dict.pdf"])
def test_named_destinations_agree_with_pikepdf_raw_trees(name):
    pikepdf = oracle("pikepdf")
    want = {}
    with pikepdf.open(QPDF / name) as pdf:
        pages = {p.objgen: i for i, p in enumerate(pdf.pages)}
        raw = []
        if "/Names" in pdf.Root and "/Dests" in pdf.Root.Names:
            raw += list(pikepdf.NameTree(pdf.Root.Names.Dests).items())
        if "/Dests" in pdf.Root:
            raw += [(k[1:], v) for k, v in pdf.Root.Dests.items() if k[1:] not in dict(raw)]
        for key, value in raw:
            arr = value.D if isinstance(value, pikepdf.Dictionary) else value
            want[str(key)] = (pages.get(arr[0].objgen), str(arr[1])[1:].lower())
    ours = {k: (d.page, d.fit.replace("-", "")) for k, d in quorvel.Document(QPDF / name).named_destinations().items()}
    assert ours == want


# Which peers follow the reading rules on each file: PyMuPDF reads no /Kids
# of the number tree and labels pages before the first range ''; pypdf
# gives those pages the first range's label (the rule is the decimal page
# number). qpdf's JSON ranges are compared for every file.
LABEL_PEERS = {
    "11-pages-with-labels.pdf": ("pymupdf", "pypdf"),
    "page-labels-and-outlines.pdf": ("pymupdf", "pypdf"),
    "page-labels-num-tree.pdf": ("pypdf",),
    "page-labels-no-zero.pdf": (),
    "page-labels-num-tree-damaged.pdf": (),
}


def peer_labels(path, peer):
    if peer == "pymupdf":
        fitz = oracle("pymupdf")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return [p.get_label() for p in fitz.open(path)]
    return list(oracle("pypdf").PdfReader(path).page_labels)


def check_labels_against_peers(path, peers=("pymupdf", "pypdf"), with_qpdf=True):
    doc = quorvel.Document(path)
    ours = [doc.page_label(i) for i in range(len(doc))]
    for peer in peers:
        assert ours == peer_labels(path, peer), peer
    if with_qpdf:
        need("qpdf")
        styles = {"/D": "decimal", "/R": "roman-upper", "/r": "roman-lower", "/A": "letters-upper", "/a": "letters-lower"}
        want = [(l["index"], styles.get(l["label"].get("/S")), l["label"]["/P"][2:] if "/P" in l["label"] else None,
                 l["label"].get("/St", 1)) for l in qpdf_json(path, "pagelabels")]
        got = [(l.first_page, l.style, l.prefix, l.start_at) for l in doc.page_labels() or []]
        # qpdf's JSON lists a plain range at page 0 that the file does not have.
        if want and got and got[0][0] != 0 and want[0] == (0, None, None, 1):
            want = want[1:]
        assert got == want
    return ours


@needs_corpus
@pytest.mark.parametrize("name", sorted(LABEL_PEERS))
def test_corpus_labels_agree_with_peers(name):
    # qpdf repairs the damaged tree its own way; the others read it as written.
    ours = check_labels_against_peers(QPDF / name, LABEL_PEERS[name], with_qpdf="damaged" not in name)
    if name == "page-labels-no-zero.pdf":
        # Before the first range: the decimal page number; from it on, as PyMuPDF.
        assert ours[:2] == ["1", "2"] and ours[2:] == peer_labels(QPDF / name, "pymupdf")[2:]


def test_latex_page_numbering_labels(latex_outline):
    check_labels_against_peers(latex_outline)
    doc = quorvel.Document(latex_outline)
    assert [doc.page_label(i) for i in range(len(doc))] == ["i", "1", "2", "A"]
