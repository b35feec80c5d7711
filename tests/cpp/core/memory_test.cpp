// fill_bytes: every byte of the range set at any size and alignment, on
// both sides of the size where the fill bypasses the caches, and not one
// byte outside it.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "core/memory.h"

namespace quorvel::core {
namespace {

TEST(MemoryTest, FillBytesSetsExactlyTheRange) {
  constexpr std::size_t kStreamed = std::size_t{256} << 10;
  constexpr std::size_t kGuard = 64;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{17}, kStreamed - 1, kStreamed,
                              kStreamed + 1, kStreamed + 63, 3 * kStreamed + 45}) {
    for (const std::size_t offset : {0, 1, 7, 15, 16, 33}) {
      std::vector<unsigned char> buffer(n + 2 * kGuard, 0x11);
      fill_bytes(buffer.data() + kGuard + offset, 0xFE, n);
      const std::size_t begin = kGuard + offset;
      std::size_t wrong = 0, first_wrong = 0;
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        const unsigned char want = i >= begin && i < begin + n ? 0xFE : 0x11;
        if (buffer[i] != want && wrong++ == 0) first_wrong = i;
      }
      EXPECT_EQ(wrong, 0u) << n << " bytes at offset " << offset << ", first wrong byte " << first_wrong;
    }
  }
}

}  // namespace
}  // namespace quorvel::core
