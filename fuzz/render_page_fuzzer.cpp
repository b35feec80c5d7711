// Page rendering of random content streams over a fixture document with
// images, colour spaces and optional content among its resources: the
// input's first bytes choose the crop box, /Rotate and the scale, the rest
// is the page's content.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "page_input.h"

using namespace quorvel;
using fuzz::stream;

namespace {

// An ICC profile from the system when there is one, else a stream that is not one.
std::string icc_profile() {
  std::FILE* f = std::fopen("/usr/share/color/icc/sRGB.icc", "rb");
  if (!f) return "not a profile";
  std::string data;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) data.append(buf, n);
  std::fclose(f);
  return data;
}

// Resources of every kind the colour and image operators read: images with
// soft masks, colour keys and stencils, colour spaces of every family (an
// Indexed one with a short lookup), default spaces and optional content.
core::Document& fixture() {
  const std::string rgb(12, '\x80');
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R] /D << /OFF [10 0 R] >> >> >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 4 0 R >>",
      "<< /ExtGState << /G1 << /LW 3 /CA 0.5 /ca 0.5 >> >>"
      " /XObject << /Im1 5 0 R /Im2 6 0 R /Im3 7 0 R /Im4 8 0 R /Im5 9 0 R >>"
      " /ColorSpace << /Ix [/Indexed /DeviceRGB 200 <ff0000>] /Sp [/Separation /S /DeviceCMYK"
      " << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>]"
      " /Dn [/DeviceN [/A /B] /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>]"
      " /Lb [/Lab << /WhitePoint [0.95 1 1.09] >>] /Ic [/ICCBased 12 0 R] /Pt [/Pattern /DeviceRGB]"
      " /DefaultRGB [/ICCBased 12 0 R] /DefaultGray [/CalGray << /WhitePoint [0.95 1 1.09] /Gamma 2 >>] >>"
      " /Properties << /Off 10 0 R /On 11 0 R >> >>",
      stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB /SMask 8 0 R", rgb),
      stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /Ix /Mask [0 3]", "\x00\x01\x02\x03"),
      stream("/Subtype /Image /Width 8 /Height 2 /ImageMask true /Decode [1 0]", "\xa5\x5a"),
      stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Matte [0.5]", "\x00\x40\x80\xff"),
      stream("/Subtype /Image /Width 2 /Height 2 /BitsPerComponent 4 /ColorSpace /Sp /OC 10 0 R", "\x12\x34"),
      "<< /Type /OCG /Name (off) >>",
      "<< /Type /OCG /Name (on) >>",
      stream("/N 3", icc_profile()),
  };
  static core::Document doc = fuzz::load_fixture(bodies);
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::render_input(fixture(), data, size);
  return 0;
}
