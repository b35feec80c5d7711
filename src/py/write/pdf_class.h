// write.Pdf and its output methods.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py::write {

void register_pdf_class(nanobind::module_& m);

}  // namespace quorvel::py::write
