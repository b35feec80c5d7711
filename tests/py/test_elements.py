import pytest

import quorvel
from conftest import build_pdf


def stream(extra, data):
    return b"<< /Length %d %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


@pytest.fixture
def doc():
    return quorvel.Document(
        data=build_pdf(
            [
                b"<< /Type /Catalog /Pages 2 0 R >>",
                b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 5 0 R >> /XObject << /I 6 0 R >> >> "
                b"/Contents 4 0 R /Annots [7 0 R] >>",
                stream(b"", b"1 0 0 1 72 72 cm"),
                b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
                stream(b"/Subtype /Image /Width 4 /Height 2", b"\x00" * 8),
                b"<< /Subtype /Link >>",
            ]
        )
    )


def test_walk_kinds_and_values(doc):
    items = list(doc.elements(content_ops=True))
    kinds = [e.kind for e in items]
    assert kinds == ["header"] + ["object"] * 7 + ["xref", "trailer", "startxref", "eof", "page", "font", "image",
                                                   "annotation", "content_op"]
    header = items[0]
    assert header.value() == "1.7" and header.span == (0, 8) and header.ref is None and header.page is None
    page_obj = items[3]
    assert page_obj.ref == (3, 0)
    assert page_obj.value()["Parent"] == {"ref": (2, 0)}
    assert items[4].value() == {"dict": {"Length": 16}, "length": 16}
    assert items[8].value() == {"kind": "table", "entries": 8}
    assert items[10].value() == int(doc_bytes_startxref(items))
    assert items[11].value() is None
    page = items[12]
    assert (page.span, page.ref, page.page, page.value()) == (None, (3, 0), 0, None)
    assert items[13].value() == {"subtype": "Type1", "base_font": "Helvetica"}
    assert items[14].value() == {"width": 4, "height": 2}
    assert items[15].value() == {"subtype": "Link"}
    op = items[16]
    assert op.value() == "Concat(Matrix { a: 1.0, b: 0.0, c: 0.0, d: 1.0, e: 72.0, f: 72.0 })"
    assert op.span == (0, 16) and op.page == 0
    first, second = op.value(), items[13].value()
    assert items[13].value() == second and items[13].value() is not second
    assert isinstance(first, str)


def doc_bytes_startxref(items):
    # The xref element's span starts at the startxref offset.
    return items[8].span[0]


def test_options(doc):
    assert [e.kind for e in doc.elements(physical=False)] == ["page", "font", "image", "annotation"]
    assert [e.kind for e in doc.elements(logical=False)][-1] == "eof"
    assert list(doc.elements(physical=False, pages=[5])) == []
    with pytest.raises(TypeError):
        doc.elements(physical=1)
    for bad in ("0", 5, 1.5, {0: 0}):
        with pytest.raises(TypeError, match="^argument 'pages': expected a sequence of ints, not "):
            doc.elements(pages=bad)
    assert list(doc.elements(physical=False, pages=(0,)))[0].kind == "page"
    with pytest.raises(OverflowError):
        doc.elements(pages=[-1])


def test_errors_are_items(doc):
    bad = quorvel.Document(
        data=build_pdf(
            [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
             b"<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>", stream(b"", b"q " + b"[" * 129)]
        )
    )
    it = bad.elements(physical=False, content_ops=True)
    assert next(it).kind == "page"
    with pytest.raises(quorvel.PdfError, match=r"^parse: syntax error at byte \d+: operand nesting too deep$"):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


def test_iterator_outlives_document(doc):
    it = doc.elements(physical=False)
    del doc
    assert [e.kind for e in it] == ["page", "font", "image", "annotation"]


def test_walk_releases_the_interpreter_lock():
    """Another thread runs while a step is under way, shown by a handshake.

    With forced switches of the interpreter lock pushed out of reach, the
    other thread can only run while this one lets the lock go: inside a step.
    A walk that kept the lock would end with the event unset. Each page's
    step reads its many operations at once, long enough for the waiting
    thread to take the lock."""
    import sys
    import threading

    pages = 8
    content = b"1 2 m 3 4 l S\n" * 50_000
    kids = b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(pages))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, pages)]
    for i in range(pages):
        bodies += [b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (4 + 2 * i), stream(b"", content)]
    doc = quorvel.Document(data=build_pdf(bodies))
    go, ran = threading.Event(), threading.Event()

    def other():
        go.wait()
        ran.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    thread = threading.Thread(target=other)
    try:
        thread.start()
        it = doc.elements(physical=False, content_ops=True)
        go.set()
        steps = 0
        for element in it:
            steps += 1
            if ran.is_set():
                break
        seen = ran.is_set()
    finally:
        sys.setswitchinterval(interval)
        go.set()
        thread.join()
    assert seen, f"the other thread never ran during {steps} steps"


def test_threads_sharing_an_iterator_get_each_element_once():
    import threading

    pages = 6
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % (3 + 2 * i) for i in range(pages)), pages)]
    for i in range(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R >>" % (4 + 2 * i))
        objects.append(stream(b"", b"".join(b"%d %d m\n" % (i, k) for k in range(3000))))
    data = build_pdf(objects)
    expected = [(e.kind, e.page, e.span) for e in quorvel.Document(data=data).elements(content_ops=True)]
    it = quorvel.Document(data=data).elements(content_ops=True)
    seen = [[] for _ in range(4)]

    def drain(out):
        for e in it:
            out.append((e.kind, e.page, e.span))

    threads = [threading.Thread(target=drain, args=(out,)) for out in seen]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    got = [x for out in seen for x in out]
    assert sorted(got, key=repr) == sorted(expected, key=repr)
    position = {x: i for i, x in enumerate(expected)}
    for out in seen:  # each thread sees its share in stream order
        assert out == sorted(out, key=position.__getitem__)
    assert next(it, None) is None


def test_reused_element_objects_keep_their_own_contents(doc):
    # Elements dropped during a walk are recycled for later ones: those still
    # held must keep their kind, span and value.
    full = [(e.kind, e.page, e.span, e.value()) for e in doc.elements(content_ops=True)]
    kept = []
    for i, e in enumerate(doc.elements(content_ops=True)):
        if i % 2 == 0:
            kept.append(e)
    assert [(e.kind, e.page, e.span, e.value()) for e in kept] == full[::2]
    assert quorvel.Element.kind.__doc__.startswith('The element kind: "header", "object"')
    with pytest.raises(AttributeError):
        kept[0].kind = "page"
