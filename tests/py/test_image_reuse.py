"""An image or mask object placed several times is decoded once per render
and once per extraction, and reuse never changes a result: placements of one
object under other colour spaces, /Default spaces or fill colours, and images
sharing a soft mask, each draw and extract as they do on a page of their own,
and every placement's drops are reported."""

import zlib

import pytest

import quorvel
from conftest import build_pdf

SIZE = 200
BOX = 20


def stream(entries, data, compress=False):
    if compress:
        data = zlib.compress(data)
        entries += b" /Filter /FlateDecode"
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


def image(w, h, entries, samples, compress=True):
    return stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d %s" % (w, h, entries), samples, compress)


def form(resources, content):
    return stream(b"/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << %s >>" % resources, content)


CAL = b"[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]"

# Objects 5 and up; the page's /XObject names them.
OBJECTS = {
    b"A": image(1, 1, b"/BitsPerComponent 8 /ColorSpace /CS0", b"\x01"),  # 5: its space named, found in resources
    b"F1": form(b"/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> /XObject << /A 5 0 R >>", b"/A Do"),
    b"F2": form(b"/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <0000FFFFFF00>] >> /XObject << /A 5 0 R >>", b"/A Do"),
    b"M": image(1, 1, b"/ImageMask true", b"\x00"),  # 8: a stencil, painted in the fill colour
    b"B": image(1, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceRGB", b"\x80\x40\xc0"),  # 9
    b"F3": form(b"/ColorSpace << /DefaultRGB %s >> /XObject << /B 9 0 R >>" % CAL, b"/B Do"),  # 10
    b"S": image(2, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x40\xc0"),  # 11: a soft mask of two values
    b"C": image(1, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 11 0 R", b"\xff\x00\x00"),  # 12
    b"D": image(2, 2, b"/BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 11 0 R", b"\x00\x00\x00\x00"),  # 13
    b"SM": image(1, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [1 0 0]", b"\x80"),  # 14: with a matte
    b"E": image(1, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 14 0 R", b"\x40\x40\x40"),  # 15
    b"E2": image(1, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 14 0 R", b"\x40"),  # 16: the matte in gray
    b"K": image(2, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [5 5]", b"\x05\x60"),  # 17: colour key
    b"G": image(2, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Decode [1 0]", b"\x05\x60"),  # 18
    b"P": image(2, 1, b"/BitsPerComponent 4 /ColorSpace /CS0", b"\x10"),  # 19: packed, space by name
    b"F4": form(b"/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <00FFFF FF00FF>] >> /XObject << /P 19 0 R >>",
                b"/P Do"),  # 20
}
NAMES = list(OBJECTS)

# One placement a box: what runs inside `q <box cm> ... Q`.
PLACEMENTS = [
    b"/F1 Do", b"/F2 Do", b"/F1 Do",
    b"1 0 0 rg /M Do", b"0 0 1 rg /M Do", b"/Pattern cs /M Do",
    b"/B Do", b"/F3 Do", b"/B Do",
    b"/C Do", b"/D Do", b"/C Do",
    b"/E Do", b"/E2 Do",
    b"/K Do", b"/G Do", b"/K Do",
    b"/P Do", b"/F4 Do", b"/P Do",
]


def origin(i):
    return 10 + 25 * (i % 7), 10 + 25 * (i // 7)


def page_of(placements):
    content = b"".join(b"q %d 0 0 %d %d %d cm %s Q\n" % (BOX, BOX, *origin(i), op) for i, op in placements)
    xobjects = b" ".join(b"/%s %d 0 R" % (name, 5 + k) for k, name in enumerate(NAMES))
    return quorvel.Document(data=build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] /Contents 4 0 R /Resources << /XObject << %s >> "
        b"/ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <808080 FFFF00>] >> >> >>" % (SIZE, SIZE, xobjects),
        stream(b"", content),
        *OBJECTS.values(),
    ]))[0]


def box_pixels(ppm, i):
    """The RGB bytes of placement i's box, rows top to bottom."""
    header = len(b"P6\n%d %d\n255\n" % (SIZE, SIZE))
    x, y = origin(i)
    out = b""
    for row in range(SIZE - y - BOX, SIZE - y):
        start = header + 3 * (row * SIZE + x)
        out += ppm[start : start + 3 * BOX]
    return out


def test_every_placement_draws_as_on_a_page_of_its_own():
    together = page_of(list(enumerate(PLACEMENTS))).render(format="ppm")
    alone = [page_of([(i, op)]).render(format="ppm") for i, op in enumerate(PLACEMENTS)]
    for i, op in enumerate(PLACEMENTS):
        assert box_pixels(together, i) == box_pixels(alone[i], i), op
    # The placements that share an object differ where their context does.
    boxes = [box_pixels(a, i) for i, a in enumerate(alone)]
    for i, j in [(0, 1), (3, 4), (4, 5), (6, 7), (9, 10), (12, 13), (14, 15), (17, 18)]:
        assert boxes[i] != boxes[j], (PLACEMENTS[i], PLACEMENTS[j])
    for i, j in [(0, 2), (6, 8), (9, 11), (14, 16), (17, 19)]:
        assert boxes[i] == boxes[j]


def test_every_placement_extracts_as_on_a_page_of_its_own():
    together = page_of(list(enumerate(PLACEMENTS))).extract_images()
    alone = [page_of([(i, op)]).extract_images() for i, op in enumerate(PLACEMENTS)]
    expected = [img.data for images in alone for img in images]
    assert [img.data for img in together] == expected
    assert len(expected) == len(PLACEMENTS) - 3  # stencils give no image
    assert expected[0] != expected[1]


def bad_page(entries, samples, times):
    content = b"".join(b"q 20 0 0 20 %d 10 cm /I Do Q\n" % (10 + 25 * i) for i in range(times))
    return quorvel.Document(data=build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject << /I 5 0 R >> >> >>",
        stream(b"", content),
        image(2, 2, entries, samples, compress=False),
        stream(b"/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray "
               b"/Filter /NoSuchFilter", b"\x00"),
        image(1, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x00"),
        image(70000, 1, b"/BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x00"),
        stream(b"/Type /XObject /Subtype /Image /Width 70000 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray "
               b"/Filter /NoSuchFilter", b"\x00"),
    ]))[0]


@pytest.mark.parametrize("entries, samples, kind, reason", [
    (b"/BitsPerComponent 8 /ColorSpace /DeviceGray", b"\x00", "image", "sample data ended early; the rest painted blank"),
    (b"/BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 6 0 R", b"\x00" * 4, "mask",
     "unsupported filter /NoSuchFilter"),
    (b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Mask 7 0 R", b"\x00" * 4, "mask",
     "the data could not be interpreted"),  # not an image mask
    (b"/BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 8 0 R", b"\x00" * 4, "mask",
     "the data could not be interpreted"),  # too wide to decode
    (b"/BitsPerComponent 8 /ColorSpace /DeviceGray /SMask 9 0 R", b"\x00" * 4, "mask",
     "the data could not be interpreted"),  # too wide: refused before its data is read
    (b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0]", b"\x00" * 4, "mask", "not supported yet"),
])
def test_every_placement_reports_its_drops(entries, samples, kind, reason):
    assert bad_page(entries, samples, 1).render_reporting()[1] == ["1 %s skipped: %s" % (kind, reason)]
    assert bad_page(entries, samples, 3).render_reporting()[1] == ["3 %ss skipped: %s" % (kind, reason)]


def masked_page(mask_entries, mask_samples, key=b"/SMask"):
    """A 21 x 5 colour image drawn pixel for pixel through a mask given by
    its dictionary entries and samples."""
    colours = bytes((x * 37 + y * 91 + c * 53) % 256 for y in range(5) for x in range(21) for c in range(3))
    return quorvel.Document(data=build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 21 5] /Contents 4 0 R /Resources << /XObject << /I 5 0 R >> >> >>",
        stream(b"", b"q 21 0 0 5 0 0 cm /I Do Q"),
        image(21, 5, b"/BitsPerComponent 8 /ColorSpace /DeviceRGB %s 6 0 R" % key, colours),
        image(21, 5, mask_entries, mask_samples),
    ]))[0].render(format="ppm")


def packed_rows(levels, bits):
    out = b""
    for row in levels:
        acc, n = 0, 0
        for v in row:
            acc, n = (acc << bits) | v, n + bits
        acc <<= (-n) % 8
        out += acc.to_bytes((n + 7) // 8, "big")
    return out


@pytest.mark.parametrize("bits", [1, 2, 4])
def test_narrow_masks_mask_as_their_bytes_do(bits):
    # Levels of every row position, a row of 21 ending inside a byte.
    top = (1 << bits) - 1
    levels = [[(x * 7 + y * 3 + x * y) % (top + 1) for x in range(21)] for y in range(5)]
    wide = bytes(v * 255 // top for row in levels for v in row)
    as_bytes = masked_page(b"/BitsPerComponent 8 /ColorSpace /DeviceGray", wide)
    narrow = masked_page(b"/BitsPerComponent %d /ColorSpace /DeviceGray" % bits, packed_rows(levels, bits))
    assert narrow == as_bytes
    if bits == 1:
        # An image mask paints its 0 bits: the same plane from the inverted bits.
        inverted = [[1 - v for v in row] for row in levels]
        stencil = masked_page(b"/ImageMask true", packed_rows(inverted, 1), key=b"/Mask")
        assert stencil == as_bytes
        flipped = masked_page(b"/ImageMask true /Decode [1 0]", packed_rows(levels, 1), key=b"/Mask")
        assert flipped == as_bytes
