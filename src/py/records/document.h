// The document group of record classes, headed by Linearization.
#pragma once

#include <nanobind/nanobind.h>

#include "core/linearization.h"
#include "core/permission.h"

namespace quorvel::py {

struct PyLinearization {
  core::Linearization record;
};

struct PyPermissionHandlers {
  core::PermissionHandlers handlers;
};

namespace document {
// Linearization, OutputIntent, OptionalContentGroup, ... ContentItem.
void register_classes(nanobind::module_& m);
}  // namespace document

}  // namespace quorvel::py
