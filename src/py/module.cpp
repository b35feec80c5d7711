// The extension module quorvel._quorvel: its attributes in their fixed
// order, each also listed in __all__.
#include <nanobind/nanobind.h>

#include "core/parallel.h"
#include "py/aio/call.h"
#include "py/document.h"
#include "py/errors.h"
#include "py/markdown.h"
#include "py/module.h"
#include "py/page_images.h"
#include "py/records.h"
#include "py/signatures.h"
#include "py/spans.h"
#include "py/write/module.h"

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
bool first_interpreter() {
  static int64_t first = -1;
  int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (first == -1) first = id;
  if (id == first) return true;
  PyErr_SetString(PyExc_ImportError, "quorvel._quorvel cannot be loaded in a sub-interpreter");
  return false;
}

void body(nb::module_ m) {
  using namespace quorvel::py;
  m.attr("__doc__") = "";
  register_error_translator();
  add_export(m, "__version__", nb::str("2.15.1"));
  add_export(m, "PdfError", pdf_error_type());
  register_document_class(m);
  register_async_page_class(m);
  register_page_classes(m);
  register_async_document_class(m);
  register_async_element_iter_class(m);
  register_span_classes(m);
  register_async_span_iter_class(m);
  register_page_image_class(m);
  register_placed_image_class(m);
  // The one free function stands between the classes and the records.
  register_md_to_pdf(m);
  register_record_classes(m);
  expose_text_signatures(m);
  register_test_hooks(m);
  // The write submodule comes last.
  quorvel::py::write::register_module(m);
}

// nanobind anchors its state in a capsule in the dictionary of a module it
// did not create; the module lives as long as the process, and so does the
// capsule, kept here instead of among the module's attributes.
PyObject* binding_anchor = nullptr;

bool anchor_binding_state(PyObject* m) {
  nanobind::detail::internals = NB_CALL(nb_module_init)(NB_DOMAIN_STR, m);
  if (!nanobind::detail::internals) return false;
  PyObject* dict = PyModule_GetDict(m);
  if (PyObject* cap = PyDict_GetItemString(dict, "__nanobind_internals__")) {
    binding_anchor = Py_NewRef(cap);
    if (PyDict_DelItemString(dict, "__nanobind_internals__") != 0) return false;
  }
  return true;
}

}  // namespace

// Single-phase initialisation: the module object itself, built once. A
// repeated initialisation (a new import after the module left sys.modules)
// returns the same object; the interpreter calls this again for it because
// the definition is not marked as unable to (m_size is 0, not -1).
extern "C" NB_EXPORT PyObject* PyInit__quorvel(void) {
  static PyModuleDef def = {PyModuleDef_HEAD_INIT, "_quorvel", nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
  static PyObject* built = nullptr;
  if (!first_interpreter()) return nullptr;
  if (built) return Py_NewRef(built);
  quorvel::core::tune_allocator();
  nanobind::detail::init_singletons();
  if (!nanobind::detail::nb_backend_init("_quorvel")) return nullptr;
  PyObject* m = PyModule_Create(&def);
  if (!m) return nullptr;
  // A failing body discards the partly filled module; nothing is kept.
  try {
    if (!anchor_binding_state(m)) {
      Py_DECREF(m);
      return nullptr;
    }
    body(nb::borrow<nb::module_>(m));
  } catch (nb::python_error& e) {
    e.restore();
    Py_DECREF(m);
    return nullptr;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    Py_DECREF(m);
    return nullptr;
  }
  built = Py_NewRef(m);
  return m;
}
