/*
 * Carries C++ failures into Python by two routes that share one mapping. Engine errors travel as
 * plain C++ exceptions holding only text, and set_engine_error turns them into Python errors once
 * the interpreter lock is held, creating the exception classes if they do not exist yet. Functions
 * bound through nanobind arrive there by the registered translator, raw CPython entry points by
 * set_error_from_current, which then maps the remaining exception kinds itself.
 */
#include "py/errors.h"

#include <new>

namespace nb = nanobind;

namespace quorvel::py {

DeferredPdfError pdf_err(const core::Error& error) { return DeferredPdfError(error.display()); }
DeferredPdfError pdf_err(const quorvel::write::Error& error) { return DeferredPdfError(error.display()); }

namespace {

// Write-once: the interpreter lock serialises callers, so the first class
// stored is the one every exception of the kind belongs to.
PyObject* exception_type(PyObject*& type, const char* name, const char* doc, PyObject* base) {
  if (type) return type;
  PyObject* t = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
  if (!t) {
    PyErr_Clear();
    throw std::runtime_error("Failed to initialize new exception type.");
  }
  // Building the class can run Python code, such as finalizers during a garbage collection, and so
  // let another thread store its class first. That one is kept and this one dropped.
  if (type) {
    Py_DECREF(t);
    return type;
  }
  type = t;
  return type;
}

}  // namespace

PyObject* pdf_error_type() {
  static PyObject* type = nullptr;
  return exception_type(type, "quorvel.PdfError",
                        "Raised for any PDF processing error (bad data, encryption, decode failures, I/O).",
                        PyExc_Exception);
}

PyObject* panic_error_type() {
  static PyObject* type = nullptr;
  return exception_type(type, "quorvel.PanicException",
                        "Raised when quorvel met an internal fault: a bug, not a problem of the input.",
                        PyExc_BaseException);
}

namespace {

// The engine's own exceptions set as their Python errors; false for others.
bool set_engine_error(const std::exception_ptr& p) {
  try {
    std::rethrow_exception(p);
  } catch (const DeferredPdfError& e) {
    PyErr_SetString(pdf_error_type(), e.what());
  } catch (const DeferredPanic& e) {
    PyErr_SetString(panic_error_type(), e.what());
  } catch (const core::InternalFault& e) {
    PyErr_SetString(panic_error_type(), e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

PyObject* builtin_type(const nb::builtin_exception& e) {
  switch (e.type()) {
    case nb::exception_type::type_error: return PyExc_TypeError;
    case nb::exception_type::value_error: return PyExc_ValueError;
    case nb::exception_type::index_error: return PyExc_IndexError;
    case nb::exception_type::key_error: return PyExc_KeyError;
    default: return PyExc_RuntimeError;
  }
}

void register_error_translator() {
  nb::register_exception_translator([](const std::exception_ptr& p, void*) {
    // Throwing again passes the exception on to the next translator registered with nanobind.
    if (!set_engine_error(p)) std::rethrow_exception(p);
  });
}

void set_error_from_current() noexcept {
  if (set_engine_error(std::current_exception())) return;
  try {
    // A bare throw needs an exception in flight; outside a catch block it would end the process.
    throw;
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const nb::builtin_exception& e) {
    // Caught ahead of std::exception, its base, which would turn a value_error into a
    // RuntimeError.
    PyErr_SetString(builtin_type(e), e.what());
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_RuntimeError, e.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
  }
}

}  // namespace quorvel::py
