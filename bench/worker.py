"""One tool, one task, over the files named on stdin; prints seconds and a count.

Run as a child process so its peak memory is its own.
"""

import resource
import sys
import time
import warnings

warnings.filterwarnings("ignore")


def q_open(path):
    import quorvel

    doc = quorvel.Document(path)
    n = len(doc)
    for page in doc:
        page.media_box, page.crop_box
    return n


def q_elements(path, **options):
    """Every element of the walk; damaged objects are items that raise, and the walk goes on."""
    import quorvel

    it = quorvel.Document(path).elements(**options)
    while True:
        try:
            yield from it
            return
        except quorvel.PdfError:
            continue


def q_walk(path):
    n = 0
    for e in q_elements(path, logical=False):
        e.value()
        n += 1
    return n


def q_ops(path):
    import quorvel

    it = quorvel.Document(path).elements(physical=False, content_ops=True)
    n = 0
    while True:
        try:
            for e in it:
                n += e.kind == "content_op"
            return n
        except quorvel.PdfError:
            continue


def fitz_open(path):
    import fitz

    doc = fitz.open(path)
    for page in doc:
        page.mediabox, page.cropbox
    return doc.page_count


def fitz_walk(path):
    import fitz

    doc = fitz.open(path)
    n = 0
    for xref in range(1, doc.xref_length()):
        doc.xref_object(xref)
        n += 1
    return n


def pdfium_open(path):
    import pypdfium2 as pdfium

    doc = pdfium.PdfDocument(path)
    for i in range(len(doc)):
        page = doc[i]
        page.get_mediabox(), page.get_cropbox()
    return len(doc)


def pike_open(path):
    import pikepdf

    pdf = pikepdf.open(path)
    for page in pdf.pages:
        page.mediabox, page.cropbox
    return len(pdf.pages)


def pike_walk(path):
    import pikepdf

    pdf = pikepdf.open(path)
    n = 0
    for obj in pdf.objects:
        repr(obj) if not isinstance(obj, pikepdf.Stream) else obj.stream_dict
        n += 1
    return n


def pike_ops(path):
    import pikepdf

    pdf = pikepdf.open(path)
    n = 0
    for page in pdf.pages:
        n += len(pikepdf.parse_content_stream(page))
    return n


def pypdf_open(path):
    import pypdf

    r = pypdf.PdfReader(path)
    for page in r.pages:
        page.mediabox, page.cropbox
    return len(r.pages)


def pypdf_walk(path):
    import pypdf

    r = pypdf.PdfReader(path)
    n = 0
    for num in range(1, r.trailer.get("/Size", 0)):
        try:
            r.get_object(num)
        except Exception:
            continue
        n += 1
    return n


TASKS = {
    ("quorvel", "open"): q_open,
    ("quorvel", "walk"): q_walk,
    ("quorvel", "ops"): q_ops,
    ("PyMuPDF", "open"): fitz_open,
    ("PyMuPDF", "walk"): fitz_walk,
    ("pypdfium2", "open"): pdfium_open,
    ("pikepdf", "open"): pike_open,
    ("pikepdf", "walk"): pike_walk,
    ("pikepdf", "ops"): pike_ops,
    ("pypdf", "open"): pypdf_open,
    ("pypdf", "walk"): pypdf_walk,
}


def main():
    tool, task = sys.argv[1], sys.argv[2]
    fn = TASKS[(tool, task)]
    files = [line.strip() for line in sys.stdin if line.strip()]
    fn(files[0]) if files else None  # imports and warm-up outside the timing
    count = failed = 0
    start = time.perf_counter()
    for path in files:
        try:
            count += fn(path)
        except Exception:
            failed += 1
    elapsed = time.perf_counter() - start
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"{elapsed:.6f} {count} {failed} {peak_kb}")


if __name__ == "__main__":
    main()
