#include <gtest/gtest.h>

#include <map>
#include <random>

#include "core/filters/lzw.h"

namespace {

using namespace quorvel::core;
namespace lzw = quorvel::core::filters::lzw;

// A small reference encoder: clear code first, a clear whenever the table
// fills (unless keep_full), end-of-data last.
ByteVec lzw_encode(ByteSpan in, int early, bool keep_full = false, bool end_code = true) {
  ByteVec out;
  uint32_t acc = 0;
  int nbits = 0;
  int width = 9;
  auto put = [&](unsigned code) {
    acc = acc << width | code;
    nbits += width;
    while (nbits >= 8) {
      out.push_back(static_cast<uint8_t>(acc >> (nbits - 8)));
      nbits -= 8;
    }
    acc &= (1u << nbits) - 1;
  };
  std::map<std::pair<int, uint8_t>, int> dict;
  int next = 258;
  put(256);
  int cur = -1;
  for (uint8_t b : in) {
    if (cur < 0) {
      cur = b;
      continue;
    }
    auto it = dict.find({cur, b});
    if (it != dict.end()) {
      cur = it->second;
      continue;
    }
    put(static_cast<unsigned>(cur));
    if (next < 4096) dict[{cur, b}] = next++;
    if (next + early > (1 << width) && width < 12) ++width;
    if (next == 4096 && !keep_full) {
      put(256);
      dict.clear();
      next = 258;
      width = 9;
    }
    cur = b;
  }
  if (cur >= 0) {
    put(static_cast<unsigned>(cur));
    if (next < 4096) ++next;
    if (next + early > (1 << width) && width < 12) ++width;
  }
  if (end_code) put(257);
  if (nbits) out.push_back(static_cast<uint8_t>(acc << (8 - nbits)));
  return out;
}

ByteVec sample(size_t n, unsigned alphabet) {
  ByteVec v(n);
  std::mt19937 rng(3);
  for (auto& b : v) b = static_cast<uint8_t>('a' + rng() % alphabet);
  return v;
}

Dict early_change(int v) {
  Dict d;
  d.insert(Name("EarlyChange"), Object(v));
  return d;
}

TEST(Lzw, RoundTripsAgainstReferenceEncoder) {
  for (unsigned alphabet : {2u, 5u, 26u}) {
    for (size_t n : {0ul, 1ul, 2ul, 100ul, 70000ul}) {
      const ByteVec plain = sample(n, alphabet);
      auto out = lzw::decode(lzw_encode(plain, 1), nullptr);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, plain) << alphabet << " " << n;
      Dict d = early_change(0);
      auto out0 = lzw::decode(lzw_encode(plain, 0), &d);
      ASSERT_TRUE(out0.has_value());
      EXPECT_EQ(*out0, plain) << "early 0 " << alphabet << " " << n;
    }
  }
}

TEST(Lzw, EarlyChangeMatters) {
  const ByteVec plain = sample(5000, 7);
  Dict d = early_change(0);
  auto wrong = lzw::decode(lzw_encode(plain, 1), &d);
  ASSERT_TRUE(wrong.has_value());
  EXPECT_NE(*wrong, plain);
}

TEST(Lzw, FullTableContinuesWithTwelveBitCodes) {
  const ByteVec plain = sample(200000, 26);
  auto out = lzw::decode(lzw_encode(plain, 1, /*keep_full=*/true), nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, plain);
}

TEST(Lzw, MissingEndCodeAndBadCode) {
  const ByteVec plain = sample(3000, 4);
  auto out = lzw::decode(lzw_encode(plain, 1, false, /*end_code=*/false), nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, plain);
  // clear, 'A', then code 300 (beyond the next free entry): stops after 'A'.
  const ByteVec bad = {0x80, 0x10, 0x65, 0x80};
  auto b = lzw::decode(bad, nullptr);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(*b, ByteVec({'A'}));
  EXPECT_TRUE(lzw::decode(ByteVec{0xFF}, nullptr)->empty());
}

TEST(Lzw, BombStopsAtTheCap) {
  // After a clear, 'x' then every next free code: each string is one byte
  // longer than the last, about 8 MiB per table. Repeat past 256 MiB.
  ByteVec enc;
  uint64_t acc = 0;
  int nbits = 0;
  auto put = [&](unsigned code, int width) {
    acc = acc << width | code;
    nbits += width;
    while (nbits >= 8) {
      enc.push_back(static_cast<uint8_t>(acc >> (nbits - 8)));
      nbits -= 8;
    }
  };
  for (int table = 0; table < 40; ++table) {
    int width = 9;
    put(256, width);
    put('x', width);
    unsigned next = 258;
    while (next < 4095) {
      put(next, width);
      ++next;
      if (width < 12 && next + 1 >= (1u << width)) ++width;
    }
    put(256, width);
    width = 9;
  }
  auto r = lzw::decode(enc, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "stream decode failed: lzw: decoded stream exceeds size limit");
}

}  // namespace
