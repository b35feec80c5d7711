// AsyncDocument's whole-document coroutines.
#include "py/aio_call.h"

namespace quorvel::py {

void bind_aio_whole(nanobind::class_<PyAsyncDocument>&) {}

}  // namespace quorvel::py
