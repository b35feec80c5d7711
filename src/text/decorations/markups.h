// Underline, strike-through and highlight from the page's markup
// annotations (Highlight, Underline, Squiggly, StrikeOut).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/document.h"
#include "core/oc.h"
#include "core/source.h"
#include "text/span.h"

namespace quorvel::text::decorations {

enum class MarkupKind : uint8_t { Highlight, Underline, StrikeOut };

// One text-markup annotation: the areas it marks and its /C colour.
struct Markup {
  MarkupKind kind = MarkupKind::Highlight;
  std::vector<core::Rect> rects;  // at least one
  std::optional<Rgb> color;
};

// An array entry's numbers as 32-bit floats; none when it is absent, not an
// array, or holds anything but finite numbers.
std::optional<std::vector<float>> numbers(core::ObjectSource& source, const core::Dict& dict, std::string_view key);

// The page's markup annotations that optional content leaves visible.
std::vector<Markup> markup_annotations(core::ObjectSource& source, const core::PageRec& page,
                                       const core::oc::OcState* oc);
void apply_markups(std::vector<TextSpan>& spans, const std::vector<Markup>& markups);

}  // namespace quorvel::text::decorations
