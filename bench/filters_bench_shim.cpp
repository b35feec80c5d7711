// C entry points into the stream decoders for filters_bench.py (ctypes).
#include <cstddef>
#include <cstdint>

#include "core/filters/ccitt/decoder.h"
#include "core/filters/flate.h"

using namespace quorvel::core;

// Both entry points view the caller's buffer through a span, decode it and return only the decoded
// size, or -1 on failure, so the decoded bytes never cross into Python.
extern "C" long qv_flate(const uint8_t* data, size_t len) {
  auto r = filters::flate::decode(ByteSpan(data, len), nullptr);
  return r ? static_cast<long>(r->size()) : -1;
}

extern "C" long qv_ccitt(const uint8_t* data, size_t len, uint32_t columns, uint32_t rows, int32_t k) {
  filters::ccitt::FaxParams p{columns, rows, k, false, false};
  auto r = filters::ccitt::decode_packed(ByteSpan(data, len), p, false);
  return r ? static_cast<long>(r->size()) : -1;
}
