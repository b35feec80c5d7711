// The nine width classes a font descriptor's /FontStretch names
// (ISO 32000-1 Table 122), narrowest first.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::text {

enum class FontStretch : uint8_t {
  UltraCondensed,
  ExtraCondensed,
  Condensed,
  SemiCondensed,
  Normal,
  SemiExpanded,
  Expanded,
  ExtraExpanded,
  UltraExpanded,
};

// Exact, case-sensitive match of a /FontStretch name without the slash.
std::optional<FontStretch> font_stretch_from_name(std::string_view name);
// The name as the file writes it ("UltraCondensed").
std::string_view font_stretch_name(FontStretch s);
// The kebab-case text Python shows ("ultra-condensed").
std::string_view font_stretch_text(FontStretch s);

}  // namespace quorvel::text
