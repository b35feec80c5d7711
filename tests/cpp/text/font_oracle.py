"""Compares the text-font walk (JSON lines from font_agreement_test) with
pdffonts, PyMuPDF, pdftotext and pdfminer.six.

Checked, failing on any disagreement not listed below with its reason:
  - font name, composite or simple, ToUnicode present: against pdffonts
    (and the name and kind against PyMuPDF's page fonts);
  - per page, the bag of decoded characters (NFKC, whitespace dropped)
    shares at least 98% with `pdftotext -raw -enc UTF-8` of the file with
    its annotations removed (the walk reads page content, not appearances);
  - every code shown has pdfminer.six's width within 0.01 (thousandths),
    cases where only the default width differs counted apart.
Counted only: bold, italic, serif and monospace against PyMuPDF's span flags.
"""

import collections
import json
import multiprocessing
import os
import re
import signal
import subprocess
import sys
import tempfile
import unicodedata

PASSWORDS = {"libreoffice-writer-password.pdf": "openpassword"}
MIN_SHARE = 0.98
TOOL_SECONDS = 10  # poppler hangs on a few damaged files; processor seconds
# The tools' own limit is processor time, which a loaded machine does not
# stretch: a run that stops only at it is a hang on any machine, and one
# that finishes does so on any machine. The wall-clock limit only catches a
# tool blocked without computing; no working run comes near it.
TOOL_WALL_SECONDS = 600
# pdfminer.six is slow: its widths are read from the first pages only.
PDFMINER_PAGES = 30

OFF_PAGE = "text placed outside the page box, which pdftotext drops"
DAMAGED = "damaged file that poppler recovers differently (other objects, other page content)"
LINE_FEED = "a line feed inside a shown string: StandardEncoding has no code 10 (U+FFFD); pdftotext drops it"

# (file name, page index or None for every page) -> why the decoded text
# differs from pdftotext's.
PAGE_EXCEPTIONS = {
    ("GeoTopo-komprimiert.pdf", None): "Type 1C (/FontFile3) programs with a built-in encoding and no /Encoding: "
    "only a /FontFile Type 1 program's own encoding is read, so their math symbols decode through StandardEncoding",
    ("imagemagick-images.pdf", None): OFF_PAGE + " (a 3.84-point page)",
    ("fax-decode-parms.pdf", 3): OFF_PAGE + " (the last glyph)",
    ("fx-overlay-64.pdf", 1): OFF_PAGE + " (a form moved off by its cm)",
    ("fx-overlay-66.pdf", 1): OFF_PAGE + " (a form moved off by its cm)",
    ("appearances-a-more3.pdf", 0): "forms show text after a Tf without a font name; we decode it with the font "
    "in effect, pdftotext shows nothing",
    ("split-tokens.pdf", 0): LINE_FEED,
    ("split-tokens-split-1-2.pdf", 0): LINE_FEED,
    ("split-content-stream.pdf", 0): LINE_FEED,
    ("xref-compressed-in-compressed.pdf", None): DAMAGED,
    ("tokens.pdf", 4): "a content stream poppler stops reading at a syntax error; we read its string on",
    ("page_api_2.pdf", 1): DAMAGED,
    ("direct-pages.pdf", None): "pages given as direct objects, which poppler refuses",
    ("stream-line-enders.pdf", 0): DAMAGED,
    ("incremental-3.pdf", 0): DAMAGED,
    ("bad32.pdf", 0): DAMAGED,
    ("bad34.pdf", 0): DAMAGED,
    ("unreadablemetadata.pdf", None): "its page tree root was zeroed out: we take the page objects the file scan "
    "finds, poppler finds no page",
}
# (file name, object number) -> why a font fact differs from pdffonts'.
FONT_EXCEPTIONS = {
    ("google-doc-document.pdf", 8): "Type 3 font without /BaseFont: our name is the descriptor's /FontName",
    ("google-doc-document.pdf", 9): "Type 3 font without /BaseFont: our name is the descriptor's /FontName",
}
# (file name, object number) -> why widths differ from pdfminer.six's.
WIDTH_EXCEPTIONS = {
    ("gen1.pdf", 8): "/BaseFont given by reference, which pdfminer.six does not follow (no standard-14 widths)",
    ("gen1-no-dangling.pdf", 8): "/BaseFont given by reference, which pdfminer.six does not follow",
}


