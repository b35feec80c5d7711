"""Spans and image placements against other tools.

- Characters: per page, the non-space characters of our spans (NFKC, then
  canonical decomposition, format controls dropped) share at least 99% with
  `pdftotext -raw` of the file without its annotations, on every corpus page
  where pdftotext finds text; the pages below are listed with a reason.
- Geometry: on LaTeX and LibreOffice fixtures made here, span origins and
  sizes agree with pdfminer.six's characters and PyMuPDF's rawdict within
  0.5 pt, and font names with pdfminer's.
- Images: Page.images() boxes agree with PyMuPDF's get_image_info() within
  0.5 pt, and the counts with files.json.
"""

import collections
import json
import multiprocessing
import os
import pathlib
import subprocess
import sys
import unicodedata

import pytest

import quorvel
from conftest import CORPUS, ROOT, expect_left_out, need, run_tool

sys.path.insert(0, str(ROOT / "tests" / "cpp" / "text"))
import font_oracle  # noqa: E402  (shared oracle helpers)

MIN_SHARE = 0.99

# (file name, page or None for every page) -> reason. The font test's list
# holds at 98%; these are the pages between 98% and 99% and those whose
# spans differ from the font walk.
PAGE_EXCEPTIONS = dict(font_oracle.PAGE_EXCEPTIONS)
PAGE_EXCEPTIONS.update({})


def our_pages(path):
    pw = font_oracle.PASSWORDS.get(os.path.basename(path), "")
    try:
        doc = quorvel.Document(path, password=pw)
    except quorvel.PdfError:
        return None
    out = []
    for i in range(min(len(doc), 200)):
        try:
            page = doc[i]
            out.append(("".join(s.text for s in page.spans()), page_has_annots(doc, i)))
        except (quorvel.PdfError, IndexError):  # a /Count beyond the pages the tree holds
            out.append(None)
    return out


def page_has_annots(doc, index):
    for e in doc.elements(physical=False, pages=[index]):
        if e.kind == "annotation":
            return True
    return False


def compare_file(path):
    """(path, [(page, shared characters, the larger count)], why the file or some pages were left out)."""
    ours = our_pages(path)
    if ours is None:
        return path, [], ["not opened"]
    pw = font_oracle.PASSWORDS.get(os.path.basename(path), "")
    theirs = font_oracle.pdftotext(path, pw)
    if theirs is None:
        return path, [], ["pdftotext fails"]
    their_pages, stripped = theirs
    rows, why = [], []
    for pno, entry in enumerate(ours):
        other = their_pages[pno] if pno < len(their_pages) else ""
        b = font_oracle.bag(other)
        if not sum(b.values()):
            continue  # pdftotext finds no text on the page: nothing to compare
        if entry is None:
            why.append("a page not read")
            continue
        text, annotated = entry
        if annotated and not stripped:
            why.append("annotations not stripped")
            continue
        a = font_oracle.bag(text)
        rows.append((pno, sum((a & b).values()), max(sum(a.values()), sum(b.values()))))
    return path, rows, why


# Files left out of the comparison (wholly or some pages) by reason, and the
# fewest pages compared. The files not opened are encrypted with a password
# the corpus does not give or broken beyond reading; those pdftotext fails on
# are damaged qpdf test files and bombs.
# pdftotext exits with an error on these, or computes until its processor
# time limit (bomb_giant.pdf, shared-unnamed-field.pdf): the same on any
# machine, so they are named, not only counted.
PDFTOTEXT_FAILS = {
    "bomb_giant.pdf", "bad-content.pdf", "bad-direct-root.pdf", "bad40.pdf", "bad7.pdf", "c-empty.pdf",
    "empty.pdf", "filter-on-write-out.pdf", "filter-on-write.pdf", "inspect.pdf", "issue-100.pdf",
    "issue-101.pdf", "issue-119.pdf", "issue-120.pdf", "issue-141a.pdf", "issue-143.pdf", "issue-146.pdf",
    "issue-148.pdf", "issue-150.pdf", "issue-1503.pdf", "issue-335a.pdf", "issue-99.pdf", "issue-99b.pdf",
    "many-nulls.pdf", "object-stream-self-ref.pdf", "shared-unnamed-field.pdf",
}
LEFT_OUT = {"not opened": 26, "pdftotext fails": len(PDFTOTEXT_FAILS), "annotations not stripped": 1}
MIN_PAGES = 3500


