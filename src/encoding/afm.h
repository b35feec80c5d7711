// Standard-14 font metrics for simple fonts without widths of their own:
// which core family a font name denotes, and the advance widths of the
// Helvetica and Times faces from Adobe's published AFM files. Courier is 600
// units for every glyph; the oblique Helvetica faces share the upright
// widths; Symbol and ZapfDingbats have no table here.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "encoding/tables.h"

namespace quorvel::encoding::afm {

enum class AfmFamily { Helvetica, Times, Courier };

struct AfmClass {
  AfmFamily family;
  bool bold = false;
  bool italic = false;
  bool operator==(const AfmClass&) const = default;
};

using WidthTable = std::array<tables::Width, 228>;

inline const WidthTable& HELVETICA = tables::kHelvetica;
inline const WidthTable& HELVETICA_BOLD = tables::kHelveticaBold;
inline const WidthTable& TIMES_ROMAN = tables::kTimesRoman;
inline const WidthTable& TIMES_ITALIC = tables::kTimesItalic;
inline const WidthTable& TIMES_BOLD = tables::kTimesBold;
inline const WidthTable& TIMES_BOLD_ITALIC = tables::kTimesBoldItalic;

// The family and style of a BaseFont name (subset tag dropped, case, spaces,
// commas and hyphens ignored): "Arial,BoldItalic" is Helvetica bold italic.
std::optional<AfmClass> classify(std::string_view font_name);

// The advance width of a glyph in thousandths of the em.
std::optional<float> lookup(const WidthTable& table, std::string_view glyph);

}  // namespace quorvel::encoding::afm
