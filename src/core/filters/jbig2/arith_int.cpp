/*
 * Decodes integers and symbol IDs bit by bit from the MQ decoder. Both functions pick each bit's
 * context from the bits already read, kept in prev behind a leading 1.
 */
#include "core/filters/jbig2/arith_int.h"

namespace quorvel::core::filters::jbig2 {

std::optional<int32_t> decode_int(MqDecoder& mq, MqContexts& cx) {
  if (mq.past_end_bits() >= 32) return std::nullopt;
  const size_t last = cx.size() - 1;
  uint32_t prev = 1;
  auto bit = [&]() {
    const int d = mq.decode(cx[prev > last ? last : prev]);
    // From 256 on, the low eight bits slide while bit 8 stays set, keeping the index within 256 to
    // 511.
    prev = prev < 256 ? ((prev << 1) | static_cast<uint32_t>(d)) : ((((prev << 1) | static_cast<uint32_t>(d)) & 511) | 256);
    return d;
  };
  const int s = bit();
  int bits;
  uint64_t offset;
  if (!bit()) {
    bits = 2, offset = 0;
  } else if (!bit()) {
    bits = 4, offset = 4;
  } else if (!bit()) {
    bits = 6, offset = 20;
  } else if (!bit()) {
    bits = 8, offset = 84;
  } else if (!bit()) {
    bits = 12, offset = 340;
  } else {
    bits = 32, offset = 4436;
  }
  uint64_t v = 0;
  for (int i = 0; i < bits; ++i) v = (v << 1) | static_cast<uint64_t>(bit());
  v += offset;
  if (s == 0) {
    if (v < (1ull << 31)) return static_cast<int32_t>(v);
    return std::nullopt;
  }
  // Negative zero means OOB; a magnitude of 2^31 still fits as INT32_MIN.
  if (v == 0 || v > (1ull << 31)) return std::nullopt;
  return static_cast<int32_t>(-static_cast<int64_t>(v));
}

uint32_t decode_iaid(MqDecoder& mq, IaidCtx& cx) {
  const size_t last = cx.ctx.size() - 1;
  uint32_t prev = 1;
  for (uint32_t i = 0; i < cx.code_len; ++i) {
    const int d = mq.decode(cx.ctx[prev > last ? last : prev]);
    prev = (prev << 1) | static_cast<uint32_t>(d);
  }
  // Removes the leading 1: bits 101 take prev through 3, 6 and 13, and 13 - 8 = 5.
  return prev - (1u << cx.code_len);
}

}  // namespace quorvel::core::filters::jbig2
