"""AsyncPage's drawing and text coroutines against their Page twins: the same
result, as plain values, for every page of every corpus file and of the
fixtures below, read from bytes and over loopback HTTP; arguments checked by
the call itself, before any event loop is looked for; reads that fail
mid-call give the lenient defaults, not errors."""

import asyncio
import pathlib
import re

import pytest

import quorvel
from conftest import CORPUS, build_pdf
from layout_fixtures import report_page, text_pdf
from plain_records import plain
from range_server import RangeServer

hooks = pytest.importorskip("_quorvel_test_hooks")

PASSWORDS = ["", "openpassword", "user", "owner", "test"]

# member, keyword arguments: each row runs on every page of every input.
MEMBERS = [
    ("render", {"scale": 0.5}),
    ("render_reporting", {"scale": 0.5}),
    ("thumbnail", {}),
    ("thumbnail_image", {}),
    ("extract_images", {}),
    ("images", {}),
    ("extract_text", {}),
    ("extract_text", {"reading_order": "structure-tree"}),
    ("extract_markdown", {}),
    ("extract_markdown", {"reading_order": "geometric", "invisible_text": True}),
    ("layout", {}),
    ("layout", {"reading_order": "structure-tree", "paragraph_gap": 2.5}),
    ("spans", {}),
    ("spans", {"reading_order": "structure-tree"}),
    ("content_items", {}),
]


def row_id(row):
    member, kwargs = row
    return member + "".join(f"-{k}={v}" for k, v in kwargs.items())


def image_stream(w, h, samples, entries=b"/ColorSpace /DeviceGray /BitsPerComponent 8"):
    return (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d %s /Length %d >>\nstream\n"
            % (w, h, entries, len(samples)) + samples + b"\nendstream")


def stream(data, entries=b""):
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


def drawing_pdf():
    """Page 1: an image drawn twice, a stencil mask, an inline image, an image and
    text in optional content the default configuration turns off, text outside
    the page box, two rulings, an image at the bottom of 17 nested forms, and a
    thumbnail. Page 2: a thumbnail that will not decode and content that is
    not in the file."""
    content = (b"q 50 0 0 50 10 10 cm /Im1 Do Q\n"
               b"q 30 0 0 30 100 100 cm /Im1 Do Q\n"
               b"q 0 0 1 rg 40 0 0 5 10 150 cm /Mask Do Q\n"
               b"q 20 0 0 20 150 20 cm BI /W 2 /H 1 /CS /G /BPC 8 ID \x10\xf0 EI Q\n"
               b"/OC /oc1 BDC q 20 0 0 20 150 150 cm /Im1 Do Q\n"
               b"BT /F1 12 Tf 10 185 Td (Hidden text) Tj ET 1 0 0 rg 0 0 50 50 re f EMC\n"
               b"BT /F1 12 Tf 20 120 Td (Visible text) Tj ET\n"
               b"BT /F1 12 Tf 300 120 Td (Outside the box) Tj ET\n"
               b"q 1 0 0 1 0 0 cm /F0 Do Q\n"
               b"0 0 0 RG 1 w 10 60 m 190 60 l S 10 80 m 190 80 l S\n")
    first_form = 12
    forms = []
    for i in range(17):
        if i < 16:
            forms.append(stream(b"/N Do", b"/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
                                b"/Resources << /XObject << /N %d 0 R >> >>" % (first_form + i + 1)))
        else:
            forms.append(stream(b"q 10 0 0 10 5 5 cm /Im Do Q", b"/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
                                b"/Resources << /XObject << /Im 6 0 R >> >>"))
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 9 0 R /Thumb 10 0 R "
        b"/Resources << /XObject << /Im1 6 0 R /Mask 7 0 R /F0 %d 0 R >> /Properties << /oc1 5 0 R >> "
        b"/Font << /F1 8 0 R >> >> >>" % first_form,
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 99 0 R /Thumb 11 0 R >>",
        b"<< /Type /OCG /Name (Hidden) >>",
        image_stream(2, 2, b"\x00\x40\x80\xff"),
        image_stream(8, 1, b"\xaa", b"/ImageMask true"),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream(content),
        stream(b"\x00\x40\x80\xff", b"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"),
        stream(b"junk!", b"/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"),
        *forms,
    ]
    return build_pdf(bodies)


