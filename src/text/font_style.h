// Style: what the file says about a font's look, from its font descriptor
// (ISO 32000-1 9.8) with the /BaseFont name as fallback and extra evidence.
#pragma once

#include <optional>
#include <string>

#include "text/font_stretch.h"

namespace quorvel::text {

struct Style {
  std::string name;    // /BaseFont as written, else the descriptor's /FontName
  std::string family;  // /FontFamily as a text string
  std::optional<float> weight;
  float ascent = 800.0f;   // glyph space, thousandths of an em
  float descent = -200.0f;
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool serif = false;
  std::optional<FontStretch> stretch;
  bool operator==(const Style&) const = default;
};

// The vertical extent of a descriptor's /FontBBox.
struct BoxExtent {
  bool valid = false;
  float low = 0.0f;
  float high = 0.0f;
};

}  // namespace quorvel::text
