// The layout group of record classes, and the conversions between the
// layout calls and the layout analysis: knobs into options, a page's
// layout model into block values, and Document.layout's page selection.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom.h"
#include "output/model/ir.h"

namespace quorvel::py::layout {

struct PyLayoutListItem {
  std::string marker;
  std::string text;
  core::Rect bbox;
};

struct PyLayoutCell {
  std::string text;
  uint8_t colspan = 1;
  uint8_t rowspan = 1;
};

struct PyLayoutBlock {
  std::string_view kind;
  std::optional<uint8_t> level;
  std::optional<std::string_view> role;
  core::Rect bbox;
  std::string text;
  std::vector<PyLayoutListItem> items;
  std::vector<std::vector<PyLayoutCell>> rows;
};

// The knobs a layout call collected (null when none were passed), read in
// the order given; the first bad one raises. Interpreter lock held.
output::LayoutOptions layout_options(PyObject* knobs);

// One page's blocks as values, in reading order. Touches no Python object.
std::vector<PyLayoutBlock> blocks_of(const output::PageLayout& page);

// Document.layout's pages: all in page order without `pages`, else each
// index in the order given, negative ones from the end; IndexError
// "page index {} out of range" for the first bad one.
std::vector<std::vector<PyLayoutBlock>> selected_pages(std::span<const output::PageLayout> layouts,
                                                       const std::optional<std::vector<int64_t>>& pages);

// Python lists of new instances.
nanobind::list block_list(std::vector<PyLayoutBlock>&& blocks);

// LayoutBlock, LayoutListItem, LayoutCell.
void register_classes(nanobind::module_& m);

}  // namespace quorvel::py::layout
