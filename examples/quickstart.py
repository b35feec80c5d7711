"""Quick start: open a PDF, show its pages, walk its elements and render page 1;
read it again asynchronously; compose a page and typeset a short Markdown text.

Grows into the main job (render, extract text) as the engine grows.
"""

import asyncio
import os
import pathlib
import struct
import sys
import zlib
from collections import Counter

import quorvel
from quorvel._quorvel import write


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: quickstart.py FILE.pdf", file=sys.stderr)
        return 2
    print(f"quorvel {quorvel.__version__}")
    try:
        doc = quorvel.Document(sys.argv[1])
    except quorvel.PdfError as err:
        print(f"cannot open {sys.argv[1]}: {err}", file=sys.stderr)
        return 1
    print(f"PDF {doc.version}, {len(doc)} page(s), linearized: {doc.is_linearized()}")
    for page in doc:
        print(f"  page {page.number}: {page.width:g} x {page.height:g} pt, rotation {page.rotation}")
    kinds = Counter()
    for element in doc.elements(content_ops=True):
        kinds[element.kind] += 1
        if element.kind == "content_op" and kinds["content_op"] <= 5:
            print(f"  op {element.span}: {element.value()}")
    print("elements:", ", ".join(f"{n} {k}" for k, n in kinds.items()))
    for span in doc[0].spans()[:5] if len(doc) else []:
        print(f"  span {span.text!r}: {span.font_name} {span.size:g} pt at ({span.x:g}, {span.y:g})")
    print("markdown:")
    for line in doc.extract_markdown().splitlines():
        print(f"  {line}")
    if len(doc) > 0:
        png, warnings = doc[0].render_reporting(scale=2.0)
        out = pathlib.Path(sys.argv[1]).with_name(pathlib.Path(sys.argv[1]).stem + "-page1.png")
        out.write_bytes(png)
        print(f"rendered page 1 at 144 dpi to {out} ({len(png)} bytes)")
        for line in warnings:
            print(f"  render: {line}")
    asyncio.run(read_async(sys.argv[1]))
    out_dir = os.path.dirname(os.path.abspath(sys.argv[1]))
    compose(os.path.join(out_dir, "composed.pdf"))
    typeset(os.path.join(out_dir, "markdown.pdf"))
    return 0


async def read_async(path: str) -> None:
    """The same file through the asyncio API: the reads run on worker threads."""
    doc = await quorvel.AsyncDocument.open(path)
    print(f"async: {doc.page_count} page(s)")
    if doc.page_count:
        page = doc.page(0)
        text, png = await asyncio.gather(page.extract_text(), page.render(scale=0.5))
        first = text.strip().splitlines()[0] if text.strip() else ""
        print(f"  page 1 text starts {first!r}; rendered at 36 dpi ({len(png)} bytes)")


def gradient_png(width=64, height=32) -> bytes:
    """A small RGB PNG made here, without an imaging library."""
    rows = b"".join(b"\0" + bytes(v for x in range(width) for v in (x * 4, y * 8, 128)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def compose(path: str) -> None:
    """Composes a one-page PDF, saves it and opens it again."""
    page = (write.Page("a4")
            | write.Text("Composed with quorvel", (72, 770), font=write.Standard14.HELVETICA_BOLD, size=20)
            | write.Paragraph("This page was written by the write submodule: a title, this justified "
                              "paragraph in Times, a PNG made by the script and a bookmark pointing here.",
                              (72, 640, 523, 750), font=write.Standard14.TIMES_ROMAN, size=12, align="justify")
            | write.Image(gradient_png(), (72, 500), width=200))
    pdf = write.Pdf() | page | write.Metadata(title="quorvel quick start") | write.Outline(write.Bookmark("Start", 0))
    pdf.save(path)
    doc = quorvel.Document(path)
    print(f"composed {path}: {len(doc)} page(s), {doc[0].width:g} x {doc[0].height:g} pt")


MARKDOWN = """# Typeset from Markdown

quorvel lays **CommonMark** with *tables*, ~~strike-through~~ and task lists
out on pages in the standard fonts; see [the README](https://example.org/).

## A list

- headings, paragraphs and `inline code`
- [x] tables
- [ ] embedded fonts

## A table

| Block | Element | Size |
|:------|:-------:|-----:|
| heading | h1 | 22 pt |
| paragraph | p | 11 pt |

## Code

```
import quorvel
pdf = quorvel.md_to_pdf("# Hello")
```
"""


def typeset(path: str) -> None:
    """Typesets a short Markdown text with the built-in theme."""
    with open(path, "wb") as f:
        f.write(quorvel.md_to_pdf(MARKDOWN))
    print(f"typeset {path}: {len(quorvel.Document(path))} page(s) from Markdown")


if __name__ == "__main__":
    raise SystemExit(main())
