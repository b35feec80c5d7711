// Page rendering of random content streams over a fixture document with
// images, colour spaces and optional content among its resources: the
// input's first bytes choose the crop box, /Rotate and the scale, the rest
// is the page's content.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/document.h"
#include "render/render.h"

using namespace quorvel;

namespace {

std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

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
std::string fixture_pdf() {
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
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

core::Document& fixture() {
  static core::Document doc = [] {
    std::string pdf = fixture_pdf();
    return *core::Document::load_with_password(core::ByteVec(pdf.begin(), pdf.end()), "");
  }();
  return doc;
}

// A coordinate from two input bytes; a few codes stand for the awkward values.
float coordinate(const uint8_t* p) {
  const int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
  switch (v) {
    case 0x7fff: return std::numeric_limits<float>::infinity();
    case 0x7ffe: return std::numeric_limits<float>::quiet_NaN();
    case 0x7ffd: return 3e38f;
    case -0x7fff: return -3e38f;
    default: return static_cast<float>(v) / 8.0f;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  core::Document& doc = fixture();
  core::PageRec page = doc.pages().at(0);
  float x0 = coordinate(data), y0 = coordinate(data + 2), x1 = coordinate(data + 4), y1 = coordinate(data + 6);
  // The page record holds its boxes ordered.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  page.crop_box = {x0, y0, x1, y1};
  page.rotation = (static_cast<int>(data[8] % 8) - 2) * 90;
  const float scale = 0.02f + static_cast<float>(data[9] % 16) / 64.0f;
  core::Dict stream_dict;
  stream_dict.insert(core::Name("Length"), core::Object(static_cast<int64_t>(size - 10)));
  page.dict.insert(core::Name("Contents"),
                   core::Object(core::Stream{stream_dict, core::Bytes::copy_of(core::ByteSpan(data + 10, size - 10))}));
  render::RenderResult r = render::render_page_reporting(doc, page, render::RenderOptions{}, scale);
  (void)r.report.warnings();
  return 0;
}
