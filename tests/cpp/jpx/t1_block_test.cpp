#include <gtest/gtest.h>

#include <vector>

#include "jpx/t1.h"

using namespace quorvel::jpx;

namespace {

CodeBlockInput block(uint32_t w, uint32_t h, uint8_t mb, uint32_t p, std::vector<CodeBlockSegment> segs,
                     uint8_t style = 0) {
  CodeBlockInput in;
  in.x0 = 0;
  in.y0 = 0;
  in.x1 = w;
  in.y1 = h;
  in.mb = mb;
  in.p = p;
  in.style = style;
  in.segments = std::move(segs);
  return in;
}

const std::vector<uint8_t> kBody(64, 0x5A);

}  // namespace

TEST(JpxTier1, OversizedBlockIsAnError) {
  Warnings w;
  EXPECT_TRUE(decode_code_block(block(64, 64, 8, 0, {}), kBody, 0, 0, w).has_value());
  auto big = decode_code_block(block(65, 64, 8, 0, {}), kBody, 0, 0, w);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().display(), "malformed JPEG 2000 data: code-block 65x64 exceeds the 4096-sample bound of Table A.18");
  EXPECT_TRUE(w.empty());
}

TEST(JpxTier1, DamageKeepsTheBlockPartlyDecoded) {
  struct Case {
    const char* what;
    uint8_t mb;
    uint32_t p;
    std::vector<CodeBlockSegment> segs;
    uint8_t style;
    bool partial;
  };
  const Case cases[] = {
      {"within budget", 8, 2, {{0, 16, 16, true}}, 0, false},
      {"one pass over the budget of 16", 8, 2, {{0, 16, 17, true}}, 0, true},
      {"budget 0", 8, 8, {{0, 4, 1, true}}, 0, true},
      {"contribution past the body", 8, 0, {{0, 4, 1, true}, {60, 5, 1, true}}, 0, true},
      {"offset overflow", 8, 0, {{~uint64_t{0}, 2, 1, true}}, 0, true},
      {"bypass segment mixing MQ and raw passes", 10, 0, {{0, 10, 9, true}, {10, 10, 3, true}}, 0x01, true},
      {"bypass segments as tier-2 cuts them", 10, 0, {{0, 10, 10, true}, {10, 4, 2, true}, {14, 4, 1, true}}, 0x01, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Warnings w;
    auto out = decode_code_block(block(8, 8, c.mb, c.p, c.segs, c.style), kBody, 3, 1, w);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->partial, c.partial);
    ASSERT_EQ(w.size(), c.partial ? 1u : 0u);
    if (c.partial) {
      EXPECT_EQ(w[0], JpxWarning::loss("tile 3 component 1: corrupt code-block [0, 8) x [0, 8) kept partially decoded"));
    }
  }
}

TEST(JpxTier1, ZeroBudgetLeavesSamplesZero) {
  Warnings w;
  auto out = decode_code_block(block(4, 4, 5, 5, {{0, 8, 3, true}}), kBody, 0, 0, w);
  ASSERT_TRUE(out.has_value());
  for (uint32_t m : out->magnitude) EXPECT_EQ(m, 0u);
  for (uint8_t p : out->planes) EXPECT_EQ(p, 0u);
}

TEST(JpxTier1, SegmentationSymbolMismatchStopsAfterCleanup) {
  // Random bytes almost never decode the 1010 symbol after the first cleanup pass.
  Warnings w;
  auto out = decode_code_block(block(4, 4, 8, 0, {{0, 32, 4, true}}, 0x20), kBody, 0, 0, w);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->partial);
  // Every sample was coded by the cleanup pass of the first plane.
  for (uint8_t p : out->planes) EXPECT_EQ(p, 1u);
}

