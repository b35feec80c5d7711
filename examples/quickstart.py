"""Quick start: open a PDF, show its pages and walk its elements.

Grows into the main job (render, extract text) as the engine grows.
"""

import sys
from collections import Counter

import quorvel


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
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
