"""Generated LaTeX documents whose structure is known page by page, and the
checks of our Markdown and layout against it: headings, list items and table
grids read back with cmark-gfm, word edit distance per page, running heads
and page numbers as header and footer blocks. Used by the layout tests (a
small document) and the layout benchmark (a 100-page book)."""

import html.parser
import pathlib
import random
import subprocess
import unicodedata

HEAD = "Field Notes on Alpine Lakes"
PREAMBLE = r"""\documentclass{article}
\usepackage{lmodern}\usepackage[T1]{fontenc}\input glyphtounicode \pdfgentounicode=1
\usepackage{multicol}\usepackage{fancyhdr}\pagestyle{fancy}\fancyhf{}
\fancyhead[L]{%s}\fancyfoot[C]{\thepage}\renewcommand{\headrulewidth}{0pt}
\begin{document}\hyphenpenalty=10000\exhyphenpenalty=10000
\setlength{\parindent}{0pt}\setlength{\parskip}{\baselineskip}
""" % HEAD

# A page is a list of (kind, value): "h1"/"h2" a title, "p" a paragraph,
# "ul"/"ol" a list of item texts, "table" a list of rows, "cols" a list of
# paragraphs set in two columns, "tex" LaTeX as it stands.
SMALL = [
    [("h1", "Survey of the lakes"),
     ("p", "The survey visited every lake of the valley during the summer and measured the water at three depths "
           "on each visit, noting the weather and the colour of the surface."),
     ("ul", ["Clear water in the upper lakes", "Green water below the tree line", "Ice on the highest lake until July"]),
     ("p", "The notes below follow the order of the visits.")],
    [("h2", "Measurements"),
     ("p", "Each lake was measured on the same morning of the week, and the readings were written down at the shore "
           "before the next lake was visited."),
     ("table", [["Lake", "Depth", "Temperature"], ["Upper", "12", "4"], ["Middle", "30", "9"], ["Lower", "45", "14"]]),
     ("p", "The table gives the deepest reading of each lake.")],
    [("h2", "Conclusions"),
     ("ol", ["The upper lakes stay cold all summer", "The lower lake warms quickly in June",
             "More visits are needed in autumn"]),
     ("cols", ["These findings will guide the survey of the next summer, which will add the eastern valley to the "
               "route and visit each lake twice a month from the first thaw until the first snow.",
               "The second column closes the notes with thanks to the wardens of the valley, who kept the huts open "
               "for the survey and carried the instruments up to the highest lake every week."])],
]

WORDS = ("lake water shore valley summer survey reading depth weather surface morning stream glacier meadow ridge "
         "trail warden instrument sample season winter autumn spring colour current basin outlet inlet rock moss "
         "fish insect wind cloud rain snow thaw measure record visit route").split()


def sentence(rng, n):
    words = [rng.choice(WORDS) for _ in range(n)]
    return " ".join(words).capitalize() + "."


def book(pages=100, seed=7):
    """A book of `pages` pages: every page starts with a heading; some hold lists, tables or two columns."""
    rng = random.Random(seed)
    out = []
    for i in range(pages):
        page = [("h1" if i % 10 == 0 else "h2", f"Part {i + 1} {rng.choice(WORDS)} {rng.choice(WORDS)}")]
        page.append(("p", " ".join(sentence(rng, rng.randint(8, 16)) for _ in range(4))))
        kind = i % 4
        if kind == 1:
            page.append(("ul" if i % 8 == 1 else "ol", [sentence(rng, rng.randint(3, 7))[:-1] for _ in range(4)]))
        elif kind == 2:
            rows = [["Site", "Depth", "Count"]] + [[rng.choice(WORDS).capitalize(), str(rng.randint(1, 99)),
                                                    str(rng.randint(1, 999))] for _ in range(4)]
            page.append(("table", rows))
        elif kind == 3:
            page.append(("cols", [" ".join(sentence(rng, 12) for _ in range(3)) for _ in range(2)]))
        page.append(("p", " ".join(sentence(rng, rng.randint(8, 16)) for _ in range(3))))
        out.append(page)
    return out


def latex(pages):
    out = [PREAMBLE]
    for i, page in enumerate(pages):
        if i:
            out.append(r"\clearpage")
        for kind, v in page:
            if kind == "h1":
                out.append(r"\section*{%s}" % v)
            elif kind == "h2":
                out.append(r"\subsection*{%s}" % v)
            elif kind == "p":
                out.append(v + "\n")
            elif kind in ("ul", "ol"):
                env = "itemize" if kind == "ul" else "enumerate"
                out.append(r"\begin{%s}" % env + "".join(r"\item %s " % x for x in v) + r"\end{%s}" % env)
            elif kind == "table":
                body = "".join(" & ".join(r) + r"\\ \hline " for r in v)
                out.append(r"\begin{tabular}{|l|r|r|}\hline " + body + r"\end{tabular}" + "\n")
            elif kind == "tex":
                out.append(v)
            elif kind == "cols":
                out.append(r"\begin{multicols}{2}" + "\n\n".join(v) + r"\end{multicols}")
    out.append(r"\end{document}")
    return "\n".join(out)


