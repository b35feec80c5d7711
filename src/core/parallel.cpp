#include "core/parallel.h"

#include <unistd.h>

#include <algorithm>

namespace quorvel::core {

size_t online_processors() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<size_t>(n) : 1;
}

size_t worker_count(size_t pages) { return std::min(pages, online_processors()); }

}  // namespace quorvel::core
