// What every coroutine of AsyncDocument and AsyncPage shares. A member
// converts its arguments first (aio_arg and the converters below raise at
// the call, TypeErrors naming the parameter), copies the handle and records
// its body needs out of the instance, and only then calls aio_spawn or
// aio_read, which look up the running loop (RuntimeError without one), make
// the future and run the body on the worker pool without the interpreter
// lock. The body holds no Python object: its own document handle, the
// call's stop token and a fresh object source over the document, whose reads
// end as cancelled once the future is cancelled (a stalled HTTP transfer is
// aborted). The value it returns is converted with the lock held on the
// worker thread and set on the future on the loop's thread.
//
//   cls.def("outline", [](PyAsyncDocument& self) {
//     return aio_read(self.doc,
//         [](aio::AsyncObjectSource& src) { return core::outline_with(src); },
//         [](core::Outline&& o) { return outline_to_py(o); });
//   }, "outline($self)\n--\n\n...");
#pragma once

#include <nanobind/nanobind.h>

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include "aio/document/source.h"
#include "aio/document/state.h"
#include "aio/error.h"
#include "core/document.h"
#include "core/error.h"
#include "py/aio/bridge.h"
#include "py/convert.h"
#include "py/errors.h"

namespace quorvel::py {

// The Python classes' data: immutable once made.
struct PyAsyncDocument {
  aio::AsyncDocument doc;
};

struct PyAsyncPage {
  aio::AsyncDocument doc;
  core::Page page;
};

// ---- errors ------------------------------------------------------------

// The async error as PdfError: "parse: {}", "io: {}", "http: {}: {}" (with a
// status), "http: {}", "io: truncated read at offset {}: wanted {} bytes,
// got {}". Needs no interpreter lock.
DeferredPdfError aio_err(const aio::Error& error);

template <class T>
T aio_unwrap(aio::Result<T>&& r) {
  if (!r) throw aio_err(r.error());
  return std::move(*r);
}

// An engine reader's error through aio_err's parse form ("parse: {}").
template <class T>
T parse_unwrap(core::Result<T>&& r) {
  if (!r) throw aio_err(aio::Error(r.error()));
  return std::move(*r);
}

// ---- pages ---------------------------------------------------------------

// The page record of `index` built from the open's page list; none past the
// last page.
std::optional<core::Page> aio_page(const aio::AsyncDocument& doc, size_t index);

// Each page object's reference to its 0-based index (a page listed twice
// keeps its later index); empty while the document has no page list.
PageIndex aio_page_index(const aio::AsyncDocument& doc);

// ---- arguments (at the call, before the loop lookup) ---------------------

// Runs one conversion; a TypeError it raises becomes TypeError
// "argument '{name}': {its message}", anything else passes unchanged.
template <class F>
auto aio_arg(const char* name, F&& convert) -> decltype(convert());
[[noreturn]] void raise_named_type_error(const char* name, const std::string& message);

// An int (or anything with __index__) that fits T: OverflowError, unchanged,
// when negative or too large; TypeError naming `name` otherwise.
template <std::unsigned_integral T>
T aio_uint_arg(nanobind::handle h, const char* name);
// A str as UTF-8 (TypeError naming `name` for anything else).
std::string aio_str_arg(nanobind::handle h, const char* name);
// The keyword-only `password`: absent gives "", None or a non-str a TypeError.
std::string aio_password_arg(nanobind::handle h);
// The default that marks `password` as not given; shown as "..." in signatures.
nanobind::handle aio_absent();

// ---- running -------------------------------------------------------------

// One call's view of the document on the worker.
class AioCall {
 public:
  AioCall(aio::AsyncDocument doc, std::stop_token stop) : stop_(stop), source_(std::move(doc), std::move(stop)) {}
  const aio::AsyncDocument& doc() const { return source_.document(); }
  const std::stop_token& stop() const { return stop_; }
  bool stopped() const { return stop_.stop_requested(); }
  aio::AsyncObjectSource& source() { return source_; }

