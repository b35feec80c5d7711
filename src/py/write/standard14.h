// write.Standard14: the fourteen standard fonts as Python values, one
// instance per member made with the class.
#pragma once

#include <nanobind/nanobind.h>

#include "write/font.h"

namespace quorvel::py::write {

struct PyStandard14 {
  quorvel::write::font::Standard14 font;
};

void register_standard14(nanobind::module_& m);

}  // namespace quorvel::py::write
