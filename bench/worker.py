"""One tool, one task, over the files named on stdin; prints a line per file
(seconds and a count) and its peak memory, through timing.child_loop: each
tool is handed the file's bytes, read before the clock (pikepdf its path).

Run as a child process so its peak memory is its own.
"""

import io
import sys

import timing


def q_open(data):
    import quorvel

    doc = quorvel.Document(data=data)
    n = len(doc)
    for page in doc:
        page.media_box, page.crop_box
    return n


def q_elements(data, **options):
    """Every element of the walk; damaged objects are items that raise, and the walk goes on."""
    import quorvel

    it = quorvel.Document(data=data).elements(**options)
    while True:
        try:
            yield from it
            return
        except quorvel.PdfError:
            continue


def q_walk(data):
    n = 0
    for e in q_elements(data, logical=False):
        e.value()
        n += 1
    return n


def q_ops(data):
    import quorvel

    it = quorvel.Document(data=data).elements(physical=False, content_ops=True)
    n = 0
    while True:
        try:
            for e in it:
                n += e.kind == "content_op"
            return n
        except quorvel.PdfError:
            continue


def fitz_open(data):
    import fitz

    doc = fitz.open(stream=data, filetype="pdf")
    for page in doc:
        page.mediabox, page.cropbox
    return doc.page_count


def fitz_walk(data):
    import fitz

    doc = fitz.open(stream=data, filetype="pdf")
    n = 0
    for xref in range(1, doc.xref_length()):
        doc.xref_object(xref)
        n += 1
    return n


def pdfium_open(data):
    import pypdfium2 as pdfium

    doc = pdfium.PdfDocument(data)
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


def pypdf_open(data):
    import pypdf

    r = pypdf.PdfReader(io.BytesIO(data))
    for page in r.pages:
        page.mediabox, page.cropbox
    return len(r.pages)


def pypdf_walk(data):
    import pypdf

    r = pypdf.PdfReader(io.BytesIO(data))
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
    fn = TASKS[(sys.argv[1], sys.argv[2])]
    # pikepdf reads a file-like object through calls into Python, half as
    # fast again as its own reads: it gets the path of the file whose bytes
    # were just read (in the page cache by then).
    by_path = sys.argv[1] == "pikepdf"
    timing.child_loop(lambda data, path: fn(path if by_path else data), timing.stdin_paths())


if __name__ == "__main__":
    main()
