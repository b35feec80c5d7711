/*
 * Registers the Python classes of the five record groups by calling each group's own function in
 * turn, forms first and document last.
 */
#include "py/records.h"

#include "py/records/annotations.h"
#include "py/records/catalog.h"
#include "py/records/document.h"
#include "py/records/forms.h"
#include "py/records/layout.h"

namespace quorvel::py {

void register_record_classes(nanobind::module_& m) {
  forms::register_classes(m);
  catalog::register_classes(m);
  annotations::register_classes(m);
  layout::register_classes(m);
  document::register_classes(m);
}

}  // namespace quorvel::py