 private:
  std::stop_token stop_;
  aio::AsyncObjectSource source_;
};

// The body's result: run with the interpreter lock held to build the
// future's value (empty gives None). A DeferredPdfError thrown by the body
// or the conversion becomes PdfError, a Python error stays itself, an
// internal fault becomes the panic exception.
using AioBody = std::function<Deliver(AioCall& call)>;

// Starts the body over `doc` and returns the future.
nanobind::object aio_spawn(aio::AsyncDocument doc, AioBody body);

// The common case. `read` takes the call's object source (or the AioCall)
// and returns a value or a core::Result; a failed Result raises pdf_err
// (parse_unwrap/aio_unwrap inside `read` give the other forms). `convert`
// turns the value into the Python result with the lock held.
template <class Read, class Convert>
nanobind::object aio_read(aio::AsyncDocument doc, Read read, Convert convert);

// Members other files add to the classes, called once at registration.
void bind_aio_whole(nanobind::class_<PyAsyncDocument>& cls);        // aio_whole.cpp
void bind_aio_iter(nanobind::class_<PyAsyncDocument>& cls);         // aio_iter.cpp
void bind_aio_catalog(nanobind::class_<PyAsyncDocument>& cls);      // aio_catalog.cpp
void bind_aio_page_draw(nanobind::class_<PyAsyncPage>& cls);        // aio_page_draw.cpp
void bind_aio_page_text(nanobind::class_<PyAsyncPage>& cls);        // aio_page_text.cpp
void bind_aio_page_catalog(nanobind::class_<PyAsyncPage>& cls);     // aio_catalog.cpp
// The iterator classes, in the module's order (aio_iter.cpp).
void register_async_element_iter_class(nanobind::module_& m);
void register_async_span_iter_class(nanobind::module_& m);

// AsyncPage, then (later in the module's order) AsyncDocument.
void register_async_page_class(nanobind::module_& m);
void register_async_document_class(nanobind::module_& m);

// ---- templates -----------------------------------------------------------

template <class F>
auto aio_arg(const char* name, F&& convert) -> decltype(convert()) {
  try {
    return convert();
  } catch (nanobind::python_error& e) {
    if (!e.matches(PyExc_TypeError)) throw;
    raise_named_type_error(name, nanobind::str(e.value()).c_str());
  } catch (const nanobind::builtin_exception& e) {
    if (e.type() != nanobind::exception_type::type_error) throw;
    raise_named_type_error(name, e.what());
  }
}

template <std::unsigned_integral T>
T aio_uint_arg(nanobind::handle h, const char* name) {
  PyObject* index = PyNumber_Index(h.ptr());
  if (!index) {
    nanobind::python_error e;
    if (!e.matches(PyExc_TypeError)) throw e;
    raise_named_type_error(name, nanobind::str(e.value()).c_str());
  }
  nanobind::object owned = nanobind::steal(index);
  unsigned long long v = PyLong_AsUnsignedLongLong(index);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nanobind::python_error();
  if (v > std::numeric_limits<T>::max()) {
    PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
    throw nanobind::python_error();
  }
  return static_cast<T>(v);
}

namespace detail {
template <class T>
struct IsCoreResult : std::false_type {};
template <class T>
struct IsCoreResult<core::Result<T>> : std::true_type {
  using Value = T;
};
}  // namespace detail

template <class Read, class Convert>
nanobind::object aio_read(aio::AsyncDocument doc, Read read, Convert convert) {
  return aio_spawn(std::move(doc), [read = std::move(read), convert = std::move(convert)](AioCall& call) -> Deliver {
    auto value = [&] {
      if constexpr (std::is_invocable_v<Read&, AioCall&>) {
        return read(call);
      } else {
        return read(call.source());
      }
    }();
    using R = decltype(value);
    if constexpr (detail::IsCoreResult<R>::value) {
      using T = typename detail::IsCoreResult<R>::Value;
      if (!value) throw pdf_err(value.error());
      auto held = std::make_shared<T>(std::move(*value));
      return [held, convert]() -> nanobind::object { return nanobind::object(convert(std::move(*held))); };
    } else {
      auto held = std::make_shared<R>(std::move(value));
      return [held, convert]() -> nanobind::object { return nanobind::object(convert(std::move(*held))); };
    }
  });
}

}  // namespace quorvel::py
