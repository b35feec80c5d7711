"""Big DCT images drawn far smaller than their pixels: the render holds the
reduced image and a band of decoded rows, never the whole image."""

import io
import pathlib
import subprocess
import sys

import pytest

from conftest import build_pdf

PIL = pytest.importorskip("PIL.Image")

# The peak resident size of this process in KiB (VmHWM starts afresh at
# exec, unlike ru_maxrss, which keeps the parent's).
CHILD = r"""
import sys
import quorvel
def peak():
    for line in open("/proc/self/status"):
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
data = open(sys.argv[1], "rb").read()
doc = quorvel.Document(data=data)
before = peak()
png, report = doc[0].render_reporting(scale=150 / 72, format="ppm")
print(peak() - before, report)
"""


def cmyk_page(tmp_path, box, side=5000):
    jpeg = io.BytesIO()
    PIL.new("CMYK", (side, side), (20, 150, 60, 40)).save(jpeg, "JPEG", quality=75)
    data = jpeg.getvalue()
    image = (b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceCMYK"
             b" /BitsPerComponent 8 /Filter /DCTDecode /Length %d >>\nstream\n" % (side, side, len(data))
             + data + b"\nendstream")
    content = b"q %s cm /I Do Q" % box
    pdf = build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /I 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        image,
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ])
    path = tmp_path / "big.pdf"
    path.write_bytes(pdf)
    return path


@pytest.mark.skipif(not pathlib.Path("/proc/self/status").exists(), reason="needs /proc/self/status (Linux)")
@pytest.mark.parametrize("box", [b"100 0 0 100 50 600", b"612 0 0 792 0 0"], ids=["small", "page"])
def test_a_25_megapixel_cmyk_image_is_reduced_as_it_decodes(tmp_path, box):
    # Its RGBA pixels alone would be 100 MB, its CMYK samples as much again.
    path = cmyk_page(tmp_path, box)
    out = subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True, text=True, check=True)
    grown_kib, report = out.stdout.split(" ", 1)
    assert report.strip() == "[]"
    assert int(grown_kib) < 60 * 1024, f"peak grew by {int(grown_kib) // 1024} MiB"


def test_the_reduced_image_keeps_its_colour(tmp_path):
    import quorvel

    doc = quorvel.Document(str(cmyk_page(tmp_path, b"100 0 0 100 50 600", side=3000)))
    ppm = doc[0].render(scale=1.0, format="ppm")
    header_end = ppm.index(b"255\n") + 4
    width = 612
    r, g, b = ppm[header_end + 3 * (width * 142 + 100): header_end + 3 * (width * 142 + 100) + 3]
    # Pillow stores CMYK complemented, as Adobe applications do, and the
    # samples are read as stored: (1 - c)(1 - k) per channel of 255 - v,
    # within the JPEG's loss.
    want = [round(255 * (v / 255) * (40 / 255)) for v in (20, 150, 60)]
    assert all(abs(a - w) <= 3 for a, w in zip((r, g, b), want)), ((r, g, b), want)
