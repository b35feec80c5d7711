"""Images a reader could not use are refused: a JPEG of four components or
one cut off before its end is refused where write.Image is made from bytes,
and no image whose decoded size passes the limit is embedded, whether it
would be passed through or decoded, from write.Image or from Markdown; an
image file far larger than that limit is refused before it is read."""
import io
import struct
import zlib

import pytest

import quorvel
from quorvel._quorvel import write as w

PIL = pytest.importorskip("PIL.Image")

LIMIT = "exceeds the limit of 268435456 bytes"


def jpeg(mode="RGB", **kw):
    """A noisy image, so that most of the file is scan data."""
    buf = io.BytesIO()
    PIL.effect_noise((64, 48), 60).convert(mode).save(buf, "JPEG", **kw)
    return buf.getvalue()


def png_header(w_, h, depth, color):
    """A PNG that qualifies for pass-through: its header and a few bytes of
    valid zlib data, however large the header says it is."""
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w_, h, depth, color, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b""))


def sof_jpeg(width, height, comps):
    """SOI, a baseline frame header, one scan of one byte and EOI."""
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 8 + 3 * comps, 8, height, width, comps) + \
        b"".join(bytes([i + 1, 0x11, 0]) for i in range(comps))
    return b"\xff\xd8" + sof + b"\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00\x12\xff\xd9"


def to_bytes(image):
    return (w.Pdf() | (w.Page() | image)).to_bytes()


def test_jpeg_refused_where_it_is_made():
    good = jpeg()
    assert to_bytes(w.Image(good, (10, 10))).startswith(b"%PDF")
    cases = [
        (jpeg("CMYK"), "invalid image: jpeg has 4 components, only 1 or 3 are supported"),
        (good[:len(good) // 2], "invalid image: jpeg truncated before its EOI marker"),
        (good[:-2], "invalid image: jpeg truncated before its EOI marker"),
        (good[:good.index(b"\xff\xda")], "invalid image: jpeg has no scan data"),
        (good[:good.index(b"\xff\xda")] + b"\xff\xd9", "invalid image: jpeg has no scan data"),
        (sof_jpeg(65535, 65535, 3),
         "invalid image: jpeg decoded image of 12884508675 bytes exceeds the limit of 268435456 bytes"),
    ]
    for data, msg in cases:
        with pytest.raises(quorvel.PdfError) as e:
            w.Image(data, (10, 10))
        assert str(e.value) == msg
        # Any bytes-like value is checked alike.
        with pytest.raises(quorvel.PdfError):
            w.Image(bytearray(data), (10, 10))
    # A file is read when the document is lowered, and refused then.
    assert to_bytes(w.Image(good + b"trailing", (0, 0))).startswith(b"%PDF")
    assert to_bytes(w.Image(jpeg(progressive=True), (0, 0))).startswith(b"%PDF")


def test_jpeg_file_refused_when_lowered(tmp_path):
    path = tmp_path / "cmyk.jpg"
    path.write_bytes(jpeg("CMYK"))
    image = w.Image(str(path), (10, 10))
    with pytest.raises(quorvel.PdfError, match="^invalid image: jpeg has 4 components, only 1 or 3 are supported$"):
        to_bytes(image)
    path.write_bytes(jpeg()[:-50])
    with pytest.raises(quorvel.PdfError, match="^invalid image: jpeg truncated before its EOI marker$"):
        to_bytes(image)


@pytest.mark.parametrize("data,size", [
    (png_header(20000, 20000, 8, 2), 1200000000),
    (png_header(1000000, 1000000, 1, 0), 1000000000000),
    (sof_jpeg(20000, 20000, 1), None),
], ids=["png-rgb", "png-1-bit", "jpeg"])
def test_passed_through_images_keep_the_size_limit(tmp_path, data, size):
    kind = "png header: the decoded image of" if data.startswith(b"\x89PNG") else "jpeg decoded image of"
    want = f"invalid image: {kind} {size if size else 400000000} bytes {LIMIT}"
    name = "big.png" if data.startswith(b"\x89PNG") else "big.jpg"
    (tmp_path / name).write_bytes(data)
    for image in (w.Image(str(tmp_path / name), (0, 0)), ):
        with pytest.raises(quorvel.PdfError) as e:
            to_bytes(image)
        assert str(e.value) == want
    with pytest.raises(quorvel.PdfError) as e:
        quorvel.md_to_pdf(f"![big]({name})", base_dir=tmp_path)
    assert str(e.value) == f"{name}: {want}"
    # Just inside the limit still passes through.
    (tmp_path / "ok.png").write_bytes(png_header(16384, 16384, 8, 0))
    assert quorvel.md_to_pdf("![ok](ok.png)", base_dir=tmp_path).startswith(b"%PDF")


@pytest.mark.parametrize("head", [b"\xff\xd8\xff\xe0", b"\x89PNG\r\n\x1a\n"], ids=["jpeg", "png"])
def test_image_files_above_the_limit_are_refused_unread(tmp_path, head):
    path = tmp_path / "huge.img"
    with open(path, "wb") as f:
        f.write(head)
        f.truncate(5 << 30)  # sparse: no disk is used
    want = f"invalid image: image file of {5 << 30} bytes exceeds the limit of 536870912 bytes"
    with pytest.raises(quorvel.PdfError) as e:
        to_bytes(w.Image(str(path), (0, 0)))
    assert str(e.value) == want
    with pytest.raises(quorvel.PdfError) as e:
        quorvel.md_to_pdf("![big](huge.img)", base_dir=tmp_path)
    assert str(e.value) == f"huge.img: {want}"
    # The signature is checked before the size.
    with open(path, "r+b") as f:
        f.write(b"GIF8")
    with pytest.raises(quorvel.PdfError, match=r"^invalid image: not a png or jpeg \(by content\)$"):
        to_bytes(w.Image(str(path), (0, 0)))
