"""AsyncDocument and AsyncPage: the three ways to open, the members that
answer at once, get_object, and the argument checks made at the call."""
import asyncio

import pytest

import quorvel._quorvel as q
from conftest import build_pdf, pages_pdf
from range_server import RangeServer


def run(coro):
    return asyncio.run(coro)


def from_bytes(data):
    async def go():
        return await q.AsyncDocument.from_bytes(data)

    return run(go())


@pytest.fixture
def server(tmp_path):
    with RangeServer(tmp_path) as s:
        yield s


THREE_PAGES = pages_pdf([
    b"/MediaBox [0 0 595 842] /Rotate 90",
    b"/Rotate -90 /CropBox [10 10 300 400] /TrimBox [0 0 5000 5000]",
    b"/MediaBox [0 0 100 0] /Rotate 45 /ArtBox [20 20 10 10]",
])

PAGE_ATTRS = ["number", "width", "height", "rotation", "media_box", "crop_box", "bleed_box", "trim_box", "art_box"]


def page_attrs(page):
    return {a: getattr(page, a) for a in PAGE_ATTRS}


def opened_three_ways(tmp_path, server, data):
    (tmp_path / "doc.pdf").write_bytes(data)

    async def go():
        return [await q.AsyncDocument.open(tmp_path / "doc.pdf"), await q.AsyncDocument.from_bytes(data),
                await q.AsyncDocument.open_url(server.url("doc.pdf"))]

    return run(go())


def test_each_opening_gives_the_synchronous_attributes(tmp_path, server):
    sync = q.Document(data=THREE_PAGES)
    for doc in opened_three_ways(tmp_path, server, THREE_PAGES):
        assert type(doc) is q.AsyncDocument
        assert (doc.page_count, len(doc), doc.version) == (3, 3, "1.7")
        assert (doc.is_linearized(), doc.linearization()) == (False, None)
        for i in range(3):
            assert page_attrs(doc[i]) == page_attrs(sync[i])
            assert page_attrs(doc.page(i)) == page_attrs(doc[i])


def test_page_attributes_follow_rotation_and_box_defaults(tmp_path, server):
    doc = opened_three_ways(tmp_path, server, THREE_PAGES)[1]
    first = doc[0]
    assert (first.width, first.height, first.rotation) == (842.0, 595.0, 90)
    box = (0.0, 0.0, 595.0, 842.0)
    assert (first.media_box, first.crop_box, first.bleed_box, first.trim_box, first.art_box) == (box,) * 5
    second = doc[1]
    assert second.rotation == 270
    assert second.crop_box == (10.0, 10.0, 300.0, 400.0)
    # Clipped to the media box; the others fall back to the crop box.
    assert second.trim_box == (0.0, 0.0, 612.0, 792.0)
    assert (second.width, second.height) == (390.0, 290.0)
    third = doc[-1]
    assert third.number == 2 and third.rotation == 0
    assert third.media_box == (0.0, 0.0, 612.0, 792.0)
    assert third.art_box == (10.0, 10.0, 20.0, 20.0)
    # Distinct objects with equal contents; each keeps the document alive.
    assert doc[0] is not doc[0]
    del doc
    assert first.media_box == box


def test_subscripts_and_page_indexes():
    doc = from_bytes(THREE_PAGES)
    for key, number in [(0, 0), (2, 2), (-1, 2), (-3, 0), (True, 1)]:
        assert doc[key].number == number, key
    for key in [3, -4, "2", 2 ** 70, -(2 ** 70), None, 1.0]:
        with pytest.raises(IndexError) as info:
            doc[key]
        assert str(info.value) == f"page index {key} out of range (3 pages)"
    with pytest.raises(q.PdfError) as info:
        doc.page(3)
    assert str(info.value) == "parse: page index 3 out of bounds (3 pages)"
    with pytest.raises(OverflowError):
        doc.page(-1)
    with pytest.raises(TypeError, match="^argument 'index': "):
        doc.page("1")


def test_linearization_is_returned_even_when_its_length_is_wrong():
    body = [b"<< /Linearized 1 /L %06d /H [100 20] /O 3 /E 500 /N 1 /T 900 >>",
            b"<< /Type /Catalog /Pages 3 0 R >>", b"<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 3 0 R >>"]

    def made(length):
        bodies = list(body)
        bodies[0] = bodies[0] % length
        return build_pdf(bodies, trailer="/Root 2 0 R")

    size = len(made(10000))
    right, wrong = made(size), made(size + 1)
    assert len(right) == size
    for data, linearized in [(right, True), (wrong, False)]:
        doc = from_bytes(data)
        lin = doc.linearization()
        sync = q.Document(data=data).linearization()
        assert type(lin) is q.Linearization
        assert (lin.file_length, lin.hint_streams, lin.page_count) == (sync.file_length, sync.hint_streams, 1)
        assert doc.is_linearized() is linearized is q.Document(data=data).is_linearized()


