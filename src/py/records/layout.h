// The layout group of record classes.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::layout {
// LayoutBlock, LayoutListItem, LayoutCell.
void register_classes(nanobind::module_& m);
}  // namespace quorvel::py::layout
