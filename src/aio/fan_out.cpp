/*
 * Bounds the worker count by the positions and the online processors.
 */
#include "aio/fan_out.h"

#include "core/parallel.h"

namespace quorvel::aio {

size_t fan_out_workers(size_t positions) {
  return std::min(std::max<size_t>(positions, 1), core::online_processors());
}

}  // namespace quorvel::aio