def tagged_pdf():
    """Three marked-content sequences, of which the parent tree lists MCIDs 0 and
    2; a link annotation with /StructParent listed twice in /Annots, one without,
    and a direct annotation dictionary."""
    content = (b"/P <</MCID 0>> BDC BT /F1 12 Tf 10 150 Td (First) Tj ET EMC\n"
               b"/P <</MCID 1>> BDC BT /F1 12 Tf 10 130 Td (Second) Tj ET EMC\n"
               b"/P <</MCID 2>> BDC BT /F1 12 Tf 10 110 Td (Third) Tj ET EMC\n")
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 4 0 R /MarkInfo << /Marked true >> >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /StructParents 0 /Contents 10 0 R "
        b"/Resources << /Font << /F1 9 0 R >> >> "
        b"/Annots [11 0 R 11 0 R 12 0 R << /Type /Annot /Subtype /Text /Rect [0 0 5 5] /StructParent 3 >>] >>",
        b"<< /Type /StructTreeRoot /K 5 0 R /ParentTree 8 0 R /ParentTreeNextKey 2 /RoleMap << /Para /P >> >>",
        b"<< /Type /StructElem /S /Document /P 4 0 R /K [7 0 R 13 0 R 6 0 R] >>",
        b"<< /Type /StructElem /S /Para /P 5 0 R /Pg 3 0 R /K 0 /Alt (first) >>",
        b"<< /Type /StructElem /S /P /P 5 0 R /Pg 3 0 R /K 2 /Lang (de) >>",
        b"<< /Nums [0 [6 0 R null 7 0 R] 1 13 0 R] >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        stream(content),
        b"<< /Type /Annot /Subtype /Link /Rect [10 10 50 50] /StructParent 1 >>",
        b"<< /Type /Annot /Subtype /Text /Rect [60 10 70 20] >>",
        b"<< /Type /StructElem /S /Link /P 5 0 R /Pg 3 0 R /K << /Type /OBJR /Obj 11 0 R >> >>",
    ]
    return build_pdf(bodies)


def report_pdf():
    """Headings, lists and running heads over three pages, and a page whose
    content does not inflate."""
    return text_pdf([report_page(i) for i in range(3)] + [b"not deflate data"])


FIXTURES = {"drawing.pdf": drawing_pdf, "tagged.pdf": tagged_pdf, "report.pdf": report_pdf}


def outcome(call):
    try:
        return "value", plain(call())
    except quorvel.PdfError as e:
        return "PdfError", str(e)


async def async_outcome(future):
    try:
        return "value", plain(await future)
    except quorvel.PdfError as e:
        return "PdfError", str(e)


class Input:
    def __init__(self, name, data, password, url, over_http):
        self.name, self.data, self.password, self.url, self.over_http = name, data, password, url, over_http
        # Document rebuilds a damaged cross-reference table by scanning, the
        # asynchronous open never does: such files are two different documents.
        self.same_table = hooks.same_table(data, password)


def sync_password(data):
    for pw in PASSWORDS:
        try:
            quorvel.Document(data=data, password=pw)
            return pw
        except quorvel.PdfError:
            continue
    return None


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """Every corpus file and fixture the synchronous Document opens, each with
    the password that opens it and its loopback URL."""
    made = tmp_path_factory.mktemp("aio-page-fixtures")
    for name, build in FIXTURES.items():
        (made / name).write_bytes(build())
    servers = [RangeServer(made)]
    found = [(made, p) for p in sorted(made.glob("*.pdf"))]
    if CORPUS.is_dir():
        servers.append(RangeServer(CORPUS))
        found += [(CORPUS, p) for p in sorted(CORPUS.rglob("*.pdf"))]
    out = []
    for n, (root, path) in enumerate(found):
        data = path.read_bytes()
        pw = sync_password(data)
        if pw is None:
            continue
        name = str(path.relative_to(root))
        server = servers[0] if root == made else servers[1]
        # Over HTTP only the byte source differs: the fixtures, the sample files
        # and every fourth other file keep the run short.
        over_http = root == made or name.startswith("sample-files/") or n % 4 == 0
        out.append(Input(name, data, pw, server.url(name), over_http))
    yield out
    for s in servers:
        s.close()


async def open_async(item, source):
    if source == "bytes":
        return await quorvel.AsyncDocument.from_bytes(item.data, password=item.password)
    return await quorvel.AsyncDocument.open_url(item.url, password=item.password)


