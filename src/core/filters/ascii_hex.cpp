/*
 * Turns pairs of hex digits into bytes, skipping characters that are not digits and stopping at
 * '>' or the end of input.
 */
#include "core/filters/ascii_hex.h"

namespace quorvel::core::filters::ascii_hex {

ByteVec decode(ByteSpan input) {
  ByteVec out;
  out.reserve(input.size() / 2 + 1);
  int high = -1;
  for (uint8_t c : input) {
    if (c == '>') break;
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // An odd last digit is the high half: 7 alone gives 0x70.
  if (high >= 0) out.push_back(static_cast<uint8_t>(high << 4));
  return out;
}

}  // namespace quorvel::core::filters::ascii_hex
