// Synthetic spans for layout tests: a text at (x, y) in a size and style,
// with an advance of half the size per character, so end_x, bbox, ascent,
// descent and glyph_x agree with each other as extraction makes them.
#pragma once

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "output/lines/assemble.h"
#include "output/model/ir.h"
#include "output/lines/lines.h"
#include "output/model/unicode.h"
#include "core/structure.h"
#include "text/span.h"

namespace quorvel::output::fixture {

struct Style {
  bool bold = false;
  bool italic = false;
};
// A size or position left unknown.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

inline constexpr Style kBold{true, false};
inline constexpr Style kItalic{false, true};
inline constexpr Style kBoldItalic{true, true};

// Advance per character, as a fraction of the size.
inline constexpr float kAdvance = 0.5f;

inline text::TextSpan span(std::string_view text, float x, float y, float size = 10.0f, Style style = {}) {
  text::TextSpan s;
  s.text = std::string(text);
  s.x = x;
  s.y = y;
  s.size = size;
  s.bold = style.bold;
  s.italic = style.italic;
  size_t n = char_count(text);
  float adv = kAdvance * size;
  s.end_x = x + adv * static_cast<float>(n);
  s.end_y = y;
  s.ascent = 0.8f * size;
  s.descent = -0.2f * size;
  s.bbox = {x, y + s.descent, s.end_x, y + s.ascent};
  bool keeps = false;
  for (size_t i = 0; i < text.size();) keeps |= next_char(text, i) >= 0x300;
  if (keeps) {
    for (size_t i = 0; i < n; ++i) s.glyph_x.push_back(x + adv * static_cast<float>(i));
  }
  return s;
}

// The x just after a span, plus a gap in units of its size.
inline float after(const text::TextSpan& s, float gap_sizes = 0.0f) { return s.end_x + gap_sizes * s.size; }

inline Inline plain(std::string t) { return {std::move(t)}; }
inline Inline bold(std::string t) { return {std::move(t), true}; }
inline Inline italic(std::string t) { return {std::move(t), false, true}; }
inline Inline code(std::string t) { return {std::move(t), false, false, true}; }

inline Line line(std::vector<Inline> inlines, float baseline = 0.0f, float size = 10.0f) {
  Line l;
  l.inlines = std::move(inlines);
  l.baseline = baseline;
  l.size = size;
  return l;
}
inline Line line(std::string text, float baseline = 0.0f, float size = 10.0f) {
  return line(std::vector<Inline>{plain(std::move(text))}, baseline, size);
}

inline Cell cell(std::string text, uint8_t colspan = 1, uint8_t rowspan = 1) {
  return {line(std::move(text)), colspan, rowspan};
}
inline Cell empty_cell() { return {}; }

inline Paragraph para(std::vector<Line> lines, Role role = Role::Body) { return {role, {}, std::move(lines)}; }
inline ListItem item(std::vector<Line> lines, Marker m, size_t marker_chars) {
  return {std::move(lines), m, marker_chars, {}};
}

// An assembled line at a baseline; its dominant size is its size.
inline Assembled aline(std::vector<Inline> inlines, float baseline, float size = 10.0f, float x0 = 0.0f) {
  Assembled a;
  a.inlines = std::move(inlines);
  a.baseline = baseline;
  a.size = size;
  a.dominant_size = size;
  a.x0 = x0;
  a.x1 = x0 + 200.0f;
  return a;
}
inline Assembled aline(std::string text, float baseline, float size = 10.0f, float x0 = 0.0f) {
  return aline(std::vector<Inline>{plain(std::move(text))}, baseline, size, x0);
}

// A span placed in the structure tree: its path as (type, element number)
// pairs, outermost first, and the attribute objects it sees.
inline text::TextSpan tagged(text::TextSpan s, std::vector<std::pair<std::string, uint32_t>> path,
                             std::vector<core::structure::AttributeObject> attributes = {}) {
  text::Structure st;
  for (const auto& [type, num] : path) {
    st.path.push_back({core::ObjRef{num, 0}, 0, core::structure::StandardType::from_name(type)});
  }
  if (!st.path.empty()) st.standard_type = st.path.back().standard_type;
  st.attributes = std::move(attributes);
  s.structure = std::move(st);
  return s;
}

inline core::structure::AttributeObject attribute(std::string owner, uint32_t element, std::string key,
                                                 core::Object value) {
  core::Dict d;
  d.insert(core::Name(key), std::move(value));
  return {std::move(owner), std::move(d), core::ObjRef{element, 0}, 0};
}

}  // namespace quorvel::output::fixture
