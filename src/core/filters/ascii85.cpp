/*
 * Decodes base-85 text in one pass, gathering five digits into a 32-bit group that is written high
 * byte first; a short last group is finished after the loop.
 */
#include "core/filters/ascii85.h"

#include "core/filters/params.h"

namespace quorvel::core::filters::ascii85 {

Result<ByteVec> decode(ByteSpan input) {
  size_t i = 0;
  while (i < input.size() && is_pdf_space(input[i])) ++i;
  if (i + 1 < input.size() && input[i] == '<' && input[i + 1] == '~') i += 2;
  ByteVec out;
  out.reserve((input.size() - i) / 5 * 4 + 4);
  uint64_t value = 0;
  unsigned digits = 0;
  auto emit = [&](unsigned n) -> bool {
    // The 64-bit value lets an oversized group such as uuuuu be caught here instead of wrapping.
    if (value > 0xFFFFFFFFu) return false;
    for (unsigned k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(value >> (24 - 8 * k)));
    return true;
  };
  for (; i < input.size(); ++i) {
    const uint8_t c = input[i];
    if (c == '~') break;
    if (c == 'z') {
      if (digits != 0) return fail(Error::decode("ascii85: 'z' inside a group"));
      out.insert(out.end(), 4, 0);
      continue;
    }
    if (c < '!' || c > 'u') continue;
    value = value * 85 + (c - '!');
    if (++digits == 5) {
      if (!emit(4)) return fail(Error::decode("ascii85: group exceeds 32 bits"));
      value = 0;
      digits = 0;
    }
  }
  if (digits >= 2) {
    const unsigned n = digits;
    // Padding with the top digit, 84, offsets the truncation: n digits give n - 1 bytes. A lone
    // digit yields nothing.
    for (; digits < 5; ++digits) value = value * 85 + 84;
    if (!emit(n - 1)) return fail(Error::decode("ascii85: group exceeds 32 bits"));
  }
  return out;
}

}  // namespace quorvel::core::filters::ascii85
