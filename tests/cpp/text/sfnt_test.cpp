// The Windows-cmap check of embedded sfnt programs, over hand-built table
// directories and a real TrueType file.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "text/sfnt.h"

namespace quorvel::text {
namespace {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<uint16_t>(v));
}

// An sfnt with the given table tags (cmap last) and a cmap with these platforms.
Bytes sfnt(uint32_t version, std::vector<uint32_t> tags, std::vector<uint16_t> platforms) {
  Bytes b;
  put32(b, 0, version);
  put16(b, 4, static_cast<uint16_t>(tags.size()));
  size_t cmap_at = 12 + 16 * tags.size();
  for (size_t i = 0; i < tags.size(); ++i) {
    put32(b, 12 + 16 * i, tags[i]);
    put32(b, 12 + 16 * i + 8, static_cast<uint32_t>(cmap_at));
  }
  put16(b, cmap_at, 0);
  put16(b, cmap_at + 2, static_cast<uint16_t>(platforms.size()));
  for (size_t k = 0; k < platforms.size(); ++k) {
    put16(b, cmap_at + 4 + 8 * k, platforms[k]);
    put16(b, cmap_at + 6 + 8 * k, 1);
    put32(b, cmap_at + 8 + 8 * k, 0);
  }
  return b;
}

constexpr uint32_t kCmap = 0x636D6170, kGlyf = 0x676C7966, kTrue = 0x74727565, kOtto = 0x4F54544F;

TEST(SfntCmap, Platforms) {
  EXPECT_TRUE(sfnt::cmap_platforms(sfnt(0x00010000, {kGlyf, kCmap}, {1, 3})));
  EXPECT_TRUE(sfnt::cmap_platforms(sfnt(kTrue, {kCmap}, {3})));
  EXPECT_TRUE(sfnt::cmap_platforms(sfnt(kOtto, {kCmap}, {0, 3})));
  EXPECT_FALSE(sfnt::cmap_platforms(sfnt(0x00010000, {kCmap}, {1, 0})));
  EXPECT_FALSE(sfnt::cmap_platforms(sfnt(0x00010000, {kGlyf}, {3})));   // no cmap table
  EXPECT_FALSE(sfnt::cmap_platforms(sfnt(0x00020000, {kCmap}, {3})));   // not an sfnt
  EXPECT_FALSE(sfnt::cmap_platforms(sfnt(0x00010000, {kCmap}, {})));    // no subtables
  EXPECT_FALSE(sfnt::cmap_platforms({}));
  EXPECT_FALSE(sfnt::cmap_platforms(Bytes{0, 1, 0, 0}));
}

TEST(SfntCmap, TruncatedData) {
  Bytes good = sfnt(0x00010000, {kGlyf, kCmap}, {1, 3});
  ASSERT_TRUE(sfnt::cmap_platforms(good));
  // Cut everywhere: never a read past the end, and the answer only stays
  // true while the platform-3 record is whole enough to read its ID.
  const size_t last_platform = 12 + 32 + 4 + 8;
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(sfnt::cmap_platforms(cut), n >= last_platform + 2) << n;
  }
  // A record that straddles the end: numTables says 3, the data holds 2.5.
  Bytes straddle = sfnt(0x00010000, {kGlyf, kGlyf}, {3});
  straddle.resize(12 + 32 + 8);
  put16(straddle, 4, 3);
  put32(straddle, 12 + 32, kCmap);
  straddle.resize(12 + 32 + 6);
  EXPECT_FALSE(sfnt::cmap_platforms(straddle));
  // A cmap offset outside the data.
  Bytes far = good;
  put32(far, 12 + 16 + 8, 0xFFFFFFF0u);
  EXPECT_FALSE(sfnt::cmap_platforms(far));
  // More subtables announced than the data holds, none of the present ones Windows.
  Bytes few = sfnt(0x00010000, {kCmap}, {1});
  put16(few, 12 + 16 + 2, 60000);
  EXPECT_FALSE(sfnt::cmap_platforms(few));
}

TEST(SfntCmap, RealFont) {
  std::ifstream f("/usr/share/fonts/truetype/croscore/Arimo-Regular.ttf", std::ios::binary);
  if (!f) GTEST_SKIP() << "fonts-croscore is not installed";
  Bytes data((std::istreambuf_iterator<char>(f)), {});
  EXPECT_TRUE(sfnt::cmap_platforms(data));
}

}  // namespace
}  // namespace quorvel::text