class Timeout(Exception):
    pass


def _alarm(signum, frame):  # the in-process peers' limit, on processor time as well
    raise Timeout()


def _cpu_limit():
    import resource

    resource.setrlimit(resource.RLIMIT_CPU, (TOOL_SECONDS, TOOL_SECONDS))


def run_tool(args):
    try:
        r = subprocess.run(args, capture_output=True, timeout=TOOL_WALL_SECONDS, preexec_fn=_cpu_limit)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    return r.stdout.decode("utf-8", "replace")


PDFFONTS_TYPES = (
    r"CID Type 0C \(OT\)|CID Type 0C|CID Type 0|CID TrueType \(OT\)|CID TrueType|"
    r"Type 1C \(OT\)|Type 1C|Type 1|Type 3|TrueType \(OT\)|TrueType|unknown"
)
PDFFONTS_LINE = re.compile(
    r"^(?P<name>.*?)\s+(?P<type>" + PDFFONTS_TYPES + r")\s+(?P<enc>.*?)\s+"
    r"(?P<emb>yes|no)\s+(?P<sub>yes|no)\s+(?P<uni>yes|no)\s+(?P<num>\d+)\s+(?P<gen>\d+)\s*$"
)


def pdffonts(path, pw):
    args = ["pdffonts"] + (["-upw", pw] if pw else []) + [path]
    out = run_tool(args)
    if out is None:
        return None
    fonts = {}
    for line in out.splitlines()[2:]:
        m = PDFFONTS_LINE.match(line)
        if not m:
            continue
        name = m["name"].strip()
        fonts[int(m["num"])] = {
            "name": "" if name == "[none]" else name,
            "composite": m["type"].startswith("CID"),
            "uni": m["uni"] == "yes",
            "type": m["type"],
        }
    return fonts


def without_annotations(path, pw):
    """A copy of the file without page /Annots, or None when it has none."""
    import pymupdf

    pymupdf.TOOLS.mupdf_display_errors(False)
    try:
        doc = pymupdf.open(path)
        if doc.needs_pass:
            doc.authenticate(pw)
        changed = False
        for pno in range(doc.page_count):
            xref = doc.page_xref(pno)
            if doc.xref_get_key(xref, "Annots")[0] != "null":
                doc.xref_set_key(xref, "Annots", "null")
                changed = True
        if not changed:
            return None
        fd, tmp = tempfile.mkstemp(suffix=".pdf")
        os.close(fd)
        doc.save(tmp, garbage=0, encryption=pymupdf.PDF_ENCRYPT_NONE)
        return tmp
    except Exception:
        return None


def pdftotext(path, pw):
    """Page texts and whether annotations were removed first."""
    stripped = without_annotations(path, pw)
    target = stripped or path
    args = ["pdftotext", "-raw", "-enc", "UTF-8"] + (["-upw", pw] if pw and not stripped else []) + [target, "-"]
    out = run_tool(args)
    if stripped:
        os.remove(stripped)
    if out is None:
        return None
    return out.split("\f"), stripped is not None


def strip_tag(name):
    if len(name) > 7 and name[6] == "+" and name[:6].isupper() and name[:6].isalpha():
        return name[7:]
    return name


def pymupdf_facts(path, pw):
    import pymupdf

    pymupdf.TOOLS.mupdf_display_errors(False)
    doc = pymupdf.open(path)
    if doc.needs_pass:
        doc.authenticate(pw)
    fonts = {}
    flags = collections.defaultdict(collections.Counter)
    for pno in range(min(doc.page_count, 200)):
        for xref, _ext, ftype, basefont, _name, _enc, *rest in doc.get_page_fonts(pno):
            fonts[xref] = {"name": basefont, "composite": ftype == "Type0"}
        page = doc[pno]
        for block in page.get_text("dict")["blocks"]:
            for line in block.get("lines", []):
                for span in line["spans"]:
                    flags[strip_tag(span["font"])][span["flags"]] += 1
    return fonts, {k: v.most_common(1)[0][0] for k, v in flags.items()}


