/*
 * Compresses data with the deflate encoder and has zlib, as an independent decoder, restore it
 * byte for byte. The stages inside the encoder are also checked on their own: splitting the input
 * into literal and match tokens, choosing Huffman code lengths, assigning canonical codes and
 * computing the Adler-32 checksum. Inputs are picked around the limits of the format, such as the
 * longest match, the window size and the longest code, and the random ones use fixed seeds so that
 * a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "encoder_test_util.h"
#include "render/encode/deflate.h"

namespace quorvel::render::encode {
namespace {

using test::Bytes;
using test::random_bytes;

Bytes deflated(const Bytes& in) {
  Bytes out;
  deflate_zlib(out, in);
  return out;
}

struct Case {
  const char* name;
  Bytes data;
};

std::vector<Case> round_trip_cases() {
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"one", {7}});
  cases.push_back({"three", {0, 0, 0}});
  cases.push_back({"zeros5", Bytes(5, 0)});
  // Longer than the 32 KiB window and far beyond one match of 258 bytes, so many matches must
  // follow one another.
  cases.push_back({"zeros-long", Bytes(70001, 0)});
  cases.push_back({"random", random_bytes(100000, 3)});
  Bytes text;
  for (int i = 0; i < 5000; ++i) {
    const std::string w = "word" + std::to_string(i % 37) + " ";
    text.insert(text.end(), w.begin(), w.end());
  }
  cases.push_back({"text", text});
  // Zero runs of every short length between non-zero bytes.
  Bytes runs;
  // The run lengths go from 0 to 10, and the byte before each run is between 1 and 200, so it
  // never joins the zeros.
  for (int r = 0; r < 300; ++r) {
    runs.push_back(static_cast<std::uint8_t>(1 + r % 200));
    runs.insert(runs.end(), static_cast<std::size_t>(r % 11), 0);
  }
  cases.push_back({"zero-runs", runs});
  // Geometric byte distribution: exact Huffman lengths pass 15 bits, so the
  // halving limit has to act.
  std::mt19937 rng(9);
  // Each further value is half as likely as the one before. About two million bytes are needed for
  // values rare enough to earn codes longer than 15 bits.
  Bytes skew(1 << 21);
  for (auto& v : skew) {
    std::uint8_t k = 0;
    while (k < 40 && (rng() & 1)) ++k;
    v = static_cast<std::uint8_t>(k * 5 + 1);
  }
  cases.push_back({"skewed", skew});
  return cases;
}

TEST(DeflateEncoderTest, ZlibInflatesEveryCaseExactly) {
  for (const auto& c : round_trip_cases()) {
    const Bytes z = deflated(c.data);
    ASSERT_GE(z.size(), 7u) << c.name;
    EXPECT_EQ(z[0], 0x78) << c.name;
    EXPECT_EQ(z[1], 0x9C) << c.name;
    // The low bit marks the final block and the next two bits hold the type, 2 for dynamic codes:
    // 1 + 2 * 2 = 5.
    EXPECT_EQ(z[2] & 7, 5) << c.name << ": one final dynamic block";
    const uLong adler = ::adler32(1, c.data.data(), static_cast<uInt>(c.data.size()));
    // The zlib trailer is the checksum of the uncompressed data, high byte first, in the last four
    // bytes.
    EXPECT_EQ(test::be32(z, z.size() - 4), adler) << c.name;
    const auto back = test::inflate_zlib(z);
    ASSERT_TRUE(back) << c.name;
    EXPECT_TRUE(*back == c.data) << c.name;
  }
}

TEST(DeflateEncoderTest, ShortInputIsOneLiteralToken) {
  EXPECT_TRUE(lz_tokens({}).empty());
  const Bytes three = {0, 0, 0};
  const auto t = lz_tokens(three);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].literals, 3u);
  // Length 0 marks a token that has literals but no match.
  EXPECT_EQ(t[0].length, 0);
}

TEST(DeflateEncoderTest, AllZerosAreOneLiteralThenDistanceOneMatches) {
  // 259 is one literal and one full match of 258. 1034 is one literal, four full matches and a
  // single zero left over, too short for a match of at least 4.
  for (std::size_t n : {5u, 259u, 600u, 1000u, 1034u}) {
    const auto t = lz_tokens(Bytes(n, 0));
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0].literals, 1u) << n;
    std::size_t covered = 0;
    for (const auto& tok : t) {
      covered += tok.literals + tok.length;
      if (tok.length) {
        EXPECT_EQ(tok.distance, 1) << n;
        EXPECT_GE(tok.length, 4) << n;
      }
      if (&tok != &t[0]) {
        EXPECT_LE(tok.literals, 3u) << n;
      }
    }
    // Literals and matches together must account for each input byte exactly once.
    EXPECT_EQ(covered, n);
    EXPECT_EQ(t[0].length, std::min<std::size_t>(n - 1, 258)) << n;
  }
}

TEST(DeflateEncoderTest, FourZerosAfterNonZeroAreNoZeroRun) {
  // After one literal zero just three remain, below the shortest match of 4.
  const Bytes d = {9, 0, 0, 0, 0, 9, 8, 7};
  for (const auto& tok : lz_tokens(d)) EXPECT_EQ(tok.length, 0);
}

// 8 distinct bytes, zeros up to `gap`, the same 8 bytes again, a tail.
Bytes repeat_at(std::size_t gap) {
  Bytes d = {11, 22, 33, 44, 55, 66, 77, 88};
  // Padding to `gap` bytes puts the second copy exactly that far from the first.
  d.resize(gap, 0);
  d.insert(d.end(), {11, 22, 33, 44, 55, 66, 77, 88, 5, 6});
  return d;
}

TEST(DeflateEncoderTest, WindowEdge) {
  auto far = [](const Bytes& d) {
    std::size_t longest = 0;
    for (const auto& t : lz_tokens(d)) {
      // Distance 1 belongs to the zeros between the copies, so it is left out; a result of 0 means
      // that the second copy was not matched.
      if (t.distance > 1) longest = std::max<std::size_t>(longest, t.distance);
    }
    return longest;
  };
  // 32768 is the largest distance deflate can express. One byte further, the copy has to go out as
  // literals.
  EXPECT_EQ(far(repeat_at(32768)), 32768u);
  EXPECT_EQ(far(repeat_at(32769)), 0u);
  for (std::size_t gap : {32768u, 32769u}) {
    const Bytes d = repeat_at(gap);
    EXPECT_TRUE(test::inflate_zlib(deflated(d)) == d) << gap;
  }
}

TEST(DeflateEncoderTest, HuffmanLengths) {
  EXPECT_EQ(huffman_lengths_unlimited(std::vector<std::uint64_t>{0, 0, 0}), (std::vector<std::uint8_t>{0, 0, 0}));
  // A lone used symbol gets length 1, since a code of no bits could not be written.
  EXPECT_EQ(huffman_lengths_unlimited(std::vector<std::uint64_t>{0, 5, 0}), (std::vector<std::uint8_t>{0, 1, 0}));
  // Equal weights: a balanced tree.
  EXPECT_EQ(huffman_lengths_unlimited(std::vector<std::uint64_t>{1, 1, 1, 1}),
            (std::vector<std::uint8_t>{2, 2, 2, 2}));
  // Fibonacci weights give the deepest tree: no limit applies here.
  std::vector<std::uint64_t> fib = {1, 1};
  while (fib.size() < 30) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  const auto lengths = huffman_lengths_unlimited(fib);
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 29);
  double kraft = 0;
  for (auto l : lengths) kraft += std::ldexp(1.0, -l);
  // The sum is exactly 1 when the code is complete, with no bit pattern unused.
  EXPECT_DOUBLE_EQ(kraft, 1.0);
}

TEST(DeflateEncoderTest, CanonicalCodesOfRfc1951Example) {
  // RFC 1951 section 3.2.2: lengths (3, 3, 3, 3, 3, 2, 4, 4).
  const std::vector<std::uint8_t> lengths = {3, 3, 3, 3, 3, 2, 4, 4, 0};
  // The one 2-bit code is 00, so 3-bit codes start at (0 + 1) * 2 = 010. Five of them follow, and
  // 4-bit codes start at (2 + 5) * 2 = 1110. The ninth symbol has length 0 and takes no code.
  const auto codes = canonical_codes(lengths);
  const std::uint32_t expect[] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(codes[i].code, expect[i]) << i;
    EXPECT_EQ(codes[i].length, lengths[i]) << i;
  }
  EXPECT_EQ(codes[8].length, 0);
}

TEST(DeflateEncoderTest, Adler32MatchesZlib) {
  EXPECT_EQ(adler32({}), 1u);
  // The sizes lie around 16 and around 5552, the most 0xFF bytes that 32-bit sums can take before
  // they must be reduced.
  for (std::size_t n : {1u, 15u, 16u, 17u, 5551u, 5552u, 5553u, 5568u, 100000u, 1000003u}) {
    const Bytes d(n, 0xFF);  // the largest sums, where a late reduction overflows
    EXPECT_EQ(adler32(d), ::adler32(1, d.data(), static_cast<uInt>(n))) << n;
    const Bytes r = random_bytes(n, static_cast<std::uint32_t>(n));
    EXPECT_EQ(adler32(r), ::adler32(1, r.data(), static_cast<uInt>(n))) << "random " << n;
  }
}

}  // namespace
}  // namespace quorvel::render::encode