@pytest.mark.parametrize("source", ["bytes", "http"])
@pytest.mark.parametrize("row", MEMBERS, ids=row_id)
def test_each_member_equals_its_page_twin(inputs, row, source):
    member, kwargs = row
    mismatches, unopened, compared = [], [], 0

    async def run():
        nonlocal compared
        for item in inputs:
            if not item.same_table or (source == "http" and not item.over_http):
                continue
            try:
                doc = await open_async(item, source)
            except quorvel.PdfError:
                # The asynchronous open never rebuilds damaged cross-reference data.
                unopened.append(item.name)
                continue
            twin = quorvel.Document(data=item.data, password=item.password)
            if len(doc) != len(twin):
                # A damaged page tree the two opens read differently: not the members' concern.
                unopened.append(item.name)
                continue
            want = [outcome(lambda i=i: getattr(twin[i], member)(**kwargs)) for i in range(len(twin))]
            got = await asyncio.gather(*(async_outcome(getattr(doc.page(i), member)(**kwargs))
                                         for i in range(len(doc))))
            for i, (w, g) in enumerate(zip(want, got)):
                compared += 1
                if w != g:
                    mismatches.append(f"{item.name} page {i}: {str(w)[:200]} != {str(g)[:200]}")

    asyncio.run(run())
    assert not mismatches, "\n".join(mismatches[:20])
    # Most files open both ways: a broken open must not pass as "nothing to compare".
    assert compared > 0 and len(unopened) < len(inputs) / 8, unopened


async def from_bytes(data):
    return await quorvel.AsyncDocument.from_bytes(data)


def fixture_page(index=0, name="drawing.pdf"):
    """An AsyncPage made inside a loop that has ended, and its twin."""
    data = FIXTURES[name]()
    return asyncio.run(from_bytes(data)).page(index), quorvel.Document(data=data)[index]


# member, positional arguments, keyword arguments: each raises at the call,
# as the twin does.
BAD_ARGUMENTS = [
    ("render", (), {"scale": 0}),
    ("render", (), {"scale": -1}),
    ("render", (), {"scale": float("inf")}),
    ("render_reporting", (), {"scale": float("nan")}),
    ("render", (), {"scale": 1e-50}),  # zero once narrowed to 32 bits
    ("render", (), {"scale": "1"}),
    ("render", (), {"fonts": "some"}),
    ("render", (), {"compression": "x", "format": "y", "quality": 0}),
    ("render", (), {"quality": 0}),
    ("render", (), {"quality": 1.5}),
    ("render_reporting", (), {"format": "tiff"}),
    ("render", (), {"font_dir": pathlib.Path("/")}),
    ("thumbnail_image", (), {"compression": "maximum"}),
    ("extract_images", ("maximum",), {}),
    ("extract_images", (1,), {}),
    ("extract_text", (), {"reading_order": "Content"}),
    ("spans", (), {"reading_order": "xy"}),
    ("spans", (), {"reading_order": 1}),
    ("extract_markdown", (), {"invisible_text": 1}),
    ("layout", (), {"foo": 1}),
    ("layout", (), {"reading_order": "bad", "foo": 1}),
    ("layout", (), {"paragraph_pitch": "mean"}),
    ("thumbnail", (1,), {}),
    ("images", (1,), {}),
    ("content_items", (1,), {}),
]


@pytest.mark.parametrize("member,args,kwargs", BAD_ARGUMENTS)
def test_bad_arguments_raise_at_the_call_as_the_twin_does(member, args, kwargs):
    page, twin = fixture_page()
    with pytest.raises(Exception) as want:
        getattr(twin, member)(*args, **kwargs)
    # No event loop runs here: the arguments are checked before one is looked for.
    with pytest.raises(want.type) as got:
        getattr(page, member)(*args, **kwargs)
    if member not in ("thumbnail", "images", "content_items"):
        assert str(got.value) == str(want.value)


# None where a value is required: the TypeError names the parameter.
NONE_ARGUMENTS = [
    ("render", "scale"), ("render", "compression"), ("render_reporting", "format"), ("render", "quality"),
    ("thumbnail_image", "compression"), ("extract_images", "compression"), ("extract_text", "reading_order"),
    ("extract_markdown", "invisible_text"), ("layout", "reading_order"), ("spans", "reading_order"),
]


@pytest.mark.parametrize("member,name", NONE_ARGUMENTS)
def test_none_for_a_required_value_names_the_argument(member, name):
    page, _ = fixture_page()
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        getattr(page, member)(**{name: None})


