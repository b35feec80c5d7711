"""Opens each PDF named on stdin, walks its elements and lays out its text,
reporting per file.

Runs in a child process so that a crash or a hang is charged to one file.
Protocol on stdout: "START path" before a file, then "DONE path status".
"""

import sys

import quorvel

PASSWORDS = ["", "openpassword", "user", "owner", "test"]


def check(path):
    doc = None
    for pw in PASSWORDS:
        try:
            doc = quorvel.Document(path, password=pw)
            break
        except quorvel.PdfError as err:
            if str(err) != "encrypted documents are not supported":
                return "pdf-error"
    if doc is None:
        return "pdf-error"
    try:
        for page in doc:
            page.width, page.media_box
    except quorvel.PdfError:
        pass  # a declared /Count beyond the pages the tree really holds
    it = doc.elements()
    while True:
        try:
            element = next(it)
        except StopIteration:
            break
        except quorvel.PdfError:
            continue  # a damaged object is an item of the walk; it goes on
        element.value()
    # Text extraction never raises for content; only a page that cannot be
    # read at all does.
    for index in range(len(doc)):
        try:
            page = doc[index]
            for span in page.spans():
                span.text, span.bbox
            # The structure tree's parent tree and elements are read here.
            for span in page.spans(reading_order="structure-tree"):
                span.text
            page.images()
        except quorvel.PdfError:
            pass
    spans = doc.spans()
    while True:
        try:
            next(spans).text
        except StopIteration:
            break
        except quorvel.PdfError:
            continue  # that page is passed; the walk resumes with the next
    layout_everything(doc)
    return "ok"


def layout_everything(doc):
    """The six text, Markdown and layout calls in every reading order: a result or PdfError."""
    for order in ("content", "structure-tree", "geometric"):
        for call in (doc.extract_text, doc.extract_markdown, doc.layout):
            try:
                call(reading_order=order)
            except quorvel.PdfError:
                pass
        for index in range(len(doc)):
            try:
                page = doc[index]
            except quorvel.PdfError:
                continue
            for call in (page.extract_text, page.extract_markdown, page.layout):
                try:
                    call(reading_order=order)
                except quorvel.PdfError:
                    pass


for line in sys.stdin:
    path = line.rstrip("\n")
    print("START", path, flush=True)
    print("DONE", path, check(path), flush=True)