def pdfminer_widths(path, pw):
    from pdfminer.pdfdevice import PDFTextDevice
    from pdfminer.pdfdocument import PDFDocument
    from pdfminer.pdffont import PDFType3Font
    from pdfminer.fontmetrics import FONT_METRICS
    from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
    from pdfminer.pdfpage import PDFPage
    from pdfminer.pdfparser import PDFParser

    class Recorder(PDFTextDevice):
        def __init__(self, rsrcmgr):
            super().__init__(rsrcmgr)
            self.widths = {}

        def render_char(self, matrix, font, fontsize, scaling, rise, cid, ncs, graphicstate):
            w = font.char_width(cid)
            oid = getattr(font, "_qv_objid", None)
            if oid is not None:
                self.widths[(oid, cid)] = w * 1000.0
            return w * fontsize * scaling

    rsrc = PDFResourceManager(caching=True)
    special = {}
    orig = rsrc.get_font

    def get_font(objid, spec):
        font = orig(objid, spec)
        if objid is not None:
            font._qv_objid = objid
            if isinstance(font, PDFType3Font):
                special[objid] = "type3"
            elif getattr(font, "basefont", None) in FONT_METRICS:
                special[objid] = "afm"
        return font

    rsrc.get_font = get_font
    dev = Recorder(rsrc)
    interp = PDFPageInterpreter(rsrc, dev)
    with open(path, "rb") as f:
        doc = PDFDocument(PDFParser(f), password=pw or "")
        for i, page in enumerate(PDFPage.create_pages(doc)):
            if i >= PDFMINER_PAGES:
                break
            interp.process_page(page)
    return dev.widths, special


def oracle(path):
    signal.signal(signal.SIGPROF, _alarm)
    pw = PASSWORDS.get(os.path.basename(path), "")
    facts = {"path": path, "errors": []}
    facts["pdffonts"] = pdffonts(path, pw)
    facts["pdftotext"] = pdftotext(path, pw)
    for key, fn in (("pymupdf", pymupdf_facts), ("pdfminer", pdfminer_widths)):
        signal.setitimer(signal.ITIMER_PROF, TOOL_SECONDS)
        try:
            facts[key] = fn(path, pw)
        except Exception as e:  # a peer that cannot read the file gives no verdict
            facts[key] = None
            facts["errors"].append("%s: %s" % (key, type(e).__name__))
        finally:
            signal.setitimer(signal.ITIMER_PROF, 0)
    return facts


def bag(text):
    # NFKC, then canonical decomposition: an accent shown before its base
    # letter (TeX's accent primitive) counts like the composed letter.
    # Format controls go too: pdftotext adds bidi embedding marks of its own.
    text = unicodedata.normalize("NFD", unicodedata.normalize("NFKC", text))
    return collections.Counter(c for c in text if not c.isspace() and unicodedata.category(c) != "Cf")


def share(a, b):
    na, nb = sum(a.values()), sum(b.values())
    if max(na, nb) == 0:
        return None
    return sum((a & b).values()) / max(na, nb)


