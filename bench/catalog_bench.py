"""Catalogue reading against PyMuPDF and pikepdf, side by side in one run.

catalog: the outline, the page labels and every page's annotations (with
links) of each non-encrypted corpus file. form_fields: every field of the
interactive form (PyMuPDF: every page's widgets; pikepdf: a walk of
/AcroForm /Fields and /Kids). Each tool runs in its own process
(its peak memory is that process's); rounds alternate between the tools and
the best of three counts. PyMuPDF reads through get_toc, get_label, annots
and get_links; pikepdf walks the raw objects the reader looks at.
"""

import os
import pathlib
import resource
import subprocess
import sys
import time
import warnings

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE.parent.parent / "shared" / "corpus"
RUNS = 3
TOOLS = ["quorvel", "PyMuPDF", "pikepdf"]
TASKS = ["catalog", "form_fields"]


def corpus():
    files = sorted(str(p) for d in ("sample-files", "qpdf-qtest") for p in (CORPUS / d).rglob("*.pdf"))
    return [f for f in files if b"/Encrypt" not in pathlib.Path(f).read_bytes()[-4096:]]


def q_catalog(path):
    import quorvel

    doc = quorvel.Document(path)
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


def fitz_catalog(path):
    import fitz

    doc = fitz.open(path)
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


def q_fields(path):
    import quorvel

    n = 0
    for f in quorvel.Document(path).form_fields():
        f.name, f.field_type, f.flags.bits, f.value, f.options, f.widgets
        n += 1
    return n


def fitz_fields(path):
    import fitz

    n = 0
    for page in fitz.open(path):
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
    warnings.filterwarnings("ignore")
    files = sys.stdin.read().split("\n")
    fn = WORK[(tool, task)]
    fn(files[0])  # imports and first-use setup stay out of the timing
    count = failed = 0
    start = time.perf_counter()
    for f in files:
        try:
            count += fn(f)
        except Exception:
            failed += 1
    secs = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{secs} {count} {failed} {peak}")


def run_once(tool, task, files):
    out = subprocess.run([sys.executable, __file__, "--worker", tool, task], input="\n".join(files),
                         capture_output=True, text=True)
    if out.returncode != 0:
        return None
    secs, count, failed, peak = out.stdout.strip().splitlines()[-1].split()
    return float(secs), int(count), int(failed), int(peak)


def main():
    if not CORPUS.is_dir():
        print(f"no corpus at {CORPUS}: nothing to measure")
        return 0
    files = corpus()
    print(f"{len(files)} files; load average {os.getloadavg()[0]:.1f}")
    for task in TASKS:
        best = {t: None for t in TOOLS}
        for _ in range(RUNS):
            for tool in TOOLS:
                row = run_once(tool, task, files)
                if row and (best[tool] is None or row[0] < best[tool][0]):
                    best[tool] = row
        base = best["quorvel"]
        print(f"\n== {task}")
        print(f"{'tool':<10} {'seconds':>9} {'items':>9} {'failed':>6} {'peak MiB':>9} {'time / quorvel':>15}")
        for tool, row in best.items():
            if row is None:
                print(f"{tool:<10} {'unavailable':>9}")
                continue
            secs, count, failed, peak = row
            ratio = secs / base[0] if base and base[0] > 0 else float("nan")
            print(f"{tool:<10} {secs:9.3f} {count:9d} {failed:6d} {peak / 1024:9.1f} {ratio:15.2f}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--worker":
        worker(sys.argv[2], sys.argv[3])
    else:
        sys.exit(main())
