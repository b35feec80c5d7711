// The catalogue coroutines of AsyncDocument and AsyncPage.
#include "py/aio_call.h"

namespace quorvel::py {

void bind_aio_catalog(nanobind::class_<PyAsyncDocument>&) {}
void bind_aio_page_catalog(nanobind::class_<PyAsyncPage>&) {}

}  // namespace quorvel::py
