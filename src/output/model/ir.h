// The layout model of a page: blocks in reading order (headings, paragraphs,
// lists, tables) made of lines, style runs, list items and cells, plus the
// sixteen thresholds that steer the analysis. Plain owned values; boxes are
// (x0, y0, x1, y1) in user space, y up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/geom.h"

namespace quorvel::output {

using Box = core::Rect;

// A run of text in one style.
struct Inline {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool code = false;  // inside a Code structure element
  bool operator==(const Inline&) const = default;
};

// One line of text. Geometry stays in the upright frame the line was built in.
struct Line {
  std::vector<Inline> inlines;
  float baseline = 0.0f;
  float x0 = 0.0f;    // where the first span starts
  float x1 = 0.0f;    // where the last span ends
  float size = 0.0f;  // the largest span size
  bool operator==(const Line&) const = default;
};

enum class Role : uint8_t { Body, Quote, PageHeader, PageFooter };

// A bullet, or a numbered label with the item's number.
struct Marker {
  enum class Kind : uint8_t { Unordered, Ordered };
  Kind kind = Kind::Unordered;
  uint32_t number = 0;  // Ordered only

  static Marker unordered() { return {}; }
  static Marker ordered(uint32_t n) { return {Kind::Ordered, n}; }
  bool is_ordered() const { return kind == Kind::Ordered; }
  bool operator==(const Marker&) const = default;
};

struct ListItem {
  std::vector<Line> lines;  // the marker line first
  Marker marker;
  // Characters at the start of the first line that belong to the marker,
  // white space around it included.
  size_t marker_chars = 0;
  Box bbox;
  bool operator==(const ListItem&) const = default;
};

struct Cell {
  std::optional<Line> line;  // none for a position that holds no text
  uint8_t colspan = 1;
  uint8_t rowspan = 1;
  bool operator==(const Cell&) const = default;
};

using Row = std::vector<Cell>;

struct Heading {
  uint8_t level = 1;  // 1 to 6
  Box bbox;
  std::vector<Line> lines;
  bool operator==(const Heading&) const = default;
};

struct Paragraph {
  Role role = Role::Body;
  Box bbox;
  std::vector<Line> lines;
  bool operator==(const Paragraph&) const = default;
};

struct List {
  Box bbox;
  std::vector<ListItem> items;
  bool operator==(const List&) const = default;
};

struct Table {
  Box bbox;
  std::vector<Row> rows;  // top to bottom, cells left to right
  bool operator==(const Table&) const = default;
};

using Block = std::variant<Heading, Paragraph, List, Table>;

inline Box& bbox_of(Block& b) {
  return std::visit([](auto& v) -> Box& { return v.bbox; }, b);
}
inline const Box& bbox_of(const Block& b) {
  return std::visit([](const auto& v) -> const Box& { return v.bbox; }, b);
}

struct PageLayout {
  std::vector<Block> blocks;
  bool operator==(const PageLayout&) const = default;
};

// "heading", "paragraph", "list", "table".
std::string_view block_kind_name(const Block& b);
// "body", "quote", "page_header", "page_footer".
std::string_view role_name(Role r);

enum class ParagraphPitch : uint8_t {
  Median,           // the median of all baseline steps
  LowerHalfMedian,  // the median of the lower half of the positive steps
};

// "median" or "lower_half_median"; none for anything else.
std::optional<ParagraphPitch> paragraph_pitch_from_name(std::string_view name);
std::string_view paragraph_pitch_name(ParagraphPitch p);

struct LayoutOptions {
  uint64_t min_pitch_steps = 4;
  uint64_t heading_max_chars = 120;
  uint64_t bold_heading_max_chars = 72;
  uint64_t list_min_lines = 2;
  uint64_t header_footer_min_pages = 3;
  float line_overlap = 0.5f;
  float redraw_tolerance = 0.1f;
  float paragraph_gap = 1.8f;
  float flow_step_up = 2.0f;
  float flow_line_up = 1.0f;
  float flow_step_aside = 2.0f;
  float heading_min_delta = 1.0f;
  float heading_merge_step = 1.8f;
  float list_continuation_indent = 0.5f;
  float page_title_min_gap = 1.5f;
  ParagraphPitch paragraph_pitch = ParagraphPitch::Median;
  bool operator==(const LayoutOptions&) const = default;
};

}  // namespace quorvel::output
