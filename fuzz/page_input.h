// What the page-rendering fuzz targets share: a fixture document written
// from object bodies, and one page of it rendered with the crop box,
// /Rotate, scale and content stream taken from the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/document.h"
#include "render/render.h"

namespace quorvel::fuzz {

inline std::string stream(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// The file of objects 1.. from their bodies; object 1 is the catalogue.
inline std::string fixture_bytes(const std::vector<std::string>& bodies) {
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

inline core::Document load_fixture(const std::vector<std::string>& bodies) {
  const std::string out = fixture_bytes(bodies);
  return *core::Document::load_with_password(core::ByteVec(out.begin(), out.end()), "");
}

// A coordinate from two input bytes; a few codes stand for the awkward values.
inline float coordinate(const uint8_t* p) {
  const int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
  switch (v) {
    case 0x7fff: return std::numeric_limits<float>::infinity();
    case 0x7ffe: return std::numeric_limits<float>::quiet_NaN();
    case 0x7ffd: return 3e38f;
    case -0x7fff: return -3e38f;
    default: return static_cast<float>(v) / 8.0f;
  }
}

// Ten header bytes (crop box, rotation, scale), then the content stream.
inline void render_input(core::Document& doc, const uint8_t* data, size_t size) {
  if (size < 10) return;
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
}

}  // namespace quorvel::fuzz