def test_get_object_converts_without_following_references():
    data = build_pdf([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [] /Count 0 >>",
                      b"<< /Length 5 >>\nstream\nhello\nendstream", b"[1 2.5 (text) /Name null true 2 0 R]"])
    sync = {e.ref: e.value() for e in q.Document(data=data).elements(logical=False) if e.kind == "object"}

    async def go():
        doc = await q.AsyncDocument.from_bytes(data)
        got = {(n, 0): await doc.get_object(n) for n in range(1, 5)}
        assert await doc.get_object(4, 0) == await doc.get_object(num=4, gen=0)
        with pytest.raises(q.PdfError) as info:
            await doc.get_object(9)
        return got, str(info.value)

    got, missing = run(go())
    assert got == sync
    assert got[(3, 0)] == {"dict": {"Length": 5}, "length": 5}
    assert got[(4, 0)][-1] == {"ref": (2, 0)}
    assert missing.startswith("parse: ")


def test_failures_of_the_open_reach_the_future(tmp_path, server):
    async def failure(awaitable):
        with pytest.raises(q.PdfError) as info:
            await awaitable
        return str(info.value)

    async def go():
        return [await failure(q.AsyncDocument.open(tmp_path / "missing.pdf")),
                await failure(q.AsyncDocument.from_bytes(b"")),
                await failure(q.AsyncDocument.open_url(server.url("missing.pdf")))]

    missing, empty, not_found = run(go())
    assert missing.startswith("io: ") and "No such file" in missing
    assert empty.startswith("parse: ")
    assert not_found == f"http: 404: HEAD {server.url('missing.pdf')} failed"


# Each call with its TypeError, checked without a running loop: argument
# errors come first.
ARGUMENT_ERRORS = [
    (lambda: q.AsyncDocument.open(5), "path"),
    (lambda: q.AsyncDocument.open("x.pdf", password=None), "password"),
    (lambda: q.AsyncDocument.open("x.pdf", password=b"pw"), "password"),
    (lambda: q.AsyncDocument.from_bytes(b"", password=None), "password"),
    (lambda: q.AsyncDocument.open_url(b"http://x/", password=None), "url"),
    (lambda: q.AsyncDocument.open_url("http://x/", password=None), "password"),
    (lambda: q.AsyncDocument.open_url("http://x/", headers=[("a", "b")]), "headers"),
    (lambda: q.AsyncDocument.open_url("http://x/", headers={"a": 1}), "headers"),
    (lambda: q.AsyncDocument.open_url("http://x/", headers={1: "a"}), "headers"),
]


def test_argument_errors_are_raised_by_the_call_without_a_loop():
    for call, name in ARGUMENT_ERRORS:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value).startswith(f"argument '{name}': "), name
    # Conversions come before the header checks.
    with pytest.raises(TypeError, match="^argument 'password': "):
        q.AsyncDocument.open_url("http://x/", password=None, headers={"bad name": "v"})
    with pytest.raises(TypeError, match="^argument 'headers': "):
        q.AsyncDocument.open_url("http://x/", headers={"bad name": "v", "ok": None})
    with pytest.raises(ValueError, match="^invalid header name: "):
        q.AsyncDocument.open_url("http://x/", headers={"bad name": "v"})
    # from_bytes converts its password before its data.
    with pytest.raises(TypeError, match="^argument 'password': "):
        q.AsyncDocument.from_bytes("text", password=None)
    # from_bytes's data conversion raises its own error, unnamed.
    with pytest.raises(TypeError) as info:
        q.AsyncDocument.from_bytes("text")
    assert not str(info.value).startswith("argument")
    doc = from_bytes(THREE_PAGES)
    with pytest.raises(OverflowError):
        doc.get_object(-1)
    with pytest.raises(OverflowError):
        doc.get_object(1, 65536)
    with pytest.raises(OverflowError):
        doc.get_object(2 ** 32)
    with pytest.raises(TypeError, match="^argument 'num': "):
        doc.get_object("1")
    with pytest.raises(TypeError, match="^argument 'gen': "):
        doc.get_object(1, 0.0)
    # Valid arguments outside a loop: the loop lookup's RuntimeError.
    for call in [lambda: q.AsyncDocument.open("x.pdf"), lambda: q.AsyncDocument.from_bytes(b""),
                 lambda: q.AsyncDocument.open_url("http://127.0.0.1:9/"), lambda: doc.get_object(1)]:
        with pytest.raises(RuntimeError, match="no running event loop"):
            call()


def test_classes_cannot_be_called():
    for cls in [q.AsyncDocument, q.AsyncPage]:
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()


def test_password_opens_an_encrypted_file(tmp_path):
    qpdf = pytest.importorskip("pikepdf")
    plain = tmp_path / "plain.pdf"
    plain.write_bytes(THREE_PAGES)
    locked = tmp_path / "locked.pdf"
    with qpdf.open(plain) as pdf:
        pdf.save(locked, encryption=qpdf.Encryption(user="secret", owner="owner"))

    async def go():
        doc = await q.AsyncDocument.open(locked, password="secret")
        with pytest.raises(q.PdfError):
            await q.AsyncDocument.open(locked)
        return doc.page_count

    assert run(go()) == 3