@pytest.mark.parametrize("member,kwargs", [("render", {"format": "JPG", "quality": 50}), ("spans", {}),
                                           ("thumbnail", {}), ("content_items", {})])
def test_good_arguments_without_a_running_loop_raise_runtime_error(member, kwargs):
    page, _ = fixture_page()
    with pytest.raises(RuntimeError, match="no running event loop"):
        getattr(page, member)(**kwargs)


def test_drawing_fixture_shows_what_the_members_promise():
    async def run():
        doc = await quorvel.AsyncDocument.from_bytes(drawing_pdf())
        page, broken = doc.page(0), doc.page(1)
        images = await page.extract_images()
        placed = await page.images()
        png, warnings = await page.render_reporting(scale=0.5)
        return (images, placed, png, warnings, await page.render(scale=0.5), await page.thumbnail(),
                await broken.thumbnail(), await broken.thumbnail_image(), await broken.extract_text(),
                await broken.images(), await page.extract_text(), await page.spans())

    images, placed, png, _, same, thumb, bad_thumb, bad_image, no_text, no_images, text, spans = \
        asyncio.run(run())
    # Drawn twice, stencil and the 17-deep form left out, the hidden one kept.
    assert [(i.width, i.height) for i in images] == [(2, 2), (2, 2), (2, 1), (2, 2)]
    assert images[0].data == images[1].data
    # Placements include the stencil, leave out the hidden image.
    assert [p.stencil for p in placed].count(True) == 1
    boxes = [p.bbox for p in placed if (p.width, p.height) == (2, 2)]
    assert (10.0, 10.0, 60.0, 60.0) in boxes and (100.0, 100.0, 130.0, 130.0) in boxes
    assert (150.0, 150.0, 170.0, 170.0) not in boxes
    assert png == same
    assert (thumb.width, thumb.height) == (2, 2)
    assert bad_thumb is not None and bad_image is None
    assert no_text == "" and no_images == []
    assert "Visible text" in text and "Hidden" not in text and "Outside" not in text
    assert any("Outside" in s.text for s in spans)


def padded_pdf():
    """Content stream and image far from both ends of the file, so that opening
    it leaves them unread."""
    pad = stream(b"\0" * 400_000)
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R "
        b"/Resources << /XObject << /Im1 7 0 R >> /Font << /F1 8 0 R >> >> >>",
        pad,
        pad,
        stream(b"BT /F1 12 Tf 20 120 Td (Far away) Tj ET q 50 0 0 50 10 10 cm /Im1 Do Q"),
        image_stream(2, 2, b"\x00\x40\x80\xff"),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        pad,
        pad,
    ]
    return build_pdf(bodies)


def test_reads_failing_mid_call_give_the_lenient_defaults(tmp_path):
    (tmp_path / "padded.pdf").write_bytes(padded_pdf())
    with RangeServer(tmp_path) as server:
        async def run():
            doc = await quorvel.AsyncDocument.open_url(server.url("padded.pdf"))
            page = doc.page(0)
            server.plan([{"status": 404}])
            return await asyncio.gather(page.extract_text(), page.extract_markdown(), page.layout(), page.spans(),
                                        page.images(), page.extract_images(), page.content_items(),
                                        page.thumbnail(), page.render_reporting(scale=0.5))

        text, md, blocks, spans, placed, images, items, thumb, (png, warnings) = asyncio.run(run())
        assert (text, md, blocks, spans, placed, images, items, thumb) == ("", "", [], [], [], [], [], None)
        # Unreadable content reads as none: the page comes out blank, as one whose content is missing.
        assert png == quorvel.Document(data=drawing_pdf())[1].render(scale=0.5) and warnings == []
        server.plan([])
        assert "Far away" in asyncio.run(reread(server.url("padded.pdf")))


async def reread(url):
    doc = await quorvel.AsyncDocument.open_url(url)
    return await doc.page(0).extract_text()


def test_calls_on_one_page_at_once_share_nothing_and_agree():
    data = drawing_pdf()
    twin = quorvel.Document(data=data)[0]

    async def run():
        doc = await quorvel.AsyncDocument.from_bytes(data)
        page = doc.page(0)
        calls = [page.render(scale=0.5) for _ in range(8)] + [page.extract_text() for _ in range(8)]
        return await asyncio.gather(*calls)

    results = asyncio.run(run())
    assert results[:8] == [twin.render(scale=0.5)] * 8
    assert results[8:] == [twin.extract_text()] * 8
