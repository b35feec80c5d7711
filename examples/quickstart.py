"""Quick start: the main tasks of quorvel on one PDF.

Opens the file and lists its pages, prints a few styled spans, the whole
document as Markdown and page 1's layout blocks, renders page 1 to PNG and
every page at once, reads the file again through the asyncio API, then writes
three files beside it: a composed page, the input merged with that page, and
a short Markdown text typeset as PDF. Pages are numbered from 1 in what it
prints; the API's page indexes start at 0.
"""

import asyncio
import pathlib
import sys

import quorvel
from quorvel import write


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: quickstart.py FILE.pdf", file=sys.stderr)
        return 2
    path = pathlib.Path(sys.argv[1])
    print(f"quorvel {quorvel.__version__}")
    try:
        doc = quorvel.Document(path)
    except quorvel.PdfError as err:
        print(f"cannot open {path}: {err}", file=sys.stderr)
        return 1
    print(f"{path.name}: PDF {doc.version}, {len(doc)} page(s)")
    for page in doc:
        print(f"  page {page.number + 1}: {page.width:g} x {page.height:g} pt, rotation {page.rotation}")
    if len(doc) == 0:
        return 0

    print("first spans of page 1:")
    for span in doc[0].spans()[:3]:
        print(f"  {span.text!r}: {span.font_name} {span.size:g} pt, bold {span.bold}, at ({span.x:g}, {span.y:g})")

    print("Markdown of the whole document:")
    for line in doc.extract_markdown().splitlines():
        print(f"  {line}")

    print("layout of page 1:")
    for block in doc.layout(pages=[0])[0]:
        print(f"  {block.kind} at y {block.bbox[1]:.0f}: {block.text[:50]!r}")

    png, warnings = doc[0].render_reporting(scale=2.0)
    out = path.with_name(path.stem + "-page1.png")
    out.write_bytes(png)
    print(f"rendered page 1 at 144 dpi to {out} ({len(png)} bytes)")
    for line in warnings:
        print(f"  render: {line}")
    images = doc.render_pages(scale=1.0, format="ppm")
    print(f"rendered all {len(images)} page(s) at 72 dpi on every processor")

    asyncio.run(read_async(path))

    composed = compose(path.with_name("composed.pdf"))
    merged = path.with_name("merged.pdf")
    merged.write_bytes(write.merge([path.read_bytes(), composed.read_bytes()]))
    print(f"merged {path.name} and {composed.name} into {merged.name}: {len(quorvel.Document(merged))} page(s)")
    typeset(path.with_name("markdown.pdf"))
    return 0


async def read_async(path: pathlib.Path) -> None:
    """The same file through the asyncio API: the reads run on worker threads."""
    doc = await quorvel.AsyncDocument.open(str(path))
    page = doc.page(0)
    text, png = await asyncio.gather(page.extract_text(), page.render(scale=0.5))
    first = text.strip().splitlines()[0] if text.strip() else ""
    print(f"async: {doc.page_count} page(s); page 1 begins {first!r}, rendered at 36 dpi ({len(png)} bytes)")


def compose(path: pathlib.Path) -> pathlib.Path:
    """Composes a one-page PDF with a title, a paragraph and a bookmark, and saves it."""
    page = (write.Page("a4")
            | write.Text("Composed with quorvel", (72, 770), font=write.Standard14.HELVETICA_BOLD, size=20)
            | write.Paragraph("This page was written by the write submodule: a title, this justified "
                              "paragraph in Times and a bookmark pointing here.",
                              (72, 640, 523, 750), font=write.Standard14.TIMES_ROMAN, size=12, align="justify"))
    pdf = write.Pdf() | page | write.Metadata(title="quorvel quick start") | write.Outline(write.Bookmark("Start", 0))
    pdf.save(str(path))
    print(f"composed {path.name}: {len(quorvel.Document(path))} page(s)")
    return path


MARKDOWN = """# Typeset from Markdown

quorvel lays **CommonMark** with *tables* and task lists out on pages.

- [x] headings, paragraphs and lists
- [x] tables

| Block | Size |
|:------|-----:|
| heading | 22 pt |
| paragraph | 11 pt |
"""


def typeset(path: pathlib.Path) -> None:
    """Typesets a short Markdown text with a theme over the built-in one."""
    path.write_bytes(quorvel.md_to_pdf(MARKDOWN, theme="h1 { color: #1a5276 }"))
    print(f"typeset {path.name}: {len(quorvel.Document(path))} page(s) from Markdown")


if __name__ == "__main__":
    raise SystemExit(main())