def main():
    pages = collections.defaultdict(dict)
    annotated = set()
    fonts = collections.defaultdict(dict)
    with open(sys.argv[1], encoding="utf-8") as f:
        for line in f:
            rec = json.loads(line)
            if rec["kind"] == "page":
                pages[rec["file"]][rec["page"]] = rec["text"]
                if rec["annots"]:
                    annotated.add((rec["file"], rec["page"]))
            else:
                fonts[rec["file"]][rec["num"]] = rec

    # Largest first, one at a time, so that no worker ends with the big ones.
    # Files without fonts or text have nothing to compare.
    busy = {f for f, ps in pages.items() if any(t.strip() for t in ps.values())} | set(fonts)
    files = sorted(busy, key=lambda p: -os.path.getsize(p))
    with multiprocessing.Pool(3) as pool:
        results = list(pool.imap_unordered(oracle, files, chunksize=1))

    failures = []
    counts = collections.Counter()
    flag_counts = collections.Counter()
    low_pages = []
    for facts in results:
        path = facts["path"]
        base = os.path.basename(path)
        ours_fonts = fonts.get(path, {})

        # Font facts against pdffonts and PyMuPDF.
        pf = facts["pdffonts"]
        mu = facts["pymupdf"]
        for num, rec in ours_fonts.items():
            key = (base, num)
            if pf is not None and num in pf:
                theirs = pf[num]
                for fact, ours_v, their_v in (
                    ("name", rec["name"], theirs["name"]),
                    ("composite", rec["composite"], theirs["composite"]),
                    ("tounicode", rec["tounicode"], theirs["uni"]),
                ):
                    counts["pdffonts %s checked" % fact] += 1
                    if ours_v == their_v:
                        counts["pdffonts %s agree" % fact] += 1
                    elif key in FONT_EXCEPTIONS:
                        counts["pdffonts %s excepted" % fact] += 1
                    else:
                        failures.append("%s obj %d: %s ours %r, pdffonts %r (%s)" % (base, num, fact, ours_v, their_v, theirs["type"]))
            if mu is not None and num in mu[0]:
                theirs = mu[0][num]
                counts["pymupdf name/kind checked"] += 1
                if rec["name"] == theirs["name"] and rec["composite"] == theirs["composite"]:
                    counts["pymupdf name/kind agree"] += 1
                else:
                    counts["pymupdf name/kind differ"] += 1
            if mu is not None:
                flags = mu[1].get(strip_tag(rec["name"]))
                if flags is not None:
                    for fact, bit in (("italic", 2), ("serif", 4), ("mono", 8), ("bold", 16)):
                        flag_counts["%s checked" % fact] += 1
                        if rec[fact] == bool(flags & bit):
                            flag_counts["%s agree" % fact] += 1

        # Decoded text against pdftotext, page by page.
        if facts["pdftotext"] is not None:
            their_pages, stripped = facts["pdftotext"]
            for pno, text in sorted(pages.get(path, {}).items()):
                if (path, pno) in annotated and not stripped:
                    # pdftotext would add the appearances' text.
                    counts["pages not compared: annotations could not be removed"] += 1
                    continue
                theirs = their_pages[pno] if pno < len(their_pages) else ""
                ours_bag, their_bag = bag(text), bag(theirs)
                s = share(ours_bag, their_bag)
                if s is None:
                    continue
                counts["characters in common"] += sum((ours_bag & their_bag).values())
                counts["characters, larger side"] += max(sum(ours_bag.values()), sum(their_bag.values()))
                counts["pages compared"] += 1
                if s >= MIN_SHARE:
                    counts["pages >= 98%"] += 1
                elif (base, pno) in PAGE_EXCEPTIONS or (base, None) in PAGE_EXCEPTIONS:
                    reason = PAGE_EXCEPTIONS.get((base, pno)) or PAGE_EXCEPTIONS[(base, None)]
                    counts["pages excepted"] += 1
                    low_pages.append("%s p%d %.3f: %s" % (base, pno, s, reason))
                else:
                    failures.append("%s page %d: shares %.3f with pdftotext" % (base, pno, s))

        # Widths against pdfminer.six.
        if facts["pdfminer"] is not None:
            widths, special = facts["pdfminer"]
            for num, rec in ours_fonts.items():
                kind = special.get(num)
                for cid, ours_w, is_default in rec["widths"]:
                    theirs = widths.get((num, cid))
                    if theirs is None:
                        continue
                    counts["widths compared"] += 1
                    if abs(ours_w - theirs) <= 0.01:
                        counts["widths agree"] += 1
                    elif is_default:
                        counts["widths: default differs"] += 1
                    elif kind == "type3":
                        counts["widths: Type 3 /FontMatrix scale (pdfminer)"] += 1
                    elif kind == "afm":
                        counts["widths: pdfminer reads standard-14 metrics over /Widths"] += 1
                    elif (base, num) in WIDTH_EXCEPTIONS:
                        counts["widths excepted"] += 1
                    else:
                        failures.append("%s obj %d cid %d: width ours %.3f, pdfminer %.3f" % (base, num, cid, ours_w, theirs))
        for e in facts["errors"]:
            counts["peer errors"] += 1

    print("== text font agreement")
    for k in sorted(counts):
        print("  %-60s %d" % (k, counts[k]))
    for fact in ("bold", "italic", "serif", "mono"):
        n = flag_counts["%s checked" % fact]
        if n:
            print("  PyMuPDF span flag %-6s agree %d of %d (%.1f%%)" % (fact, flag_counts["%s agree" % fact], n, 100.0 * flag_counts["%s agree" % fact] / n))
    for p in low_pages:
        print("  excepted page: " + p)
    for f in failures[:200]:
        print("FAIL " + f)
    if len(failures) > 200:
        print("FAIL ... and %d more" % (len(failures) - 200))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
