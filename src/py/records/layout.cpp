#include "py/records/layout.h"

namespace quorvel::py::layout {

void register_classes(nanobind::module_&) {}

}  // namespace quorvel::py::layout