@pytest.mark.skipif(not CORPUS.is_dir(), reason="shared corpus not present")
@pytest.mark.tools("pdftotext")
def test_span_characters_agree_with_pdftotext(capsys):
    files = sorted(str(p) for p in CORPUS.rglob("*.pdf"))
    with multiprocessing.Pool(3) as pool:
        results = pool.map(compare_file, files, chunksize=8)
    failures, excepted, compared, common, larger = [], [], 0, 0, 0
    left_out = {}
    for path, rows, why in results:
        base = os.path.basename(path)
        for reason in sorted(set(why)):
            left_out.setdefault(reason, []).append(base)
        for pno, c, n in rows:
            compared += 1
            common += c
            larger += n
            if c >= MIN_SHARE * n:
                continue
            reason = PAGE_EXCEPTIONS.get((base, pno)) or PAGE_EXCEPTIONS.get((base, None))
            if reason:
                excepted.append(f"{base} p{pno} {c / n:.3f}: {reason}")
            else:
                failures.append(f"{base} page {pno}: {c}/{n} = {c / n:.3f}")
    with capsys.disabled():
        print(f"\nspan characters: {compared} pages, {common}/{larger} shared ({100.0 * common / max(larger, 1):.2f}%), "
              f"{len(excepted)} pages excepted; left out: "
              + ", ".join(f"{len(v)} files ({k})" for k, v in sorted(left_out.items())))
    assert not failures, "\n".join(failures)
    assert set(left_out.get("pdftotext fails", [])) == PDFTOTEXT_FAILS
    expect_left_out(left_out, LEFT_OUT)
    assert compared >= MIN_PAGES


LATEX = r"""\documentclass{article}\begin{document}
\section{Geometry}
Office fluff --- ``quoted'' text, na\"ive caf\'e. \textbf{Bold words} and \textit{italic words}
and \texttt{typewriter 0123}, {\large larger}, {\small smaller}, {\Huge huge} text.
$\alpha + \beta^2 \leq \sum_{i=1}^n x_i$ with a footnote\footnote{A note.}.
\end{document}
"""

HTML = (
    "<html><body><h1>Heading</h1><p style=\"font-family:Tinos\">Serif text with <b>bold</b> and <i>italic</i> "
    "words, caf&eacute; &euro;5.</p><p style=\"font-family:Arimo;font-size:18pt\">Sans text, larger.</p>"
    "<p style=\"font-family:Cousine\">int main() { return 0; }</p></body></html>"
)


def pdfminer_chars(path):
    """Every character pdfminer.six shows: origin (text rise applied), size, font name, text."""
    from pdfminer.pdfdevice import PDFTextDevice
    from pdfminer.pdfdocument import PDFDocument
    from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
    from pdfminer.pdfpage import PDFPage
    from pdfminer.pdfparser import PDFParser

    class Chars(PDFTextDevice):
        def __init__(self, rsrc):
            super().__init__(rsrc)
            self.chars = []

        def render_char(self, matrix, font, fontsize, scaling, rise, cid, ncs, graphicstate):
            a, b, c, d, e, f = matrix
            try:
                text = font.to_unichr(cid)
            except Exception:
                text = ""
            self.chars.append((e + c * rise, f + d * rise, fontsize * (c * c + d * d) ** 0.5, font.fontname, text))
            return font.char_width(cid) * fontsize * scaling

    rsrc = PDFResourceManager()
    dev = Chars(rsrc)
    interp = PDFPageInterpreter(rsrc, dev)
    with open(path, "rb") as f:
        for page in PDFPage.create_pages(PDFDocument(PDFParser(f))):
            interp.process_page(page)
            break
    return dev.chars


def pymupdf_chars(path):
    import pymupdf

    page = pymupdf.open(path)[0]
    h = page.rect.height
    out = []
    for block in page.get_text("rawdict")["blocks"]:
        for line in block.get("lines", []):
            for span in line["spans"]:
                for ch in span["chars"]:
                    out.append((ch["origin"][0], h - ch["origin"][1], span["size"], span["font"], ch["c"]))
    return out


def near(chars, span, with_font):
    """A character of the other tool at the span's origin, of its size, showing its first character
    (with_font: and of its font name; PyMuPDF's names lack the subset prefix, and it reads
    cmex10's summation sign as the letter P, so its text is not compared)."""
    first = unicodedata.normalize("NFKC", span.text)[:1]
    for x, y, size, font, text in chars:
        if abs(x - span.x) <= 0.5 and abs(y - span.y) <= 0.5 and abs(size - span.size) <= 0.5:
            if with_font and font != span.font_name:
                continue
            if with_font and text and not unicodedata.normalize("NFKC", text).startswith(first):
                continue
            return True
    return False


def make_fixtures(d):
    need("pdflatex", "soffice")
    (d / "tex.tex").write_text(LATEX)
    run_tool(["pdflatex", "-interaction=batchmode", "tex.tex"], cwd=d, timeout=120)
    (d / "lo.html").write_text(HTML)
    run_tool(["soffice", f"-env:UserInstallation=file://{d}/lo-profile", "--headless",
              "--infilter=HTML (StarWriter)", "--convert-to", "pdf", "lo.html"], cwd=d, timeout=180)
    assert (d / "lo.pdf").exists(), "LibreOffice made no PDF"
    return [d / "tex.pdf", d / "lo.pdf"]


