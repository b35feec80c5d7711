// The bridge between the worker pool and asyncio. At the call, with the
// interpreter lock held: the running loop (its RuntimeError raised there),
// a copy of the context, a future from the loop and a done callback that
// sets the job's stop flag when the future is cancelled. The body then runs
// on a pool thread without the lock; delivery takes the lock, schedules the
// completion on the loop with the copied context, and the completion checks
// cancelled() once more before it sets the result or the exception.
// Scheduling errors are printed and dropped; nothing touches Python once the
// interpreter is finalizing.
#pragma once

#include <nanobind/nanobind.h>

#include <exception>
#include <functional>

#include "aio/pool.h"

namespace quorvel::py {

// Builds the future's result with the interpreter lock held; what it throws
// becomes the future's exception. Empty means None.
using Deliver = std::function<nanobind::object()>;
// The work, without the interpreter lock, holding no Python object; it may
// return early once `stop` is set. An exception it throws becomes the future's exception
// (DeferredPdfError a PdfError, anything else the panic exception).
using Body = std::function<Deliver(const aio::StopFlag& stop)>;

nanobind::object spawn_future(Body body);

// The exception a failure becomes, with the lock held: a Python error as
// itself, DeferredPdfError a PdfError, the binding layer's exceptions their
// Python kinds, anything else the panic exception.
nanobind::object exception_from(std::exception_ptr failure);

}  // namespace quorvel::py
