/*
 * Maps font stretch and artifact classes to their names and back through two constant tables. An
 * enumerator's numeric value is its table index in both directions, so the rows and the
 * enumerators must keep the same order; moving a row alone would change what a stored value means.
 */
#include "text/span.h"

#include <array>

namespace quorvel::text {

namespace {
struct StretchName {
  std::string_view name, text;
};
constexpr std::array<StretchName, 9> kStretchNames{{
    {"UltraCondensed", "ultra-condensed"},
    {"ExtraCondensed", "extra-condensed"},
    {"Condensed", "condensed"},
    {"SemiCondensed", "semi-condensed"},
    {"Normal", "normal"},
    {"SemiExpanded", "semi-expanded"},
    {"Expanded", "expanded"},
    {"ExtraExpanded", "extra-expanded"},
    {"UltraExpanded", "ultra-expanded"},
}};
constexpr std::array<std::string_view, 5> kArtifactNames{"Pagination", "Layout", "Page", "Background",
                                                         "Artifact"};
}  // namespace

// The match is exact, case included: "Condensed" gives index 2, while "condensed" gives none.
std::optional<FontStretch> font_stretch_from_name(std::string_view name) {
  for (size_t i = 0; i < kStretchNames.size(); ++i) {
    if (kStretchNames[i].name == name) return static_cast<FontStretch>(i);
  }
  return std::nullopt;
}

// at() throws std::out_of_range for a value outside the table, where operator[] would read past
// its end.
std::string_view font_stretch_name(FontStretch s) { return kStretchNames.at(static_cast<size_t>(s)).name; }
std::string_view font_stretch_text(FontStretch s) { return kStretchNames.at(static_cast<size_t>(s)).text; }

ArtifactKind artifact_kind_from_type(const core::Name* type) {
  if (type) {
    // Artifact itself is not a /Type value; only the first four are.
    for (size_t i = 0; i + 1 < kArtifactNames.size(); ++i) {
      if (type->view() == kArtifactNames[i]) return static_cast<ArtifactKind>(i);
    }
  }
  return ArtifactKind::Artifact;
}

std::string_view artifact_kind_name(ArtifactKind k) { return kArtifactNames.at(static_cast<size_t>(k)); }

}  // namespace quorvel::text
