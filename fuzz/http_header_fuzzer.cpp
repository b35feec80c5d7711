// Content-Length and Content-Range values as a hostile server sends them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aio/http/headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view v(reinterpret_cast<const char*>(data), size);
  auto n = quorvel::aio::http::parse_content_length(v);
  if (n && v.empty()) __builtin_trap();
  if (auto r = quorvel::aio::http::parse_content_range(v)) {
    if (r->first > r->last || (r->total && r->last >= *r->total)) __builtin_trap();
  }
  return 0;
}