TEST(JpxTier1, MqDecoderFeedsOnesPastTheEnd) {
  // An empty segment behaves like a marker: the decoder keeps running on 1-bits.
  MqDecoder mq(ByteSpan{});
  MqContext cx;
  for (int i = 0; i < 1000; ++i) mq.decode(cx);
  RawDecoder raw(ByteSpan{});
  EXPECT_EQ(raw.decode(), 1u);
  // After FF the raw decoder skips the stuffed top bit.
  const uint8_t bytes[] = {0xFF, 0x00};
  RawDecoder r(bytes);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(r.decode(), 1u);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(r.decode(), 0u);
  EXPECT_EQ(r.decode(), 1u);  // past the end
}

TEST(JpxTier1, MpsRunMatchesDecisionByDecision) {
  // From many points of a stream and a table of context states, skipping the MPS run mps_run
  // counts must leave the decoder where as many single decisions do, each of them the MPS with
  // the state unchanged; the decisions that follow, on mixed contexts, must agree.
  uint32_t seed = 7;
  uint64_t total = 0;
  std::vector<uint8_t> bytes(512);
  for (uint8_t& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  const unsigned states[] = {3, 5, 14, 20, 30, 40, 46};
  for (unsigned state : states) {
    SCOPED_TRACE(state);
    MqDecoder walk(bytes);
    MqContext noise = MqContext::at(8);
    for (int start = 0; start < 300; ++start) {
      walk.decode(noise);  // move on to a new register state
      MqDecoder skipped = walk, single = walk;
      MqContext cx_skipped = MqContext::at(state), cx_single = cx_skipped;
      const uint32_t mps = cx_single.row >> 16 & 1;
      const uint32_t n = skipped.mps_run(cx_skipped);
      skipped.skip_mps(cx_skipped, n);
      total += n;
      for (uint32_t i = 0; i < n; ++i) {
        ASSERT_EQ(single.decode(cx_single), mps);
        ASSERT_EQ(cx_single.row, cx_skipped.row);
      }
      MqContext mixed[3] = {MqContext::at(state), MqContext::at(12), MqContext::at(25)};
      MqContext mixed_single[3] = {mixed[0], mixed[1], mixed[2]};
      for (int i = 0; i < 64; ++i) ASSERT_EQ(skipped.decode(mixed[i % 3]), single.decode(mixed_single[i % 3]));
    }
  }
  EXPECT_GT(total, 3000u);  // the runs are long enough to be worth skipping
}

TEST(JpxTier1, ZeroSamplesCountThePassThatCodedThem) {
  // After a cleanup and a significance pass, a zero sample beside one significant since the
  // cleanup was coded by the significance pass (planes 2); one with no significant neighbour
  // at all was last coded by the cleanup (planes 1).
  std::vector<uint8_t> body(256);
  uint32_t seed = 99;
  for (uint8_t& b : body) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  const uint32_t n = 16;
  Warnings w;
  auto first = decode_code_block(block(n, n, 8, 0, {{0, 256, 1, true}}), body, 0, 0, w);
  auto both = decode_code_block(block(n, n, 8, 0, {{0, 256, 2, true}}), body, 0, 0, w);
  ASSERT_TRUE(first.has_value() && both.has_value());
  auto nonzero = [&](const CodeBlockCoefficients& c, int x, int y) {
    return x >= 0 && y >= 0 && x < int(n) && y < int(n) && c.magnitude[size_t(y) * n + size_t(x)] != 0;
  };
  int beside = 0, alone = 0;
  for (int y = 0; y < int(n); ++y)
    for (int x = 0; x < int(n); ++x) {
      if (nonzero(*both, x, y)) continue;
      bool near_first = false, near_both = false;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          near_first = near_first || nonzero(*first, x + dx, y + dy);
          near_both = near_both || nonzero(*both, x + dx, y + dy);
        }
      const uint8_t planes = both->planes[size_t(y) * n + size_t(x)];
      if (near_first) {
        EXPECT_EQ(planes, 2u) << x << "," << y;
        ++beside;
      } else if (!near_both) {
        EXPECT_EQ(planes, 1u) << x << "," << y;
        ++alone;
      }
    }
  EXPECT_GT(beside, 0);
  EXPECT_GT(alone, 0);
}
