// The asynchronous element and span iterators.
#include "py/aio_call.h"

namespace quorvel::py {

void bind_aio_iter(nanobind::class_<PyAsyncDocument>&) {}
void register_async_element_iter_class(nanobind::module_&) {}
void register_async_span_iter_class(nanobind::module_&) {}

}  // namespace quorvel::py
