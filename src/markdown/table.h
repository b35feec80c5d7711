// Tables as grids of framed cells: one width per column for the whole table,
// rows that never split across pages, text wrapped inside each cell's
// padding and aligned by its column.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "markdown/layout.h"

namespace quorvel::markdown::table {

// top, right, bottom, left
using Padding = std::array<float, 4>;

// How wide a cell wants to be: only line feeds break its lines. A missing
// cell is none. Replaced characters are not counted here.
write::Result<float> natural(const style::Theme& theme, const block::Cell* cell, const TextStyle& style, float right,
                             float left);

// Refuses, before any cell is measured, a table whose columns cannot each
// get their padding (and at least 1 pt) in the available width.
write::Result<void> check_columns(const block::Table& t, const Padding& head_pad, const Padding& body_pad,
                                  float available);

write::Result<void> check_column_count(size_t columns, const Padding& head_pad, const Padding& body_pad,
                                       float available);

// The most cells of any line that could be a table's delimiter row (only
// pipes, dashes, colons and blanks). The parser's time grows with the square
// of a table's width, so a text whose widest such row could never fit is
// refused before it is parsed.
size_t widest_delimiter_row(std::string_view text);
inline constexpr size_t kParseColumnLimit = 1000;

// Natural widths over the head and every row, scaled down in proportion
// when they exceed the available width, never widened.
write::Result<std::vector<float>> column_widths(const style::Theme& theme, const block::Table& t,
                                                const TextStyle& head_style, const Padding& head_pad,
                                                const TextStyle& body_style, const Padding& body_pad, float available);

// Places one row on the current page, breaking the page first when the row
// does not fit.
write::Result<void> place_row(Engine& engine, const std::vector<block::Cell>& cells,
                              const std::vector<block::Alignment>& alignments, const std::vector<float>& widths,
                              float x0, const TextStyle& style, const Padding& padding,
                              const std::optional<Color>& background, Report& report);

}  // namespace quorvel::markdown::table
