// The document group of record classes, headed by Linearization.
#pragma once

#include <nanobind/nanobind.h>

#include "core/linearization.h"

namespace quorvel::py {

struct PyLinearization {
  core::Linearization record;
};

namespace document {
// Linearization, OutputIntent, OptionalContentGroup, ... ContentItem.
void register_classes(nanobind::module_& m);
}  // namespace document

}  // namespace quorvel::py
