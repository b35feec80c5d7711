// The records text extraction hands on: one styled run of text (TextSpan)
// with its artifact class and, under structure-tree order, the structure
// element it belongs to. Plain values: they own every text and list and
// refer to no font, document or executor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom.h"
#include "core/object.h"
#include "core/structure.h"
#include "text/font_stretch.h"

namespace quorvel::text {

// An RGB colour, each channel in 0..1.
using Rgb = std::array<float, 3>;

// The class of the "Artifact" marked-content sequence a span was shown in.
enum class ArtifactKind : uint8_t {
  Pagination,
  Layout,
  Page,
  Background,
  Artifact,  // no recognised /Type, and every sequence opened by BMC
};

// The class a property list's /Type names, compared byte for byte; none or
// any other name gives Artifact.
ArtifactKind artifact_kind_from_type(const core::Name* type);
// "Pagination", "Layout", "Page", "Background" or "Artifact".
std::string_view artifact_kind_name(ArtifactKind k);

// An artifact class with the property list's /Subtype when that is a name.
struct Artifact {
  ArtifactKind kind = ArtifactKind::Artifact;
  std::optional<std::string> subtype;
  bool operator==(const Artifact&) const = default;
};

// An enclosing element with a standard type: its reference, its revision
// (/R when an integer, else 0) and its type, never none.
using PathEntry = core::structure::PathEntry;

// Where the span's marked content sits in the structure tree.
struct Structure {
  std::vector<PathEntry> path;  // standard-typed enclosing elements, root first
  std::vector<core::structure::AttributeObject> attributes;  // outermost element first
  core::structure::StandardType standard_type;               // of the innermost element
  bool operator==(const Structure&) const = default;
};

// One positioned run of text in device space (y up).
struct TextSpan {
  std::string text;      // UTF-8, in the order the codes were shown unless logical
  bool logical = false;  // already in reading order (ReversedChars, ActualText)
  float x = 0.0f;        // origin: text-space (0, rise) at the string's start
  float y = 0.0f;
  float end_x = 0.0f;  // the same point after the last glyph's advance
  float end_y = 0.0f;
  int32_t rotation = 0;        // 0, 90, 180 or 270: the page turn that makes it upright
  std::vector<float> glyph_x;  // per character of text, or empty
  float size = 0.0f;           // effective font size; 0 when not finite
  std::string font;            // the resource name Tf selected
  std::string font_name;       // /BaseFont as written, else /FontName
  uint64_t page = 0;
  core::Rect bbox;
  float ascent = 0.0f;   // above the baseline, device units
  float descent = 0.0f;  // below it, zero or negative
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool serif = false;
  std::string font_family;
  std::optional<FontStretch> font_stretch;
  std::optional<float> font_weight;
  bool underline = false;
  bool strikethrough = false;
  bool highlight = false;
  std::optional<Rgb> highlight_color;
  float rise = 0.0f;  // text space units
  bool vertical = false;
  bool invisible = false;     // rendering mode 3 or 7
  std::optional<Rgb> color;   // none for a pattern or an unconverted colour
  std::optional<Artifact> artifact;
  std::optional<Structure> structure;
  std::optional<std::string> alt;
  std::optional<std::string> lang;
  std::optional<std::string> expansion;

  // Every field copied, nothing shared: texts, glyph_x, the structure record.
  TextSpan clone() const { return *this; }
  bool operator==(const TextSpan&) const = default;
};

}  // namespace quorvel::text
