/*
 * Sizes the columns of a table and draws its rows as framed cells. The caller first checks that
 * the columns can fit, then measures every cell once to get shared widths, then places the head
 * and rows one by one with those widths. Cells are therefore wrapped twice, first without a limit
 * and then to their column. Rows shorter than the table are filled up with empty cells. Position
 * and page breaks live in the engine, whose cursor each placed row moves down.
 */
#include "markdown/table.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace quorvel::markdown::table {
namespace {

// The largest finite float, so wrapping against it breaks no line for its width.
constexpr float kUnbounded = 3.4028235e38f;

const block::Cell* cell_at(const std::vector<block::Cell>& cells, size_t c) {
  return c < cells.size() ? &cells[c] : nullptr;
}

// The widest of the alignments, the head and the rows decides, so no cell of an overlong row is
// dropped.
size_t column_count(const block::Table& t) {
  size_t columns = std::max(t.alignments.size(), t.head.size());
  for (const auto& row : t.rows) columns = std::max(columns, row.size());
  return columns;
}

}  // namespace

write::Result<void> check_columns(const block::Table& t, const Padding& head_pad, const Padding& body_pad,
                                  float available) {
  return check_column_count(column_count(t), head_pad, body_pad, available);
}

write::Result<void> check_column_count(size_t columns, const Padding& head_pad, const Padding& body_pad,
                                       float available) {
  // The floor of 1 pt also keeps the division below from dividing by 0. With side paddings of 12
  // in the head and 8 in the body, 500 pt hold floor(500 / 12) = 41 columns.
  const float narrowest = std::fmax(1.0f, std::fmax(head_pad[1] + head_pad[3], body_pad[1] + body_pad[3]));
  const double fit = std::floor(std::fmax(available, 0.0f) / narrowest);
  // Compared as doubles, because a very large quotient might not fit an integer type.
  if (static_cast<double>(columns) <= fit) return {};
  return write::fail(write::Error::other(
      fmt::format("table of {} columns is wider than the page: at most {} columns of {:.6g} pt fit in {:.6g} pt", columns,
                  fit, narrowest, available)));
}

write::Result<float> natural(const style::Theme& theme, const block::Cell* cell, const TextStyle& style, float right,
                             float left) {
  // place_row styles the same cell again with the real report, so counting here would count each
  // replaced character twice.
  Report scratch;
  std::vector<wrap::StyledRun> runs;
  if (cell) runs = styled_runs(theme, *cell, style, scratch);
  auto lines = wrap::wrap(runs, kUnbounded, style.size);
  if (!lines) return std::unexpected(lines.error());
  float widest = 0.0f;
  for (const wrap::LineBox& l : *lines) widest = std::fmax(widest, l.width);
  return right + (left + widest);
}

size_t widest_delimiter_row(std::string_view text) {
  size_t widest = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    size_t cells = 0;
    bool in_cell = false, other = false;
    // A cell is counted where its first dash or colon appears and ends only at a pipe, so "| --- |
    // :-: |" counts 2 and "- -" counts 1. Any foreign character rules the whole line out.
    for (size_t i = start; i < end && !other; ++i) {
      char c = text[i];
      if (c == '-' || c == ':') {
        if (!in_cell) ++cells;
        in_cell = true;
      } else if (c == '|') {
        in_cell = false;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        other = true;
      }
    }
    if (!other) widest = std::max(widest, cells);
    start = end + 1;
  }
  return widest;
}

write::Result<std::vector<float>> column_widths(const style::Theme& theme, const block::Table& t,
                                                const TextStyle& head_style, const Padding& head_pad,
                                                const TextStyle& body_style, const Padding& body_pad,
                                                float available) {
  const size_t columns = column_count(t);
  std::vector<float> w(columns, 0.0f);
  for (size_t c = 0; c < columns; ++c) {
    auto n = natural(theme, cell_at(t.head, c), head_style, head_pad[1], head_pad[3]);
    if (!n) return std::unexpected(n.error());
    w[c] = *n;
  }
  for (const auto& row : t.rows) {
    for (size_t c = 0; c < columns; ++c) {
      auto n = natural(theme, cell_at(row, c), body_style, body_pad[1], body_pad[3]);
      if (!n) return std::unexpected(n.error());
      w[c] = std::fmax(w[c], *n);
    }
  }
  float sum = 0.0f;
  for (float v : w) sum += v;
  // Widths of 300, 200 and 100 in 450 pt are scaled by 450 / 600 to 225, 150 and 75.
  if (sum > available) {
    for (float& v : w) v *= available / sum;
  }
  return w;
}

write::Result<void> place_row(Engine& engine, const std::vector<block::Cell>& cells,
                              const std::vector<block::Alignment>& alignments, const std::vector<float>& widths,
                              float x0, const TextStyle& style, const Padding& padding,
                              const std::optional<Color>& background, Report& report) {
  const auto [top, right, bottom, left] = padding;
  const float lh = style.line_height;
  // Every cell is wrapped before anything is drawn, so a failure adds nothing.
  std::vector<std::vector<wrap::LineBox>> cell_lines;
  cell_lines.reserve(widths.size());
  float content = 0.0f;
  for (size_t c = 0; c < widths.size(); ++c) {
    std::vector<wrap::StyledRun> runs;
    if (const block::Cell* cell = cell_at(cells, c)) runs = styled_runs(engine.options.theme, *cell, style, report);
    // Scaling can leave a column narrower than its padding; the text width then stops at 0 instead
    // of going negative.
    float width = std::fmax((widths[c] - left) - right, 0.0f);
    auto lines = wrap::wrap(runs, width, style.size);
    if (!lines) return std::unexpected(lines.error());
    float height = 0.0f;
    for (const wrap::LineBox& l : *lines) height += l.size * lh;
    content = std::fmax(content, height);
    cell_lines.push_back(std::move(*lines));
  }
  const float h = (content + top) + bottom;
  // The cursor and the item list must be read after this call, as a page break changes both.
  // Nothing below breaks the page, so the reference stays good for the whole row.
  engine.need(h);
  const float y = engine.cursor;
  float x = x0;
  auto& items = engine.items();
  for (size_t c = 0; c < widths.size(); ++c) {
    const float w = widths[c];
    // Items are painted in order, so the fill must come before the frame and the text.
    if (background) items.push_back(layout::Fill{*background, x, y - h, w, h});
    items.push_back(layout::Frame{Color::gray(0.6f), x, y - h, w, h, 0.5f});
    style::Align align = style.align;
    if (c < alignments.size() && alignments[c] != block::Alignment::None) {
      align = alignments[c] == block::Alignment::Left     ? style::Align::Left
              : alignments[c] == block::Alignment::Center ? style::Align::Center
                                                          : style::Align::Right;
    }
    float t = y - top;
    for (const wrap::LineBox& line : cell_lines[c]) {
      float s = line.size;
      float lx = align == style::Align::Left     ? x + left
                 : align == style::Align::Center ? (x + left) + (((w - left) - right) - line.width) * 0.5f
                                                 : ((x + w) - right) - line.width;
      append_frag_items(items, line.frags, lx, t + s * -0.8f);
      t = t - s * lh;
    }
    x = x + w;
  }
  engine.cursor = y - h;
  engine.fresh = false;
  return {};
}

}  // namespace quorvel::markdown::table
