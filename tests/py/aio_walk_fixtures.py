"""Shared by the asynchronous walk and whole-document tests: small
documents, the corpus files both classes open, and comparable keys of the
items the iterators give."""
import asyncio
import pathlib

import quorvel._quorvel as q

from conftest import SAMPLES, build_pdf

HERE = pathlib.Path(__file__).resolve().parent
SPAN_FIELDS = sorted(n for n in dir(q.Span) if not n.startswith("_"))


def span_key(s):
    return tuple(getattr(s, n) for n in SPAN_FIELDS)


def element_key(e):
    # Where a cross-reference section's data and the startxref number end is
    # read differently by the two walkers: their starts are compared.
    span = e.span[0] if e.kind in ("xref", "startxref") else e.span
    return (e.kind, span, e.ref, e.page, e.value())


def text_pages(texts, extra_pages=0, broken=(), tail=None, pad=0):
    """One page per entry of `texts` (a list of lines each, drawn in Helvetica),
    then `extra_pages` empty ones; a page index in `broken` gets a content
    stream whose filter does not exist; `tail`, when given, is one more object
    body at the end of the file; `pad` bytes of comment open every content."""
    count = len(texts) + extra_pages
    kids = b" ".join(b"%d 0 R" % (4 + i) for i in range(count))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [%s] /Count %d /Resources << /Font << /F1 3 0 R >> >> "
              b"/MediaBox [0 0 612 792] >>" % (kids, count),
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    contents = []
    for i in range(count):
        lines = texts[i] if i < len(texts) else []
        body = (b"%" + b"." * pad + b"\n" if pad else b"") + b"".join(b"BT /F1 12 Tf 72 %d Td (%s) Tj ET " % (700 - 30 * k, t.encode()) for k, t in enumerate(lines))
        contents.append(body)
    first_content = 4 + count
    for i in range(count):
        bodies.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (first_content + i))
    for i, body in enumerate(contents):
        extra = b" /Filter /NoSuchFilter" if i in broken else b""
        bodies.append(b"<< /Length %d%s >>\nstream\n" % (len(body), extra) + body + b"\nendstream")
    if tail is not None:
        bodies.append(tail)
    return build_pdf(bodies)


def open_bytes(data):
    """An AsyncDocument over `data`, opened outside any running loop."""
    async def opened():
        return await q.AsyncDocument.from_bytes(data)
    return asyncio.run(opened())


class Pairs(list):
    """(path relative to the root, bytes) pairs, with `left_out`: the files left
    out by reason."""

    def __init__(self):
        super().__init__()
        self.left_out = {}

    def leave_out(self, why, name):
        self.left_out.setdefault(why, []).append(name)


# The asynchronous open's refusal of a tree it reads no page of.
UNREAD_TREE = "parse: invalid or unrecoverable cross-reference data: no page of the page tree can be read"


def corpus_pairs(root=SAMPLES, same_pages=False):
    """(path relative to `root`, bytes) of every file under it that both Document
    and AsyncDocument open; with `same_pages`, only those whose declared page
    count is the number of pages the synchronous tree walk finds (the
    element walkers count pages those two ways) and whose table the
    synchronous reader did not repair. A file only the synchronous reader
    opens is left out as such only where it repaired the table."""
    out = Pairs()
    if not root.is_dir():
        return out
    try:
        import _quorvel_test_hooks as hooks
    except ImportError:
        return out
    for path in sorted(root.rglob("*.pdf")):
        data = path.read_bytes()
        name = str(path.relative_to(root))
        try:
            d = q.Document(data=data)
            declared = d.page_count
            d.render_pages(pages=[])
        except q.PdfError:
            out.leave_out("not opened synchronously", name)
            continue
        kind = hooks.table_kind(data, "")
        if same_pages and d.page_count != declared:
            out.leave_out("/Count differs from the pages", name)
            continue
        if same_pages and kind != "stored":
            out.leave_out(f"table {kind} synchronously", name)
            continue
        try:
            adoc = open_bytes(data)
        except q.PdfError as e:
            # A tree the asynchronous open reads no page of refuses the file.
            if str(e) == UNREAD_TREE:
                out.leave_out("no page of the tree read asynchronously", name)
                continue
            out.leave_out("not opened asynchronously, " + ("table as stored" if kind == "stored"
                                                            else f"table {kind} synchronously"), name)
            continue
        out.append((name, data))
    return out


async def collect(it):
    """Every item of an asynchronous walk, an error outcome as ("error", message)."""
    out = []
    while True:
        try:
            out.append(await it.__anext__())
        except StopAsyncIteration:
            return out
        except q.PdfError as e:
            out.append(("error", str(e)))


def sync_collect(it):
    out = []
    while True:
        try:
            out.append(next(it))
        except StopIteration:
            return out
        except q.PdfError as e:
            out.append(("error", str(e)))
