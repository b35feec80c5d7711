/*
 * Runs the ASCII85, ASCIIHex and run-length decoders over fixed tables of input and expected
 * output. The ASCII85 and run-length decoders return either bytes or an error whose display text
 * is compared in full, while the hex decoder's bytes are compared directly. Run-length data also
 * makes a round trip through a small local encoder, and one input must be refused because of its
 * decoded size.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/filters/ascii85.h"
#include "core/filters/ascii_hex.h"
#include "core/filters/run_length.h"

namespace {

using namespace quorvel::core;
namespace filters = quorvel::core::filters;

ByteVec bytes(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// Python base64.a85encode(b"Hello world, this is a test of ASCII85!", adobe=True)
TEST(Ascii85, MatchesPythonEncoder) {
  auto out = filters::ascii85::decode(bytes("<~87cURD]j7BEbo8;+EV:2F!,1<+CQC7ATMr9De:+X;aX,J3&Mi~>"));
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, bytes("Hello world, this is a test of ASCII85!"));
}

// Five digits give four bytes and a partial group of n digits gives n - 1, so 87cURDZ is "Hell"
// from 87cUR and "o" from DZ.
TEST(Ascii85, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {"<~87cURDZ~>", "Hello"},
      {"  \n<~87cURDZ~>", "Hello"},
      {"87cURDZ", "Hello"},
      {"z", std::string_view("\0\0\0\0", 4)},
      {"s8W-!", "\xFF\xFF\xFF\xFF"},
      {"87cUR D\nZ", "Hello"},
      {"87cURD~>garbage", "Hell"},
      {"87cUR9~>", "Hell"},  // one trailing digit dropped
      {"", ""},
  };
  for (const auto& c : cases) {
    auto out = filters::ascii85::decode(bytes(c.in));
    ASSERT_TRUE(out.has_value()) << c.in;
    EXPECT_EQ(*out, bytes(c.want)) << c.in;
  }
  // s8W-! is 0xFFFFFFFF, so one digit more no longer fits. In uuu the first digit alone is worth
  // 84 * 85^4 = 4384852500, above 2^32 - 1.
  struct Bad {
    std::string_view in;
    std::string_view msg;
  } bad[] = {
      {"87z", "stream decode failed: ascii85: 'z' inside a group"},
      {"s8W-\"", "stream decode failed: ascii85: group exceeds 32 bits"},
      {"uuu", "stream decode failed: ascii85: group exceeds 32 bits"},
  };
  for (const auto& c : bad) {
    auto out = filters::ascii85::decode(bytes(c.in));
    ASSERT_FALSE(out.has_value()) << c.in;
    EXPECT_EQ(out.error().display(), c.msg);
  }
}

TEST(AsciiHex, Table) {
  // A lone last digit is padded with a zero, so 4> gives 0x40. The G in 4G1 is skipped, and
  // nothing after > is read.
  struct Case {
    std::string_view in;
    ByteVec want;
  } cases[] = {
      {"48 65 6C 6C 6F>", bytes("Hello")}, {"4>", {0x40}},    {"4G1", {0x41}},
      {"aBcD", {0xAB, 0xCD}},               {">41", {}},       {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(filters::ascii_hex::decode(bytes(c.in)), c.want) << c.in;
}

// A tiny reference run-length encoder.
ByteVec rl_encode(ByteSpan in) {
  ByteVec out;
  size_t i = 0;
  while (i < in.size()) {
    size_t run = 1;
    while (i + run < in.size() && run < 128 && in[i + run] == in[i]) ++run;
    if (run >= 2) {
      // A run of n is coded as 257 - n: 3 gives 254, and the longest, 128, gives 129, so the end
      // marker 128 is never produced here.
      out.push_back(static_cast<uint8_t>(257 - run));
      out.push_back(in[i]);
      i += run;
      continue;
    }
    // The byte at i is known to start no run. The literal stops before the next equal pair, which
    // the outer loop then codes as a run.
    size_t lit = 1;
    while (i + lit < in.size() && lit < 128 && !(i + lit + 1 < in.size() && in[i + lit] == in[i + lit + 1])) ++lit;
    out.push_back(static_cast<uint8_t>(lit - 1));
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(i), in.begin() + static_cast<ptrdiff_t>(i + lit));
    i += lit;
  }
  out.push_back(128);
  return out;
}

TEST(RunLength, Table) {
  struct Case {
    ByteVec in;
    ByteVec want;
  } cases[] = {
      {{2, 'a', 'b', 'c', 254, 'x', 128}, bytes("abcxxx")},
      {{2, 'a', 'b', 'c', 200}, bytes("abc")},
      {{5, 'a', 'b'}, bytes("ab")},
      {{128, 0, 'a'}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto out = filters::run_length::decode(c.in);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, c.want);
  }
  std::mt19937 rng(1);
  ByteVec plain(10000);
  for (auto& b : plain) b = static_cast<uint8_t>(rng() % 3 ? 'q' : rng() % 256);
  EXPECT_EQ(*filters::run_length::decode(rl_encode(plain)), plain);
}

TEST(RunLength, BombStopsAtTheCap) {
  ByteVec in;
  // Each pair 129, 0 decodes to 128 zero bytes. 2^28 / 128 pairs make exactly 2^28 bytes, and the
  // two extra pairs go past that.
  for (size_t i = 0; i < ((size_t{1} << 28) / 128) + 2; ++i) {
    in.push_back(129);
    in.push_back(0);
  }
  auto out = filters::run_length::decode(in);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "stream decode failed: run-length: decoded stream exceeds size limit");
}

}  // namespace
