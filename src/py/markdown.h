// The module function md_to_pdf.
#pragma once

#include <nanobind/nanobind.h>

namespace quorvel::py {

void register_md_to_pdf(nanobind::module_& m);

}  // namespace quorvel::py
