"""Catalogue reading against PyMuPDF and pikepdf, side by side in one run.

catalog: the outline, the page labels and every page's annotations (with
links) of each non-encrypted corpus file. form_fields: every field of the
interactive form (PyMuPDF: every page's widgets; pikepdf: a walk of
/AcroForm /Fields and /Kids). Each tool runs in its own process
(its peak memory is that process's), each file's bytes read before its
clock and a warm-up call before any; three rounds alternate between the
tools and each ratio is paired within a round. PyMuPDF reads through get_toc, get_label, annots
and get_links; pikepdf walks the raw objects the reader looks at.
"""

import pathlib
import sys

import timing

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
RUNS = 3
TOOLS = ["quorvel", "PyMuPDF", "pikepdf"]
TASKS = ["catalog", "form_fields"]


def q_catalog(data):
    import quorvel

    doc = quorvel.Document(data=data)
    n = 0
    stack = list(doc.outline())
    while stack:
        item = stack.pop()
        item.title, item.page
        stack.extend(item.children)
        n += 1
    n += len(doc.page_labels() or [])
    for i, page in enumerate(doc):
        doc.page_label(i)
        for a in page.annotations():
            a.subtype, a.rect, a.flags.value, a.contents, a.destination, a.action
            n += 1
    return n


def fitz_catalog(data):
    import fitz

    doc = fitz.open(stream=data, filetype="pdf")
    n = len(doc.get_toc(simple=False))
    for page in doc:
        page.get_label()
        for a in page.annots():
            a.type, a.rect, a.flags, a.info
            n += 1
        page.get_links()
    return n


def pike_catalog(path):
    import pikepdf

    n = 0
    with pikepdf.open(path) as pdf:
        root = pdf.Root
        outlines = root.get("/Outlines")
        seen = set()
        stack = [outlines.get("/First")] if isinstance(outlines, pikepdf.Dictionary) else []
        while stack:
            item = stack.pop()
            if not isinstance(item, pikepdf.Dictionary) or item.objgen in seen:
                continue
            seen.add(item.objgen)
            item.get("/Title"), item.get("/Dest"), item.get("/A")
            n += 1
            stack += [item.get("/Next"), item.get("/First")]
        labels = root.get("/PageLabels")
        if isinstance(labels, pikepdf.Dictionary):
            n += len(list(pikepdf.NumberTree(labels).items()))
        for page in pdf.pages:
            annots = page.obj.get("/Annots")
            if not isinstance(annots, pikepdf.Array):
                continue
            for a in annots:
                if isinstance(a, pikepdf.Dictionary):
                    a.get("/Subtype"), a.get("/Rect"), a.get("/F"), a.get("/Contents"), a.get("/Dest"), a.get("/A")
                    n += 1
    return n


def q_fields(data):
    import quorvel

    n = 0
    for f in quorvel.Document(data=data).form_fields():
        f.name, f.field_type, f.flags.bits, f.value, f.options, f.widgets
        n += 1
    return n


def fitz_fields(data):
    import fitz

    n = 0
    for page in fitz.open(stream=data, filetype="pdf"):
        for w in page.widgets():
            w.field_name, w.field_type, w.field_flags, w.field_value, w.choice_values
            n += 1
    return n


def pike_fields(path):
    import pikepdf

    n = 0
    with pikepdf.open(path) as pdf:
        form = pdf.Root.get("/AcroForm")
        fields = form.get("/Fields") if isinstance(form, pikepdf.Dictionary) else None
        stack = list(fields) if isinstance(fields, pikepdf.Array) else []
        seen = set()
        while stack:
            f = stack.pop()
            if not isinstance(f, pikepdf.Dictionary) or f.objgen in seen:
                continue
            seen.add(f.objgen)
            f.get("/T"), f.get("/FT"), f.get("/Ff"), f.get("/V"), f.get("/Opt")
            n += 1
            kids = f.get("/Kids")
            if isinstance(kids, pikepdf.Array):
                stack.extend(kids)
    return n


WORK = {("quorvel", "catalog"): q_catalog, ("PyMuPDF", "catalog"): fitz_catalog, ("pikepdf", "catalog"): pike_catalog,
        ("quorvel", "form_fields"): q_fields, ("PyMuPDF", "form_fields"): fitz_fields,
        ("pikepdf", "form_fields"): pike_fields}


def worker(tool, task):
    fn = WORK[(tool, task)]
    # pikepdf reads a file-like object through calls into Python: it gets the
    # path of the file whose bytes were just read (in the page cache).
    by_path = tool == "pikepdf"
    timing.child_loop(lambda data, path: fn(path if by_path else data), timing.stdin_paths())


def main():
    if not CORPUS.is_dir():
        print(f"no corpus at {CORPUS}: nothing to measure")
        return 0
    files, rounds = timing.corpus_files(CORPUS, "--smoke" in sys.argv[1:], RUNS)
    for task in TASKS:
        runs = {t: [] for t in TOOLS}
        for _, tool in timing.order(rounds, TOOLS):
            runs[tool].append(timing.run_child([sys.executable, __file__, "--worker", tool, task], files))
        print(f"\n== {task}")
        timing.print_corpus_table(runs, files, "quorvel", unit="items")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--worker":
        worker(sys.argv[2], sys.argv[3])
    else:
        sys.exit(main())
