/*
 * Tests the Flate decoder with data made by zlib itself and with a few hand-built bytes.
 * flate::inflate is given the framing and also reports whether the stream reached its end, while
 * flate::decode works out the framing alone and returns only the data. Damaged input must still
 * give what was decoded before the fault. The remaining cases sit at the size cap and at the
 * scratch buffer size, where an error of one byte would show.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "core/filters/flate.h"
#include "core/filters/params.h"

namespace {

using namespace quorvel::core;
namespace flate = quorvel::core::filters::flate;

// `flush` Z_SYNC_FLUSH leaves out the final block: a stream that decodes to all of `in` and
// then wants more input.
ByteVec deflate_bytes(ByteSpan in, bool zlib_framed, int level = 6, int flush = Z_FINISH) {
  // In zlib, 15 window bits mean a header and checksum around the data, and -15 means bare deflate
  // data.
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, zlib_framed ? 15 : -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  ByteVec out(deflateBound(&zs, in.size()) + 16);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // Only Z_FINISH can return Z_STREAM_END; a completed sync flush returns Z_OK. Either way a
  // single call must take all the input, which is why the buffer is sized up front.
  EXPECT_EQ(deflate(&zs, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The fixed seed gives the same text on each run. The last word is cut so that the size is exactly
// n, which the tests at size limits depend on.
ByteVec sample_text(size_t n) {
  ByteVec v;
  std::mt19937 rng(7);
  while (v.size() < n) {
    std::string w = "word" + std::to_string(rng() % 500) + " ";
    v.insert(v.end(), w.begin(), w.end());
  }
  v.resize(n);
  return v;
}

TEST(Flate, ZlibAndRawFraming) {
  const ByteVec plain = sample_text(100000);
  for (bool framed : {true, false}) {
    auto out = flate::decode(deflate_bytes(plain, framed), nullptr);
    ASSERT_TRUE(out.has_value()) << framed;
    EXPECT_EQ(*out, plain) << framed;
  }
}

TEST(Flate, HeaderAfterLeadingWhitespace) {
  const ByteVec plain = sample_text(500);
  // The line break stands where the zlib header should be, so the decoder has to step over it
  // before it judges the framing.
  ByteVec in = {'\r', '\n'};
  ByteVec z = deflate_bytes(plain, true);
  in.insert(in.end(), z.begin(), z.end());
  auto out = flate::decode(in, nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, plain);
}

TEST(Flate, RawDataThatLooksLikeAHeaderIsRetriedRaw) {
  // A raw stored block of 29 bytes: its first two bytes 08 1D also pass the
  // zlib header test, but as zlib data the block lengths are nonsense.
  const std::string text = "twenty-nine bytes of payload";
  // 08 opens a stored block that is not the last, 1D 00 is the length 29 and E2 FF its complement.
  // 0x081D is 2077 = 31 * 67, which is why it passes as a zlib header. Read that way, the block
  // would start at the third byte with length 0xFFE2, and "tw" is not its complement.
  ByteVec raw = {0x08, 0x1D, 0x00, 0xE2, 0xFF};
  raw.insert(raw.end(), text.begin(), text.end());
  raw.push_back('!');
  // An empty final block that ends the raw stream: the last-block flag, length 0 and its
  // complement.
  for (uint8_t b : {0x01, 0x00, 0x00, 0xFF, 0xFF}) raw.push_back(b);
  // With zlib framing forced, the call succeeds but gives no data; decode has to take that as a
  // reason to try the raw form.
  auto z = flate::inflate(raw, true);
  ASSERT_TRUE(z.has_value());
  EXPECT_TRUE(z->data.empty());
  auto out = flate::decode(raw, nullptr);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(std::string(out->begin(), out->end()), text + "!");
}

TEST(Flate, TruncatedAndCorruptKeepDecodedPrefix) {
  const ByteVec plain = sample_text(200000);
  ByteVec z = deflate_bytes(plain, true);
  ByteVec cut(z.begin(), z.begin() + static_cast<ptrdiff_t>(z.size() / 2));
  auto out = flate::decode(cut, nullptr);
  ASSERT_TRUE(out.has_value());
  ASSERT_GT(out->size(), 1000u);
  EXPECT_TRUE(std::equal(out->begin(), out->end(), plain.begin()));

  auto in = flate::inflate(cut, true);
  ASSERT_TRUE(in.has_value());
  EXPECT_FALSE(in->ended);
  auto whole = flate::inflate(z, true);
  ASSERT_TRUE(whole.has_value());
  EXPECT_TRUE(whole->ended);
  // A bad checksum still gives the data.
  z.back() ^= 0xFF;
  // The flipped byte is the last of the checksum, which comes after all the compressed data.
  auto bad_sum = flate::decode(z, nullptr);
  ASSERT_TRUE(bad_sum.has_value());
  EXPECT_EQ(*bad_sum, plain);
}

TEST(Flate, NothingDecodableAndEmpty) {
  // These bytes fail both ways: 0xFFFF is not a multiple of 31, so it is no zlib header, and as
  // raw data the first block has the reserved type. Empty input, in contrast, is a success with no
  // output.
  const ByteVec junk = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  auto out = flate::decode(junk, nullptr);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "stream decode failed: flate: no decodable data");
  auto empty = flate::decode({}, nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(Flate, BombStopsAtTheCap) {
  // 300 MiB of zeros compresses to about 300 KiB.
  const size_t n = size_t{300} << 20;
  z_stream zs{};
  ASSERT_EQ(deflateInit(&zs, 9), Z_OK);
  ByteVec zeros(1 << 20, 0), out(1 << 20);
  ByteVec z;
  // Input goes in 1 MiB at a time, so the 300 MiB never sit in memory at once. The inner loop runs
  // again while the output buffer comes back full, since zlib may then hold more, and the last
  // piece carries Z_FINISH.
  for (size_t done = 0; done < n; done += zeros.size()) {
    zs.next_in = zeros.data();
    zs.avail_in = static_cast<uInt>(zeros.size());
    const int flush = done + zeros.size() >= n ? Z_FINISH : Z_NO_FLUSH;
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, flush);
      z.insert(z.end(), out.data(), out.data() + (out.size() - zs.avail_out));
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  auto r = flate::decode(z, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "stream decode failed: flate: decoded stream exceeds size limit");
}

TEST(Flate, ExactlyTheCapIsAllowed) {
  ByteVec zeros(quorvel::core::filters::kMaxDecodedSize, 0);
  ByteVec z = deflate_bytes(zeros, true, 1);
  zeros = {};
  auto r = flate::inflate(z, true);
  // The cap itself is allowed: the decoder must see the end of the stream here, not report the
  // limit as reached.
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->ended);
  EXPECT_EQ(r->data.size(), quorvel::core::filters::kMaxDecodedSize);
}

}  // namespace

TEST(Flate, ResultsAroundTheScratchSize) {
  // Streams decoding to less than the per-thread scratch (256 KiB), exactly its size and one
  // byte past it, ended and cut short: the hand-off to the growing buffer keeps every byte and
  // whether the stream ended.
  constexpr size_t kScratch = size_t{256} << 10;
  for (const size_t n : {kScratch - 1, kScratch, kScratch + 1}) {
    SCOPED_TRACE(n);
    const ByteVec plain = sample_text(n);
    for (const bool finished : {true, false}) {
      SCOPED_TRACE(finished ? "ended" : "cut short");
      // A sync flush puts out all n bytes but no final block, so both variants must give the same
      // data and differ only in `ended`.
      const ByteVec z = deflate_bytes(plain, true, 6, finished ? Z_FINISH : Z_SYNC_FLUSH);
      auto out = flate::inflate(z, true);
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(out->ended, finished);
      EXPECT_EQ(out->data.size(), n);
      EXPECT_TRUE(out->data == plain);
    }
  }
}
