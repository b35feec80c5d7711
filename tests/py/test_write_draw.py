"""Draw objects and the write.Canvas shim."""
import io
import threading

import pytest

import quorvel
from quorvel._quorvel import write as w

pikepdf = pytest.importorskip("pikepdf")


def ops_of(data):
    with pikepdf.open(io.BytesIO(data)) as pdf:
        return [(str(op.operator), [float(x) if not isinstance(x, (pikepdf.Name, pikepdf.String)) else str(x)
                                    for x in op.operands]) for op in pikepdf.parse_content_stream(pdf.pages[0])]


class Painter:
    def __init__(self, fn):
        self.fn = fn

    def draw(self, canvas):
        return self.fn(canvas)


def compose(*items):
    page = w.Page()
    for i in items:
        page = page | i
    return w.Pdf() | page


def test_shim_methods_in_order():
    def paint(c):
        c.text("hi", (72, 720))
        c.line(1, 2, 3, 4, width=2)
        c.rect(0, 0, 10, 5)
        c.move_to(1, 1)
        c.line_to(2, 2)
        c.curve_to(1, 2, 3, 4, 5, 6)
        c.close()
        c.stroke()
        c.fill()
        c.set_fill((2, -1, 0.5))
        c.set_stroke((0, 1, 0))
        c.set_line_width(0.25)
        return 42
    ops = ops_of(compose(Painter(paint)).to_bytes())
    assert [o for o, _ in ops] == ["BT", "Tf", "Td", "Tj", "ET", "w", "m", "l", "S", "re", "m", "l", "c", "h", "S",
                                   "f", "rg", "RG", "w"]
    assert ops[1] == ("Tf", ["/F1", 12.0]) and ops[2] == ("Td", [72.0, 720.0])
    assert ops[16] == ("rg", [2.0, -1.0, 0.5]) and ops[5] == ("w", [2.0])


def test_draws_run_in_order_and_colour_stays():
    seen = []
    first = Painter(lambda c: (seen.append(1), c.set_fill((1, 0, 0))))
    second = Painter(lambda c: (seen.append(2), c.text("red", (1, 1))))
    ops = ops_of(compose(w.Paragraph("x", (0, 0, 100, 100)), first, second).to_bytes())
    assert seen == [1, 2]
    names = [o for o, _ in ops]
    assert names.index("rg") < names.index("Tj", names.index("rg"))


def test_exceptions_come_back_unchanged():
    err = ValueError("boom")

    def bad(c):
        raise err
    pdf = compose(Painter(bad))
    with pytest.raises(ValueError) as e:
        pdf.to_bytes()
    assert e.value is err
    with pytest.raises(KeyboardInterrupt):
        compose(Painter(lambda c: (_ for _ in ()).throw(KeyboardInterrupt()))).to_bytes()
    # An exception left by an earlier call is never reported for a later one.
    with pytest.raises(quorvel.PdfError) as e2:
        (w.Pdf() | (w.Page() | w.Link((0, 0, 1, 1), page=5))).to_bytes()
    assert "out of range" in str(e2.value)


def test_stale_shim_and_threads():
    kept = []
    compose(Painter(kept.append)).to_bytes()
    with pytest.raises(quorvel.PdfError) as e:
        kept[0].fill()
    assert str(e.value) == "canvas is no longer usable outside draw()"
    with pytest.raises(quorvel.PdfError):
        compose(Painter(lambda c: kept[0].rect(0, 0, 1, 1))).to_bytes()
    errors = []

    def elsewhere(c):
        def draw():
            try:
                c.rect(0, 0, 1, 1)
            except Exception as e:  # noqa: BLE001  (any failure there is the test's)
                errors.append(e)
        t = threading.Thread(target=draw)
        t.start()
        t.join()
    compose(Painter(elsewhere)).to_bytes()
    # Nested output inside a draw works on its own document.
    inner = []
    compose(Painter(lambda c: inner.append(compose(w.Text("in", (1, 1))).to_bytes()))).to_bytes()
    assert inner[0].startswith(b"%PDF")
    assert not errors


def test_draw_lookup_and_removal():
    class Raises:
        @property
        def draw(self):
            raise RuntimeError("no")
    with pytest.raises(TypeError) as e:
        w.Page() | Raises()
    assert str(e.value) == "Page cannot compose with Raises"

    class NotCallable:
        draw = 5
    with pytest.raises(TypeError):
        w.Page() | NotCallable()

    class Later:
        def draw(self, c):
            pass
    o = Later()
    pdf = compose(o)
    o.draw = None
    with pytest.raises(quorvel.PdfError) as e:
        pdf.to_bytes()
    assert str(e.value) == "unsupported page content: Later"


def test_canvas_argument_errors():
    def paint(c):
        with pytest.raises(TypeError):
            c.text("x", (1, 1), font=None)
        with pytest.raises(ValueError):
            c.set_fill((1, 2))
        with pytest.raises(quorvel.PdfError) as e:
            c.text("\u03b1", (1, 1))
        assert str(e.value) == "character '\u03b1' is not encodable in Helvetica"
    compose(Painter(paint)).to_bytes()
    with pytest.raises(TypeError):
        w.Canvas()


def test_cycles_through_a_page_are_collected():
    import gc

    freed = []

    class Holder:
        def draw(self, c):
            pass

        def __del__(self):
            freed.append(1)
    h = Holder()
    page = w.Page() | h
    h.page = page
    pdf = w.Pdf() | page
    h.pdf = pdf
    del h, page, pdf
    gc.collect()
    assert freed == [1]
