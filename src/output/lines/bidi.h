// Right-to-left lines into reading order. Text arrives in drawing order, so
// a Hebrew or Arabic word reads backwards; the line is cut into units that
// move whole (a character with the marks attached to it, or a stretch that
// is already logical), the Unicode bidirectional algorithm (ICU) orders the
// units, and the style runs are rebuilt in that order. Mirroring (L4) and
// mark reordering (L3) are not applied: marks travel inside their unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "output/model/ir.h"

namespace quorvel::output {

// A stretch of an inline's text that is already in reading order.
struct LogicalText {
  size_t start = 0;  // byte offsets into the inline's text
  size_t end = 0;
  size_t inline_index = 0;
  bool operator==(const LogicalText&) const = default;
};

// U+FC5E..U+FC63, the even code points of U+FE70..U+FE7E, and class NSM.
bool is_mark(char32_t c);
// Bidirectional class R or AL.
bool is_right_to_left(char32_t c);
bool is_left_to_right(char32_t c);

// The visual order of a text analysed as one paragraph at the given level
// (0 or 1): for each visual position the index of the character shown
// there, after rules L1 and L2. None when ICU fails.
std::optional<std::vector<int32_t>> bidi_visual_order(std::u32string_view text, uint8_t level);

// The inlines in reading order; records are in line order and do not
// overlap. A failing ICU call leaves the inlines as they are.
std::vector<Inline> reorder_inlines(std::vector<Inline> inlines, const std::vector<LogicalText>& logical);

}  // namespace quorvel::output
