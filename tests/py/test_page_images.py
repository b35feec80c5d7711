"""Page.extract_images, Page.thumbnail and Page.thumbnail_image, and their classes."""

import struct
import zlib

import pytest

import quorvel
from conftest import build_pdf


def image_obj(w, h, samples, entries=b"/ColorSpace /DeviceGray /BitsPerComponent 8"):
    return (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d %s /Length %d >>\nstream\n"
            % (w, h, entries, len(samples)) + samples + b"\nendstream")


def doc_with(content, xobjects=b"", page_extra=b"", more=()):
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /Resources << /XObject << %s >> >> %s >>"
        % (xobjects, page_extra),
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
        *more,
    ]
    return quorvel.Document(data=build_pdf(bodies))


def png_pixels(data):
    """Width, height and the RGBA bytes of an 8-bit RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w, h = 8, b"", 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = 4 * w
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1 : (y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b, c = prev[i], prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, b"".join(rows)


def test_an_image_drawn_twice_gives_two_equal_images():
    doc = doc_with(b"/A Do q 2 0 0 2 0 0 cm /A Do Q", b"/A 5 0 R", more=[image_obj(3, 2, bytes(range(6)))])
    images = doc[0].extract_images()
    assert len(images) == 2
    assert images[0].data == images[1].data
    assert (images[0].width, images[0].height) == (3, 2)
    w, h, rgba = png_pixels(images[0].data)
    assert (w, h) == (3, 2)
    assert rgba[0:4] == b"\x00\x00\x00\xff" and rgba[4:8] == b"\x01\x01\x01\xff"
    assert images[0].data is images[0].data  # the same bytes object on every read
    assert repr(images[0]) == "PageImage(width=3, height=2)"


def test_a_stencil_only_page_gives_no_images():
    stencil = b"<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Length 1 >>\nstream\n\x0f\nendstream"
    doc = doc_with(b"/S Do", b"/S 5 0 R", more=[stencil])
    assert doc[0].extract_images() == []


def test_compression_is_checked_first():
    doc = doc_with(b"/A Do", b"/A 5 0 R", more=[image_obj(1, 1, b"\x00")])
    for method in (doc[0].extract_images, doc[0].thumbnail_image):
        with pytest.raises(ValueError) as e:
            method(compression="zip")
        assert str(e.value) == "unknown compression \"zip\": expected 'none', 'fast', 'default' or 'best'"
        with pytest.raises(TypeError, match="compression"):
            method(compression=3)
    levels = [doc[0].extract_images(compression=c)[0].data for c in ("none", "fast", "default", "best")]
    assert len({png_pixels(d) for d in levels}) == 1


def test_page_image_class():
    assert [n for n in vars(quorvel.PageImage) if not n.startswith("__")] == ["width", "height", "data"]
    assert quorvel.PageImage.data.__doc__ == "The image re-encoded as PNG (RGBA8)."
    with pytest.raises(TypeError):
        quorvel.PageImage()
    with pytest.raises(TypeError):
        type("Sub", (quorvel.PageImage,), {})


def test_thumbnails():
    none = doc_with(b"")
    assert none[0].thumbnail() is None
    assert none[0].thumbnail_image() is None
    thumb = image_obj(2, 1, b"\x10\x20", b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [0 1]")
    doc = doc_with(b"", page_extra=b"/Thumb 5 0 R", more=[thumb])
    t = doc[0].thumbnail()
    assert repr(t) == "Thumbnail(width=2, height=1)"
    assert (t.width, t.height, t.bits_per_component, t.color_space, t.decode) == (2, 1, 8, "DeviceGray", [0.0, 1.0])
    image = doc[0].thumbnail_image()
    assert (image.width, image.height) == (2, 1)
    assert png_pixels(image.data)[2] == b"\x10\x10\x10\xff\x20\x20\x20\xff"
    broken = image_obj(2, 1, b"xx", b"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode")
    doc = doc_with(b"", page_extra=b"/Thumb 5 0 R", more=[broken])
    assert isinstance(doc[0].thumbnail(), quorvel.Thumbnail)
    assert doc[0].thumbnail_image() is None
    bare = doc_with(b"", page_extra=b"/Thumb 5 0 R", more=[b"<< /Width 76 /Height 99 /Length 0 >>\nstream\n\nendstream"])
    t = bare[0].thumbnail()
    assert (t.width, t.height, t.bits_per_component, t.color_space, t.decode) == (76, 99, None, None, None)