def test_span_geometry_agrees_with_pdfminer_and_pymupdf(tmp_path):
    files = make_fixtures(tmp_path)
    for path in files:
        spans = [s for s in quorvel.Document(str(path))[0].spans() if s.text.strip()]
        assert spans
        miner, mu = pdfminer_chars(str(path)), pymupdf_chars(str(path))
        off_miner = [s for s in spans if not near(miner, s, with_font=True)]
        off_mu = [s for s in spans if not near(mu, s, with_font=False)]
        assert not off_miner, f"{path.name}: {off_miner[:5]}"
        assert not off_mu, f"{path.name}: {off_mu[:5]}"


def pymupdf_images(path):
    """Per page, the boxes of the image XObjects PyMuPDF sees, in PDF coordinates. Its entries
    without an xref (inline images, and shadings it reports as images) are left out."""
    import pymupdf

    doc = pymupdf.open(path)
    pages = []
    for page in doc:
        back = ~page.transformation_matrix
        boxes = [tuple(pymupdf.Rect(info["bbox"]) * back) for info in page.get_image_info(xrefs=True) if info["xref"]]
        pages.append(sorted(boxes))
    return pages


# files.json's count disagrees with the images these files draw, which
# pdfimages -list counts the same as we do.
IMAGE_COUNT_EXCEPTIONS = {
    "007-imagemagick-images/imagemagick-ASCII85Decode.pdf": "files.json counts 0; pdfimages lists 1",
    "007-imagemagick-images/imagemagick-images.pdf": "files.json counts 0; pdfimages lists 6",
    "007-imagemagick-images/imagemagick-CCITTFaxDecode.pdf": "files.json counts 0; pdfimages lists 1",
    "007-imagemagick-images/imagemagick-lzw.pdf": "files.json counts 0; pdfimages lists 1",
    "020-xmp/output_with_metadata_pymupdf.pdf": "files.json counts 1; pdfimages lists none",
    "021-pdfa/crazyones-pdfa.pdf": "files.json counts 1; pdfimages lists none",
    "022-pdfkit/pdfkit.pdf": "files.json counts 1; pdfimages lists none",
    "024-annotations/annotated_pdf.pdf": "files.json counts 1; pdfimages lists none",
    "025-attachment/with-attachment.pdf": "files.json counts 1; pdfimages lists none",
}


def pdfimages_draws(path):
    """Image XObject draws that pdfimages -list shows (soft masks and inline images left out)."""
    out = subprocess.run(["pdfimages", "-list", path], capture_output=True, text=True).stdout.splitlines()[2:]
    return sum(1 for line in out if line.split()[2] in ("image", "stencil") and "[inline]" not in line)


@pytest.mark.skipif(not CORPUS.is_dir(), reason="shared corpus not present")
def test_image_placements_agree_with_pymupdf():
    need("pdfimages")
    listing = json.loads((CORPUS / "sample-files" / "files.json").read_text())["data"]
    mismatched = []
    for entry in listing:
        path = CORPUS / "sample-files" / entry["path"]
        if not path.exists() or entry["encrypted"]:
            continue
        doc = quorvel.Document(str(path))
        theirs = pymupdf_images(str(path))
        xobjects = set()
        draws = 0
        for index in range(len(doc)):
            ours = sorted(p.bbox for p in doc[index].images() if not p.inline)
            if not theirs and entry["path"].endswith("unreadablemetadata.pdf"):
                break  # its page tree root was zeroed out: PyMuPDF finds no page, our file scan three
            other = theirs[index] if index < len(theirs) else []
            assert len(ours) == len(other), f"{entry['path']} page {index}: {len(ours)} placements, PyMuPDF {len(other)}"
            for a, b in zip(ours, other):
                assert all(abs(u - v) <= 0.5 for u, v in zip(a, b)), f"{entry['path']} page {index}: {a} vs {b}"
            for p in doc[index].images():
                if not p.inline:
                    xobjects.add((index, p.width, p.height, p.stencil))
                    draws += 1
        assert draws == pdfimages_draws(str(path)), entry["path"]
        if entry["images"] is not None and len(xobjects) != entry["images"]:
            mismatched.append(f"{entry['path']}: {len(xobjects)} drawn, files.json {entry['images']}")
    unexplained = [m for m in mismatched if m.split(":")[0] not in IMAGE_COUNT_EXCEPTIONS]
    assert not unexplained, "\n".join(unexplained)
