"""Colour spaces, images, masks, stencils and optional content against pdftoppm
(the metric of render_compare; at most 1% of pixels differ)."""

import pathlib
import zlib

import pytest

import render_compare
from conftest import build_pdf

pytestmark = pytest.mark.tools("pdftoppm")

DPI = 150
ICC = pathlib.Path("/usr/share/color/icc")


def stream(entries, data, compress=False):
    if compress:
        data = zlib.compress(data)
        entries += b" /Filter /FlateDecode"
    return b"<< %s /Length %d >>\nstream\n" % (entries, len(data)) + data + b"\nendstream"


def page(content, resources=b"", more=(), catalog=b""):
    """Objects 1-4 are the catalogue, page tree, page and content; `more` are 5.."""
    return build_pdf([
        b"<< /Type /Catalog /Pages 2 0 R %s >>" % catalog,
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << %s >> >>" % resources,
        stream(b"", content),
        *more,
    ])


def image(w, h, samples, entries):
    return stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d %s" % (w, h, entries), samples, compress=True)


def gradient(w, h, comps):
    return bytes((x * 255 // max(w - 1, 1) + 37 * c + 11 * y) % 256 for y in range(h) for x in range(w) for c in range(comps))


def icc(name):
    data = (ICC / name).read_bytes()
    return stream(b"/N %d" % (1 if "Gray" in name else 3), data, compress=True)


def boxes(*fills):
    """One 40 x 40 box per fill prefix, in rows of four."""
    return b"".join(b"%s %d %d 40 40 re f " % (f, 10 + 48 * (i % 4), 150 - 48 * (i // 4)) for i, f in enumerate(fills))


FIXTURES = {
    "indexed_image": lambda: page(
        b"q 180 0 0 180 10 10 cm /Im Do Q", b"/XObject << /Im 5 0 R >>",
        [image(4, 4, bytes(i % 3 for i in range(16)), b"/BitsPerComponent 8 /ColorSpace [/Indexed /DeviceRGB 2 <ff0000 00ff00 2040c0>]")]),
    "separation_and_devicen": lambda: page(
        boxes(b"/Sp cs 1 sc", b"/Sp cs 0.5 sc", b"/Sp cs 0.1 scn", b"/Dn cs 1 0 sc", b"/Dn cs 0.3 0.9 sc",
              b"/Dn cs 0 0 sc", b"/Sp CS 0.7 SC 8 w 20 20 m 180 20 l S 0 g"),
        b"/ColorSpace << /Sp [/Separation /Spot /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0.2 0.4 0.8] /N 1 >>] "
        b"/Dn [/DeviceN [/A /B] /DeviceRGB 5 0 R] >>",
        [stream(b"/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", b"{ 2 copy add 2 div 3 1 roll exch }")]),
    "icc_cal_and_lab": lambda: page(
        boxes(b"/Ia cs 0.2 0.5 0.8 sc", b"/Ia cs 1 0 0 sc", b"/Ig cs 0.4 sc", b"/Cr cs 0.3 0.6 0.9 sc",
              b"/Cg cs 0.5 sc", b"/Lb cs 60 20 -30 sc", b"/Lb cs 90 -10 40 sc", b"/Ia cs 0 0 1 sc"),
        b"/ColorSpace << /Ia [/ICCBased 5 0 R] /Ig [/ICCBased 6 0 R] "
        b"/Cr [/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [1.8 1.8 1.8] "
        b"/Matrix [0.4497 0.2446 0.0252 0.3163 0.672 0.1412 0.1845 0.0833 0.9227] >>] "
        b"/Cg [/CalGray << /WhitePoint [0.9505 1 1.089] /Gamma 2.2 >>] "
        b"/Lb [/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>] >>",
        [icc("compatibleWithAdobeRGB1998.icc"), icc("Gray.icc")]),
    "default_spaces": lambda: page(
        boxes(b"0.2 0.5 0.8 rg", b"1 0 0 rg", b"/DeviceRGB cs 0 1 0 sc", b"0.5 g") +
        b"q 80 0 0 40 10 10 cm /Im Do Q",
        b"/ColorSpace << /DefaultRGB [/ICCBased 5 0 R] >> /XObject << /Im 6 0 R >>",
        [icc("compatibleWithAdobeRGB1998.icc"), image(8, 4, gradient(8, 4, 3), b"/BitsPerComponent 8 /ColorSpace /DeviceRGB")]),
    "soft_mask_with_matte": lambda: page(
        b"0 0 1 rg 0 0 200 100 re f q 180 0 0 180 10 10 cm /Im Do Q", b"/XObject << /Im 5 0 R >>",
        # Colours premultiplied by the mask over a white matte.
        [image(16, 16, bytes(v for y in range(16) for x in range(16)
                             for v in (255 - (255 - 200) * (x * 17) // 255, 255 - 255 * (x * 17) // 255, 255 - 255 * (x * 17) // 255)),
               b"/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 6 0 R"),
         image(16, 16, bytes(x * 17 for y in range(16) for x in range(16)),
               b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [1 1 1]")]),
    "soft_mask_and_colour_key": lambda: page(
        b"1 0 0 rg 0 0 200 200 re f q 90 0 0 180 10 10 cm /A Do Q q 90 0 0 180 100 10 cm /B Do Q",
        b"/XObject << /A 5 0 R /B 6 0 R >>",
        [image(8, 8, gradient(8, 8, 3), b"/BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 7 0 R"),
         image(4, 4, bytes([0, 255] * 8), b"/BitsPerComponent 8 /ColorSpace /DeviceGray /Mask [0 10]"),
         image(8, 8, bytes((x * 36) for y in range(8) for x in range(8)), b"/BitsPerComponent 8 /ColorSpace /DeviceGray")]),
    "stencils": lambda: page(
        b"0 0.5 0 rg q 180 0 0 90 10 100 cm /S Do Q 1 0 0 rg q 0.7071 0.7071 -0.7071 0.7071 100 10 cm 60 0 0 60 0 0 cm /S Do Q "
        b"0 0 1 rg q 80 0 0 80 10 10 cm /T Do Q",
        b"/XObject << /S 5 0 R /T 6 0 R >>",
        [image(8, 4, bytes([0xA5, 0x5A, 0xF0, 0x0F]), b"/ImageMask true"),
         image(8, 4, bytes([0xA5, 0x5A, 0xF0, 0x0F]), b"/ImageMask true /Decode [1 0]")]),
    "inline_images": lambda: page(
        b"q 90 0 0 90 10 100 cm BI /W 4 /H 2 /BPC 8 /CS /RGB ID " + gradient(4, 2, 3) + b" EI Q "
        b"q 90 0 0 90 100 100 cm BI /W 4 /H 4 /BPC 1 /CS /G /D [1 0] ID \x90\x60\x60\x90 EI Q "
        b"q 180 0 0 80 10 10 cm BI /W 3 /H 1 /BPC 8 /CS [/I /RGB 1 <ff8000 0080ff>] ID \x00\x01\x00 EI Q"),
    "optional_content": lambda: page(
        b"/OC /Off BDC 1 0 0 rg 0 0 200 200 re f EMC /OC /On BDC 0 0 1 rg 10 10 80 80 re f EMC "
        b"/Span /Off BDC 0 1 0 rg 110 10 80 80 re f EMC q 50 0 0 50 120 120 cm /Im Do Q",
        b"/Properties << /Off 5 0 R /On 6 0 R >> /XObject << /Im 7 0 R >>",
        [b"<< /Type /OCG /Name (off) >>", b"<< /Type /OCG /Name (on) >>",
         image(2, 2, b"\x00\x80\x80\x00", b"/BitsPerComponent 8 /ColorSpace /DeviceGray /OC 5 0 R")],
        catalog=b"/OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >>"),
    "images_in_every_depth": lambda: page(
        b"".join(b"q 40 0 0 40 %d 140 cm /I%d Do Q " % (10 + 48 * i, i) for i in range(4)) +
        b"q 180 0 0 100 10 10 cm /I4 Do Q",
        b"/XObject << /I0 5 0 R /I1 6 0 R /I2 7 0 R /I3 8 0 R /I4 9 0 R >>",
        [image(4, 4, bytes([0x1B, 0xE4, 0x1B, 0xE4]), b"/BitsPerComponent 2 /ColorSpace /DeviceGray"),
         image(4, 4, bytes([0x0F, 0xF0] * 4), b"/BitsPerComponent 4 /ColorSpace /DeviceGray"),
         image(2, 2, bytes([0, 0, 255, 255, 255, 255, 0, 0]), b"/BitsPerComponent 16 /ColorSpace /DeviceGray"),
         image(4, 4, gradient(4, 4, 4), b"/BitsPerComponent 8 /ColorSpace /DeviceCMYK /Decode [0 0 0 0 0 0 0 1]"),
         image(32, 16, gradient(32, 16, 3), b"/BitsPerComponent 8 /ColorSpace /DeviceRGB")]),
}


@pytest.mark.parametrize("name", sorted(FIXTURES))
def test_fixture_agrees_with_pdftoppm(name):
    render_compare.assert_agrees_with_pdftoppm(FIXTURES[name](), name, DPI)
