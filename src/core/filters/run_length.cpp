#include "core/filters/run_length.h"

#include <algorithm>

#include "core/filters/params.h"

namespace quorvel::core::filters::run_length {

Result<ByteVec> decode(ByteSpan input) {
  ByteVec out;
  out.reserve(std::min<size_t>(input.size() * 2, kMaxDecodedSize));
  size_t i = 0;
  while (i < input.size()) {
    if (out.size() > kMaxDecodedSize) return fail(Error::decode("run-length: decoded stream exceeds size limit"));
    const uint8_t n = input[i++];
    if (n == 128) break;
    if (n < 128) {
      const size_t len = std::min<size_t>(size_t{n} + 1, input.size() - i);
      out.insert(out.end(), input.begin() + static_cast<ptrdiff_t>(i), input.begin() + static_cast<ptrdiff_t>(i + len));
      i += len;
    } else {
      if (i >= input.size()) break;
      out.insert(out.end(), 257 - size_t{n}, input[i++]);
    }
  }
  return out;
}

}  // namespace quorvel::core::filters::run_length
