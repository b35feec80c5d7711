// The Python record classes built from engine records.
#pragma once

#include <nanobind/nanobind.h>

#include "core/linearization.h"

namespace quorvel::py {

struct PyLinearization {
  core::Linearization record;
};

// Adds the record classes to the module, in their fixed order.
void register_record_classes(nanobind::module_& m);

}  // namespace quorvel::py
