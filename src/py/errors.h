// PdfError and the one conversion from engine errors to it.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>
#include <string>

#include "core/error.h"
#include "write/error.h"

namespace quorvel::py {

// A PdfError not yet materialised: the class and the message. Safe to make
// without the interpreter lock; it becomes PdfError(text) when raised.
class DeferredPdfError : public std::exception {
 public:
  explicit DeferredPdfError(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// An internal fault on its way to Python, raised as the module's panic
// exception: a BaseException, so that `except Exception` does not take it
// for an ordinary failure.
class DeferredPanic : public std::exception {
 public:
  explicit DeferredPanic(std::string text) : text_(std::move(text)) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

DeferredPdfError pdf_err(const core::Error& error);
DeferredPdfError pdf_err(const quorvel::write::Error& error);

// The process-wide class, created on first need (interpreter lock held).
PyObject* pdf_error_type();

// quorvel.PanicException, derived from BaseException; not a module attribute.
PyObject* panic_error_type();

// Registers the translator that raises DeferredPdfError as PdfError,
// DeferredPanic and internal faults as the panic exception, and an
// exhausted allocation as MemoryError.
void register_error_translator();

// For entry points written on the raw CPython API, called inside a catch
// block: sets the Python error of the C++ exception in flight as the
// translator and the binding layer would (other exceptions: RuntimeError).
void set_error_from_current() noexcept;

// The Python class of one of the binding layer's own exceptions.
PyObject* builtin_type(const nanobind::builtin_exception& e);

template <class T>
T unwrap(core::Result<T>&& r) {
  if (!r) throw pdf_err(r.error());
  return std::move(*r);
}

}  // namespace quorvel::py
