#include "py/records/annotations.h"

namespace quorvel::py::annotations {

void register_classes(nanobind::module_&) {}

}  // namespace quorvel::py::annotations
