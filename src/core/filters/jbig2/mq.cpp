/*
 * Primes the arithmetic decoder from its first bytes so that decode can start at once.
 */
#include "core/filters/jbig2/mq.h"

namespace quorvel::core::filters::jbig2 {

MqDecoder::MqDecoder(std::span<const uint8_t> data) : data_(data) {
  c_ = static_cast<uint32_t>(byte_at(0)) << 16;
  byte_in();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x8000;
}

}  // namespace quorvel::core::filters::jbig2
