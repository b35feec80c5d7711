/*
 * Runs a C++ body on a pool thread and completes an asyncio future with its outcome. spawn_future
 * gathers the loop, context and future into a Call and submits run, which executes the body and
 * then takes the lock for deliver. There the result is built and a closure posted to the loop,
 * because asyncio futures are not thread-safe. Failures from the body and from building the value
 * both pass through exception_from.
 */
#include "py/aio/bridge.h"

#include <nanobind/stl/string.h>

#include <exception>
#include <memory>
#include <string>

#include "core/error.h"
#include "py/errors.h"

namespace nb = nanobind;

namespace quorvel::py {
namespace {

// What a call keeps while its body runs: owned references, touched only
// with the interpreter lock held, and left alone (leaked) when the
// interpreter is finalizing.
struct Call {
  PyObject* loop = nullptr;
  PyObject* context = nullptr;
  PyObject* future = nullptr;
  std::shared_ptr<aio::StopFlag> stop;
};

void print_error(nb::python_error& e) {
  e.restore();
  PyErr_Print();
}

nb::object exception_object(PyObject* type, const char* text) {
  return nb::steal(PyObject_CallFunction(type, "s", text));
}

bool is_cancelled(nb::handle future) {
  try {
    return nb::cast<bool>(future.attr("cancelled")());
  } catch (nb::python_error& e) {
    print_error(e);
    return false;
  }
}

void deliver(Call& call, Deliver& make, std::exception_ptr failure) {
  // Takes over the three references without clearing the pointers, so a Call may be delivered
  // once; a second delivery would release them twice.
  nb::object loop = nb::steal(call.loop), context = nb::steal(call.context), future = nb::steal(call.future);
  if (is_cancelled(future)) return;
  nb::object value = nb::none(), exc;
  if (failure) {
    exc = exception_from(failure);
  } else {
    try {
      if (make) value = make();
    } catch (...) {
      exc = exception_from(std::current_exception());
    }
  }
  // The closure owns copies of value and exc, which keeps them alive after this frame returns and
  // until the loop runs it.
  nb::object complete = nb::cpp_function([future, value, exc]() {
    if (is_cancelled(future)) return;
    if (exc.is_valid()) {
      future.attr("set_exception")(exc);
    } else {
      future.attr("set_result")(value);
    }
  });
  try {
    loop.attr("call_soon_threadsafe")(complete, nb::arg("context") = context);
  } catch (nb::python_error& e) {
    print_error(e);
  }
}

void run(const std::shared_ptr<Call>& call, Body& body) {
  Deliver make;
  std::exception_ptr failure;
  try {
    make = body(*call->stop);
  } catch (...) {
    failure = std::current_exception();
  }
  // This must come before PyGILState_Ensure, since a thread that asks for the lock during
  // finalization can hang or be terminated.
  if (_Py_IsFinalizing()) return;
  PyGILState_STATE gil = PyGILState_Ensure();
  try {
    deliver(*call, make, failure);
  } catch (nb::python_error& e) {
    print_error(e);
  } catch (const std::exception& e) {
    PySys_WriteStderr("quorvel: a result could not be delivered: %s\n", e.what());
  }
  // Whatever the body's result held is released here, with the lock.
  make = nullptr;
  failure = nullptr;
  PyGILState_Release(gil);
}

}  // namespace

nb::object exception_from(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (nb::python_error& e) {
    return nb::borrow(e.value());
  } catch (const DeferredPdfError& e) {
    return exception_object(pdf_error_type(), e.what());
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this handler has to stand before that one or
    // memory exhaustion would be reported as an internal fault.
    return exception_object(PyExc_MemoryError, "out of memory");
  } catch (const nb::builtin_exception& e) {
    // TypeError, ValueError and the rest, as the binding layer raises them.
    return exception_object(builtin_type(e), e.what());
  } catch (const std::exception& e) {
    return exception_object(panic_error_type(), (std::string("internal fault: ") + e.what()).c_str());
  } catch (...) {
    return exception_object(panic_error_type(), "internal fault: unknown error");
  }
}

nb::object spawn_future(Body body) {
  nb::object loop = nb::module_::import_("asyncio").attr("get_running_loop")();
  nb::object context = nb::module_::import_("contextvars").attr("copy_context")();
  nb::object future = loop.attr("create_future")();
  auto stop = std::make_shared<aio::StopFlag>();
  // Done callbacks also fire on normal completion, hence the check before the stop is requested.
  future.attr("add_done_callback")(nb::cpp_function([stop](nb::handle f) {
    if (is_cancelled(f)) stop->request_stop();
  }));
  auto call = std::make_shared<Call>();
  call->stop = stop;
  // The added count belongs to the Call; the local object drops its own on return.
  call->loop = loop.inc_ref().ptr();
  call->context = context.inc_ref().ptr();
  call->future = future.inc_ref().ptr();
  aio::submit([call, body = std::move(body)]() mutable { run(call, body); });
  return future;
}

}  // namespace quorvel::py
