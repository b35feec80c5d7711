// Random layout input for the layout fuzz targets: texts from a small
// alphabet that stresses the layout's rules (white space, marks, right to
// left letters, Markdown and table symbols), always valid UTF-8, and floats
// that include NaN, infinities and huge values.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::fuzz {

inline std::string random_text(FuzzedDataProvider& in, size_t max_chars = 12) {
  static const char* const kPieces[] = {
      "a", "B", "z", "0", "7", " ", "  ", "\t", "\n", "\r", "\xc2\xa0", "\xe3\x80\x80", ".", ",", ":", ";", ")", "(",
      "%", "$", "\xc2\xa3", "\xc2\xa5", "-", "*", "#", "|", "`", "<", "&", ">", "[", "]", "\xe2\x80\xa2",
      "\xe2\x80\x93", "\xcc\x81", "\xd7\x90", "\xd7\x91", "\xd8\xa7", "\xd9\x8e", "\xce\xb1", "\xc3\x89", "i", "v",
      "x", "I", "V", "X", "Page", "of", "\xef\xbf\xbc", "\xe2\x80\xab", "\xe2\x80\xae", "\xe2\x81\xa6", "\xe2\x80\xa9",
  };
  std::string out;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, max_chars);
  for (size_t i = 0; i < n; ++i) out += kPieces[in.ConsumeIntegralInRange<size_t>(0, std::size(kPieces) - 1)];
  return out;
}

inline float random_float(FuzzedDataProvider& in, float lo, float hi) {
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3:
      return in.ConsumeBool() ? 3e38f : -3e38f;
    default:
      return lo + (hi - lo) * in.ConsumeProbability<float>();
  }
}

// A span on a coarse grid so that lines, columns and gaps actually occur.
inline text::TextSpan random_span(FuzzedDataProvider& in) {
  text::TextSpan s;
  s.text = random_text(in);
  bool wild = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  float size = wild ? random_float(in, -5, 80) : static_cast<float>(in.ConsumeIntegralInRange<int>(6, 24));
  s.size = size;
  s.x = wild ? random_float(in, -100, 700) : static_cast<float>(in.ConsumeIntegralInRange<int>(0, 60)) * 10.0f;
  s.y = wild ? random_float(in, -100, 900) : static_cast<float>(in.ConsumeIntegralInRange<int>(0, 70)) * 12.0f;
  float width = wild ? random_float(in, -50, 300) : static_cast<float>(s.text.size()) * 0.5f * size;
  s.end_x = s.x + width;
  s.end_y = s.y;
  s.ascent = 0.8f * size;
  s.descent = -0.2f * size;
  s.bbox = {std::fmin(s.x, s.end_x), s.y + s.descent, std::fmax(s.x, s.end_x), s.y + s.ascent};
  s.bold = in.ConsumeBool();
  s.italic = in.ConsumeBool();
  s.logical = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
    size_t n = in.ConsumeIntegralInRange<size_t>(0, 16);
    for (size_t i = 0; i < n; ++i) s.glyph_x.push_back(random_float(in, s.x - 20, s.x + width + 20));
  }
  return s;
}

inline std::vector<text::TextSpan> random_spans(FuzzedDataProvider& in, size_t max = 400) {
  std::vector<text::TextSpan> spans;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
  for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) spans.push_back(random_span(in));
  return spans;
}

// Rulings on the same coarse grid as the spans, horizontal or vertical,
// ends ordered as extraction stores them.
inline std::vector<text::Ruling> random_rulings(FuzzedDataProvider& in, size_t max = 120) {
  std::vector<text::Ruling> out;
  size_t n = in.ConsumeIntegralInRange<size_t>(0, max);
  for (size_t i = 0; i < n && in.remaining_bytes() > 0; ++i) {
    bool wild = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    auto coord = [&](float lo, float hi, float step) {
      return wild ? random_float(in, lo, hi) : static_cast<float>(in.ConsumeIntegralInRange<int>(0, 60)) * step;
    };
    float a = coord(-50, 700, 10), b = coord(-50, 700, 10), c = coord(-50, 900, 12);
    text::Ruling r;
    if (in.ConsumeBool()) {
      r = {std::fmin(a, b), c, std::fmax(a, b), c, 0.5f};
    } else {
      r = {c, std::fmin(a, b), c, std::fmax(a, b), 0.5f};
    }
    out.push_back(r);
  }
  return out;
}

// A random place in a small structure tree: element numbers repeat so
// spans share elements; types cover every standard type and none.
inline void random_structure(FuzzedDataProvider& in, text::TextSpan& s) {
  if (in.ConsumeIntegralInRange<int>(0, 3) == 0) return;
  text::Structure st;
  size_t depth = in.ConsumeIntegralInRange<size_t>(0, 6);
  for (size_t i = 0; i < depth; ++i) {
    uint8_t t = in.ConsumeIntegralInRange<int>(0, 20) == 0 ? uint8_t{255} : in.ConsumeIntegralInRange<uint8_t>(0, 48);
    st.path.push_back({core::ObjRef{in.ConsumeIntegralInRange<uint32_t>(1, 12), 0}, 0, {t}});
  }
  size_t attrs = in.ConsumeIntegralInRange<size_t>(0, 2);
  for (size_t i = 0; i < attrs; ++i) {
    static const char* const kOwners[] = {"List", "Table", "Layout"};
    static const char* const kKeys[] = {"ListNumbering", "ColSpan", "RowSpan"};
    core::Dict d;
    core::Object v;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: v = core::Object(in.ConsumeIntegralInRange<int64_t>(-5, 2000)); break;
      case 1: v = core::Object(2.5); break;
      case 2: v = core::Object::name(in.ConsumeBool() ? "LowerRoman" : "Decimal"); break;
      default: v = core::Object::name("UpperAlpha");
    }
    d.insert(core::Name(kKeys[in.ConsumeIntegralInRange<int>(0, 2)]), std::move(v));
    st.attributes.push_back({kOwners[in.ConsumeIntegralInRange<int>(0, 2)], std::move(d),
                             core::ObjRef{in.ConsumeIntegralInRange<uint32_t>(1, 12), 0}, 0});
  }
  s.structure = std::move(st);
}

}  // namespace quorvel::fuzz
