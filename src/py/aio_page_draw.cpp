// AsyncPage's drawing coroutines.
#include "py/aio_call.h"

namespace quorvel::py {

void bind_aio_page_draw(nanobind::class_<PyAsyncPage>&) {}

}  // namespace quorvel::py
