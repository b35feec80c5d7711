#include "aio/fetcher.h"

#include <algorithm>

namespace quorvel::aio {
namespace {

// The buffer grows as bytes arrive rather than being sized from the range
// up front, so a source that delivers far less than asked costs little.
constexpr size_t kFirstStep = size_t{1} << 20;

}  // namespace

Result<core::ByteVec> Fetcher::read_range(uint64_t start, uint64_t end, std::stop_token stop) const {
  uint64_t n = end > start ? end - start : 0;
  core::ByteVec buf;
  uint64_t filled = 0;
  while (filled < n) {
    if (stop.stop_requested()) return fail(err::Cancelled{});
    if (buf.size() == filled) {
      uint64_t grown = std::min<uint64_t>(n, std::max<uint64_t>(kFirstStep, 2 * filled));
      buf.resize(static_cast<size_t>(grown));
    }
    std::span<uint8_t> rest(buf.data() + filled, buf.size() - filled);
    auto got = backend_->read_at(start + filled, rest, stop);
    if (!got) return fail(Error::from(std::move(got.error())));
    if (*got == 0) return fail(err::Truncated{start, n, filled});
    filled += std::min<uint64_t>(*got, rest.size());
  }
  return buf;
}

Result<core::ByteVec> Fetcher::window(uint64_t offset, uint64_t length, std::stop_token stop) const {
  uint64_t want_end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
  uint64_t end = std::min(want_end, len_);
  if (offset >= end) return core::ByteVec{};
  return read_range(offset, end, stop);
}

}  // namespace quorvel::aio
