// AsyncPage's text coroutines.
#include "py/aio_call.h"

namespace quorvel::py {

void bind_aio_page_text(nanobind::class_<PyAsyncPage>&) {}

}  // namespace quorvel::py
