"""Every long call lets other Python threads run while it works: with forced
switches pushed out of reach, a waiting thread runs only when the call lets
the interpreter lock go."""
import threading
import time
import zlib

import pytest

import quorvel
from conftest import HANG_SECONDS, build_pdf, releases_the_lock

w = quorvel._quorvel.write


def text_pages(count, runs):
    """`count` pages of `runs` words each in Helvetica, a line per 40 words."""
    kids = b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(count))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>",
              b"<< /Type /Pages /Kids [%s] /Count %d /MediaBox [0 0 612 792] >>" % (kids, count),
              b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    line = b"(word ) Tj " * 40
    content = b"BT /F1 4 Tf 8 TL 20 780 Td " + b" T* ".join([line] * (runs // 40)) + b" ET"
    for i in range(count):
        bodies.append(b"<< /Type /Page /Parent 2 0 R /Contents %d 0 R /Resources << /Font << /F1 3 0 R >> >> >>"
                      % (5 + 2 * i))
        bodies.append(b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream")
    return build_pdf(bodies)


def strokes_and_image():
    """One page of many long strokes and a large photograph-like image."""
    side = 1500
    pixels = bytes((x * 7 + y * 13) & 0xFF for y in range(side) for x in range(0, side * 3, 1))[:side * side * 3]
    data = zlib.compress(pixels, 1)
    content = b"".join(b"0 0 m 612 %d l " % y for y in range(0, 792, 2)) + b"S q 300 0 0 300 100 100 cm /Im Do Q"
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
              b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
              b"/Resources << /XObject << /Im 5 0 R >> >> >>",
              b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
              b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8 "
              b"/Filter /FlateDecode /Length %d >>\nstream\n" % (side, side, len(data)) + data + b"\nendstream"]
    return build_pdf(bodies)


@pytest.fixture(scope="module")
def text_doc():
    return text_pages(40, 4000)


@pytest.fixture(scope="module")
def heavy_page():
    return text_pages(1, 60000)


@pytest.fixture(scope="module")
def drawn():
    return strokes_and_image()


@pytest.fixture(scope="module")
def composed():
    page = w.Page() | w.Paragraph("words " * 200, (50, 50, 545, 790), align="justify")
    pdf = w.Pdf()
    for _ in range(400):
        pdf = pdf | page
    return pdf


@pytest.fixture(scope="module")
def many_pages():
    """Pages of their own each: edits of the file take a while."""
    pdf = w.Pdf()
    for i in range(4000):
        pdf = pdf | (w.Page() | w.Text(f"P{i}", (72, 720)))
    return pdf.to_bytes()


def doc(data):
    return quorvel.Document(data=data)


def each(items, step):
    """A call that takes the next of `items` (made beforehand) and does `step` with it."""
    items = list(items)
    return lambda: step(items.pop())


def update(data):
    u = w.Update(doc(data))
    u.set_metadata(title="T")
    return u


def pushed(data):
    b = w.PartBuilder(2000)
    b.push(data)
    return b


N = 10  # the most calls one check makes: as many fresh objects for calls that change them

# name -> (fixture, a function of its value and a scratch path giving the call to watch). What
# the call needs is made beforehand, so that only the calls themselves run under watch; the
# renders name their fonts mode, since looking for the fonts package reads the disk.
CALLS = {
    "Page.render": ("drawn", lambda d, _: each([doc(d)[0] for _ in range(N)],
                                               lambda p: p.render(scale=3.0, fonts="all-embedded", format="ppm"))),
    "Page.render_reporting": ("drawn", lambda d, _: each(
        [doc(d)[0] for _ in range(N)], lambda p: p.render_reporting(scale=3.0, fonts="all-embedded", format="ppm"))),
    "Document.render_pages": ("drawn", lambda d, _: each(
        [doc(d) for _ in range(N)], lambda x: x.render_pages(scale=3.0, fonts="all-embedded", format="ppm"))),
    "Page.extract_images": ("drawn", lambda d, _: each([doc(d)[0] for _ in range(N)], lambda p: p.extract_images())),
    "Page.spans": ("heavy_page", lambda d, _: each([doc(d)[0] for _ in range(N)], lambda p: p.spans())),
    "SpanIter step": ("heavy_page", lambda d, _: each([doc(d).spans() for _ in range(N)], next)),
    "Page.extract_text": ("heavy_page", lambda d, _: each([doc(d)[0] for _ in range(N)], lambda p: p.extract_text())),
    "Page.extract_markdown": ("heavy_page", lambda d, _: each([doc(d)[0] for _ in range(N)],
                                                              lambda p: p.extract_markdown())),
    "Page.layout": ("heavy_page", lambda d, _: each([doc(d)[0] for _ in range(N)], lambda p: p.layout())),
    "Document.extract_text": ("text_doc", lambda d, _: each([doc(d) for _ in range(N)], lambda x: x.extract_text())),
    "Document.extract_markdown": ("text_doc", lambda d, _: each([doc(d) for _ in range(N)],
                                                                lambda x: x.extract_markdown())),
    "Document.layout": ("text_doc", lambda d, _: each([doc(d) for _ in range(N)], lambda x: x.layout())),
    "Pdf.to_bytes": ("composed", lambda pdf, _: pdf.to_bytes),
    "Pdf.save": ("composed", lambda pdf, path: lambda: pdf.save(path)),
    "merge": ("many_pages", lambda d, _: lambda: w.merge([d, d])),
    "split": ("many_pages", lambda d, _: lambda: w.split(d, 1000)),
    "rotate": ("many_pages", lambda d, _: lambda: w.rotate(d, 90)),
    "rewrite": ("many_pages", lambda d, _: lambda: w.rewrite(d)),
    "encrypt": ("many_pages", lambda d, _: lambda: w.encrypt(d, owner_password="o")),
    "decrypt": ("many_pages", lambda d, _: (lambda e: lambda: w.decrypt(e, password="o"))(
        w.encrypt(d, owner_password="o"))),
    "watermark": ("many_pages", lambda d, _: lambda: w.watermark(d, d)),
    "Update.save": ("many_pages", lambda d, path: each([update(d) for _ in range(N)], lambda u: u.save(path))),
    "Update.to_bytes": ("many_pages", lambda d, _: each([update(d) for _ in range(N)], lambda u: u.to_bytes())),
    "PartBuilder.next_part": ("many_pages", lambda d, _: each([pushed(d) for _ in range(N)], lambda b: b.next_part())),
    "md_to_pdf": (None, lambda _, __: lambda: quorvel.md_to_pdf("\n\n".join("words " * 100 for _ in range(300)))),
}


@pytest.mark.parametrize("name", sorted(CALLS))
def test_other_threads_run_during_the_call(request, tmp_path, name):
    fixture, make = CALLS[name]
    value = request.getfixturevalue(fixture) if fixture else None
    assert releases_the_lock(make(value, tmp_path / "out.pdf"), tries=N), f"{name} held the interpreter lock throughout"


def test_a_call_that_holds_the_lock_is_seen_to():
    # The check itself: work done under the lock lets no other thread in.
    data = bytes(range(256)) * 40000
    assert not releases_the_lock(lambda: sum(data))


def test_a_render_leaves_the_document_free():
    # A render works on a document of its own, so calls that wait for the
    # shared one (its length, a page, its version) do not wait for the render
    # while holding the interpreter lock, which would stop every thread. The
    # render is held at the module's gate while the calls run: a call that
    # waited for it would wait until the gate gave up and opened itself.
    import quorvel._quorvel as q

    doc = quorvel.Document(data=text_pages(1, 2000))
    page = doc[0]
    q._test_render_gate(True)
    thread = threading.Thread(target=page.render, kwargs={"format": "ppm"})
    try:
        thread.start()
        until = time.monotonic() + HANG_SECONDS
        while q._test_render_gate_state()[0] == 0 and thread.is_alive():
            assert time.monotonic() < until, "the render never reached the gate"
            time.sleep(0.001)
        reached = len(doc) == 1 and doc[0] is not None and doc.version
        held = q._test_render_gate_state()
    finally:
        q._test_render_gate(False)
        thread.join()
    assert reached
    assert held == (1, False), f"the calls waited for the render (renders at the gate, gave up): {held}"
