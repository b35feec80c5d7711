// The extension module quorvel._quorvel: its attributes in their fixed
// order, each also listed in __all__.
#include <nanobind/nanobind.h>

#include "py/document.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/records.h"

namespace nb = nanobind;

namespace quorvel::py {

void add_export(nb::module_& m, const char* name, nb::handle value) {
  if (!nb::hasattr(m, "__all__")) m.attr("__all__") = nb::list();
  m.attr(name) = value;
  nb::list(m.attr("__all__")).append(nb::str(name));
}

}  // namespace quorvel::py

namespace {

// Only the first interpreter may build the module: its types are process-wide.
void check_interpreter() {
  static int64_t first = -1;
  int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (first == -1) first = id;
  if (id != first) {
    PyErr_SetString(PyExc_ImportError, "quorvel._quorvel cannot be loaded in a sub-interpreter");
    throw nb::python_error();
  }
}

}  // namespace

NB_MODULE(_quorvel, m) {
  using namespace quorvel::py;
  check_interpreter();
  m.attr("__doc__") = "";
  register_error_translator();
  add_export(m, "__version__", nb::str("2.15.1"));
  add_export(m, "PdfError", pdf_error_type());
  register_document_classes(m);
  register_record_classes(m);
}