def build(directory, pages, name="book"):
    """Typesets the pages with pdflatex; the PDF's path."""
    d = pathlib.Path(directory)
    (d / f"{name}.tex").write_text(latex(pages))
    subprocess.run(["pdflatex", "-interaction=batchmode", "-halt-on-error", f"{name}.tex"], cwd=d,
                   capture_output=True, check=True, timeout=600)
    return d / f"{name}.pdf"


def words(text):
    return unicodedata.normalize("NFKC", text).split()


def source_words(page):
    out = []
    for kind, v in page:
        if kind in ("h1", "h2", "p"):
            out += words(v)
        elif kind in ("ul", "ol", "cols"):
            for x in v:
                out += words(x)
        elif kind == "table":
            for row in v:
                for cell in row:
                    out += words(cell)
    return out


def block_words(blocks):
    """The words of a page's body blocks, without list markers, headers and footers."""
    out = []
    for b in blocks:
        if b.kind == "list":
            for item in b.items:
                out += words(item.text)
        elif b.kind == "table":
            for row in b.rows:
                for cell in row:
                    out += words(cell.text)
        elif b.role not in ("page_header", "page_footer"):
            out += words(b.text)
    return out


def word_distance(a, b):
    prev = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        cur = [i] + [0] * len(b)
        for j in range(1, len(b) + 1):
            cur[j] = min(prev[j - 1] + (a[i - 1] != b[j - 1]), prev[j] + 1, cur[j - 1] + 1)
        prev = cur
    return prev[len(b)]


class _Structure(html.parser.HTMLParser):
    """Headings, list items and table rows of cmark-gfm's HTML, in order."""

    def __init__(self):
        super().__init__()
        self.items, self.text, self.open, self.row = [], [], None, None

    def handle_starttag(self, tag, attrs):
        if tag in ("h1", "h2", "h3", "h4", "h5", "h6", "li", "td", "th"):
            self.open, self.text = tag, []
        elif tag == "tr":
            self.row = []

    def handle_endtag(self, tag):
        if tag == self.open:
            text = " ".join("".join(self.text).split())
            if tag in ("td", "th"):
                self.row.append(text)
            else:
                self.items.append((tag, text))
            self.open = None
        elif tag == "tr":
            self.items.append(("tr", self.row))

    def handle_data(self, data):
        if self.open:
            self.text.append(data)


def markdown_structure(markdown):
    import cmarkgfm
    from cmarkgfm.cmark import Options

    parser = _Structure()
    parser.feed(cmarkgfm.github_flavored_markdown_to_html(markdown, options=Options.CMARK_OPT_UNSAFE))
    return parser.items


def source_structure(pages):
    out = []
    for page in pages:
        for kind, v in page:
            if kind in ("h1", "h2"):
                out.append((kind, " ".join(v.split())))
            elif kind in ("ul", "ol"):
                out += [("li", x) for x in v]
            elif kind == "table":
                out += [("tr", row) for row in v]
    return out


def check(pdf_path, pages):
    """Disagreements between our Markdown and layout of the PDF and the source, as a list of texts."""
    import quorvel

    doc = quorvel.Document(str(pdf_path))
    faults = []
    got, want = markdown_structure(doc.extract_markdown()), source_structure(pages)
    if got != want:
        faults.append(f"structure: {len(got)} items, {len(want)} in the source; first difference at "
                      f"{next((i for i, (g, w) in enumerate(zip(got, want)) if g != w), min(len(got), len(want)))}")
    markdown = doc.extract_markdown()
    for i, (blocks, page) in enumerate(zip(doc.layout(), pages)):
        src = source_words(page)
        d = word_distance(block_words(blocks), src)
        if d > 0.02 * len(src):
            faults.append(f"page {i + 1}: word distance {d} of {len(src)}")
        if not blocks or (blocks[0].role, blocks[0].text) != ("page_header", HEAD):
            faults.append(f"page {i + 1}: no running head")
        if not blocks or (blocks[-1].role, blocks[-1].text) != ("page_footer", str(i + 1)):
            faults.append(f"page {i + 1}: no page-number footer")
    if HEAD in markdown:
        faults.append("the running head is in the Markdown")
    if any(line.strip().isdigit() for line in markdown.splitlines()):
        faults.append("a page number is in the Markdown")
    return faults
