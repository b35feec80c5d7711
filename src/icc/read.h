// Big-endian readers over profile bytes; callers check the bounds first.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/bytes.h"

namespace quorvel::icc {

inline uint16_t be16(core::ByteSpan b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
inline uint32_t be32(core::ByteSpan b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}
inline float s15f16(core::ByteSpan b, size_t at) {
  return static_cast<float>(static_cast<int32_t>(be32(b, at)) / 65536.0);
}
// Four signature bytes at an offset.
inline bool sig_is(core::ByteSpan b, size_t at, std::string_view sig) {
  return sig.size() == 4 && b.size() >= 4 && at <= b.size() - 4 && std::memcmp(b.data() + at, sig.data(), 4) == 0;
}

}  // namespace quorvel::icc
