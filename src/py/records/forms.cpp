#include "py/records/forms.h"

namespace quorvel::py::forms {

void register_classes(nanobind::module_&) {}

}  // namespace quorvel::py::forms
