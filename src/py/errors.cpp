#include "py/errors.h"

namespace nb = nanobind;

namespace quorvel::py {

DeferredPdfError pdf_err(const core::Error& error) { return DeferredPdfError(error.display()); }
DeferredPdfError pdf_err(const quorvel::write::Error& error) { return DeferredPdfError(error.display()); }

PyObject* pdf_error_type() {
  // Write-once: the interpreter lock serialises callers, so the first class
  // stored is the one every PdfError belongs to.
  static PyObject* type = nullptr;
  if (type) return type;
  PyObject* t = PyErr_NewExceptionWithDoc(
      "quorvel.PdfError", "Raised for any PDF processing error (bad data, encryption, decode failures, I/O).",
      PyExc_Exception, nullptr);
  if (!t) {
    PyErr_Clear();
    throw std::runtime_error("Failed to initialize new exception type.");
  }
  if (type) {
    Py_DECREF(t);
    return type;
  }
  type = t;
  return type;
}

void register_error_translator() {
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    try {
      std::rethrow_exception(p);
    } catch (const DeferredPdfError& e) {
      PyErr_SetString(pdf_error_type(), e.what());
    }
  });
}

}  // namespace quorvel::py
