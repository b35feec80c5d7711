#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "common/each_isa.h"
#include "common/reference_mq.h"
#include "jpx/t1.h"

using namespace quorvel::jpx;
using quorvel::test::ReferenceMq;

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

// Both forms of the MQ decoder, whichever this processor takes for blocks.
template <class Decoder>
class JpxMqForms : public testing::Test {};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
using MqForms = testing::Types<BasicMqDecoder<MqSelects::Masks>, BasicMqDecoder<MqSelects::Cmov>>;
#else
using MqForms = testing::Types<BasicMqDecoder<MqSelects::Masks>>;
#endif
TYPED_TEST_SUITE(JpxMqForms, MqForms);

TYPED_TEST(JpxMqForms, DecisionsAndStatesMatchTheReference) {
  // Every decision and every context's state after it, over codewords with stuffing, markers
  // and ends, plain decisions and skewed ones mixed.
  struct Coder {
    TypeParam mq;
    MqContext cx[8];
  };
  quorvel::test::expect_reference_decisions(
      [](const std::vector<uint8_t>& bytes, const uint8_t (&states)[8]) {
        Coder c{TypeParam(bytes), {}};
        for (int k = 0; k < 8; ++k) c.cx[k].row = kMqRows[states[k]];
        return c;
      },
      [](Coder& c, size_t k, size_t i) { return i % 4 == 3 ? c.mq.decode_skewed(c.cx[k]) : c.mq.decode(c.cx[k]); },
      [](const Coder& c, size_t k) {
        return static_cast<uint32_t>(std::find(kMqRows.begin(), kMqRows.end(), c.cx[k].row) - kMqRows.begin());
      });
}

TYPED_TEST(JpxMqForms, FeedsOnesPastTheEnd) {
  // An empty segment behaves like a marker: the decoder keeps running on 1-bits.
  TypeParam mq(ByteSpan{});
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

TYPED_TEST(JpxMqForms, MpsRunMatchesDecisionByDecision) {
  // From many points of a stream and a table of context states, skipping the MPS run that
  // mps_room allows must leave the decoder where as many single decisions do, each of them the MPS with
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
    TypeParam walk(bytes);
    MqContext noise = MqContext::at(8);
    for (int start = 0; start < 300; ++start) {
      walk.decode(noise);  // move on to a new register state
      TypeParam skipped = walk, single = walk;
      MqContext cx_skipped = MqContext::at(state), cx_single = cx_skipped;
      const uint32_t mps = cx_single.mps();
      const uint32_t n = skipped.mps_room() / cx_skipped.qe();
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

namespace {

struct ReferenceBlock {
  std::vector<uint32_t> magnitude;
  std::vector<uint8_t> negative;
};

// The passes of D.3 to D.5 over a (w + 2) x (h + 2) grid with a zero border. Styles: context
// reset, vertically causal contexts, segmentation symbols, one segment per pass.
ReferenceBlock reference_decode(uint32_t w, uint32_t h, uint8_t orientation, uint8_t mb, uint32_t p, uint8_t style,
                                const std::vector<std::vector<uint8_t>>& segments, uint32_t passes) {
  const uint32_t gw = w + 2;
  std::vector<uint8_t> sig((h + 2) * gw), visited(sig.size()), refined(sig.size()), neg(sig.size());
  std::vector<uint32_t> mag(sig.size());
  uint8_t cx[19];
  auto reset = [&]() {
    std::fill(std::begin(cx), std::end(cx), uint8_t{0});
    cx[0] = 2 * 4;
    cx[17] = 2 * 3;
    cx[18] = 2 * 46;
  };
  reset();
  // A neighbour below a stripe's last row is out of view in the causal mode.
  auto seen = [&](uint32_t x, uint32_t y, int dx, int dy) -> size_t {
    if ((style & 0x08) && dy == 1 && (y - 1) % 4 == 3) return 0;
    return sig[(y + dy) * gw + x + dx] ? 1 : 0;
  };
  auto zero_context = [&](uint32_t x, uint32_t y) -> uint8_t {
    unsigned hs = seen(x, y, -1, 0) + seen(x, y, 1, 0), vs = seen(x, y, 0, -1) + seen(x, y, 0, 1);
    const unsigned ds = seen(x, y, -1, -1) + seen(x, y, 1, -1) + seen(x, y, -1, 1) + seen(x, y, 1, 1);
    if (orientation == 3) {  // Table D.1, HH
      if (ds >= 3) return 8;
      if (ds == 2) return hs + vs >= 1 ? 7 : 6;
      if (ds == 1) return hs + vs >= 2 ? 5 : hs + vs == 1 ? 4 : 3;
      return hs + vs >= 2 ? 2 : hs + vs;
    }
    if (orientation == 1) std::swap(hs, vs);
    if (hs == 2) return 8;
    if (hs == 1) return vs >= 1 ? 7 : ds >= 1 ? 6 : 5;
    if (vs >= 1) return vs == 2 ? 4 : 3;
    return ds >= 2 ? 2 : ds;
  };
  auto contribution = [&](uint32_t x, uint32_t y, int dx, int dy) {
    if (!seen(x, y, dx, dy)) return 0;
    return neg[(y + dy) * gw + x + dx] ? -1 : 1;
  };
  std::optional<ReferenceMq> mq;
  uint32_t bit = 0;
  auto become_significant = [&](uint32_t x, uint32_t y) {  // Table D.3, then the sign
    const int hs = std::clamp(contribution(x, y, -1, 0) + contribution(x, y, 1, 0), -1, 1);
    const int vs = std::clamp(contribution(x, y, 0, -1) + contribution(x, y, 0, 1), -1, 1);
    const uint8_t context = hs == 0 ? (vs == 0 ? 9 : 10) : vs == 0 ? 12 : vs == hs ? 13 : 11;
    const uint32_t flip = hs == 0 ? vs < 0 : hs < 0;
    neg[y * gw + x] = static_cast<uint8_t>(mq->decode(cx[context]) ^ flip);
    sig[y * gw + x] = 1;
    mag[y * gw + x] = bit;
  };
  auto any_neighbour = [&](uint32_t x, uint32_t y) {
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx || dy) && seen(x, y, dx, dy)) return true;
    return false;
  };
  size_t segment = 0;
  for (uint32_t k = 0; k < passes; ++k) {
    if (k == 0 || (style & 0x04)) mq.emplace(segments[segment++]);
    if (style & 0x02) reset();
    const uint32_t type = k == 0 ? 2 : (k - 1) % 3, plane = k == 0 ? 0 : (k - 1) / 3 + 1;
    bit = uint32_t{1} << (mb - 1 - p - plane);
    for (uint32_t y0 = 1; y0 <= h; y0 += 4)
      for (uint32_t x = 1; x <= w; ++x)
        for (uint32_t y = y0; y < y0 + 4 && y <= h; ++y) {
          const size_t i = y * gw + x;
          if (type == 0 && !sig[i] && any_neighbour(x, y)) {
            visited[i] = 1;
            if (mq->decode(cx[zero_context(x, y)])) become_significant(x, y);
          } else if (type == 1 && sig[i] && !visited[i]) {
            const uint8_t context = refined[i] ? 16 : any_neighbour(x, y) ? 15 : 14;
            if (mq->decode(cx[context])) mag[i] |= bit;
            refined[i] = 1;
          } else if (type == 2) {
            uint32_t from = y;
            bool run = y == y0 && y0 + 3 <= h;
            for (uint32_t r = y0; run && r < y0 + 4; ++r)
              run = !sig[r * gw + x] && !visited[r * gw + x] && !any_neighbour(x, r);
            if (run) {
              y = y0 + 3;
              if (!mq->decode(cx[17])) continue;
              const uint32_t r = mq->decode(cx[18]) << 1 | mq->decode(cx[18]);
              become_significant(x, y0 + r);
              from = y0 + r + 1;
            }
            for (uint32_t r = from; r < y0 + 4 && r <= h; ++r) {
              const size_t j = r * gw + x;
              if (!sig[j] && !visited[j] && mq->decode(cx[zero_context(x, r)])) become_significant(x, r);
            }
            y = y0 + 3;
          }
        }
    if (type == 2) {
      std::fill(visited.begin(), visited.end(), uint8_t{0});
      if (style & 0x20) {
        uint32_t symbol = 0;
        for (int i = 0; i < 4; ++i) symbol = symbol << 1 | mq->decode(cx[18]);
        if (symbol != 0b1010) break;
      }
    }
  }
  ReferenceBlock out;
  for (uint32_t y = 1; y <= h; ++y)
    for (uint32_t x = 1; x <= w; ++x) {
      out.magnitude.push_back(mag[y * gw + x]);
      out.negative.push_back(sig[y * gw + x] ? neg[y * gw + x] : 0);
    }
  return out;
}

}  // namespace

// The block decoder's entries at every level this processor runs: the portable MQ form at the
// scalar level, the baseline and the LZCNT entry above it.
class JpxTier1AtEachIsa : public quorvel::test::EachIsa {};
QUORVEL_EACH_ISA(JpxTier1AtEachIsa);

TEST_P(JpxTier1AtEachIsa, PassesMatchDecisionByDecisionReference) {
  // Random codewords over block shapes with partial stripes and widths off every column span,
  // each orientation and the styles that change decoding but not segmenting: sparse bytes give
  // long empty runs, dense ones samples turning significant beside columns already passed over.
  const uint32_t shapes[][2] = {{1, 1}, {3, 5}, {4, 4}, {5, 3}, {17, 9}, {16, 16}, {33, 7},
                                {64, 64}, {61, 37}, {2, 64}, {64, 2}, {128, 32}, {20, 200}};
  const uint8_t styles[] = {0x00, 0x02, 0x08, 0x20, 0x04, 0x2E};
  uint64_t s = 0x9E3779B97F4A7C15ull;
  auto rnd = [&]() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  int checked = 0;
  for (int t = 0; t < 1500; ++t) {
    const auto& shape = shapes[t % std::size(shapes)];
    const uint8_t style = styles[(t / std::size(shapes)) % std::size(styles)];
    const uint8_t orientation = static_cast<uint8_t>(rnd() % 4), mb = static_cast<uint8_t>(6 + rnd() % 10);
    const uint32_t p = static_cast<uint32_t>(rnd() % 3);
    const uint32_t passes = 1 + static_cast<uint32_t>(rnd() % (3 * (mb - p) - 2));
    const int density = static_cast<int>(rnd() % 3);
    std::vector<uint8_t> body;
    std::vector<std::vector<uint8_t>> segments;
    std::vector<CodeBlockSegment> in;
    for (uint32_t k = 0; k < ((style & 0x04) ? passes : 1); ++k) {
      std::vector<uint8_t> bytes(20 + rnd() % ((style & 0x04) ? 200 : 2000));
      for (uint8_t& b : bytes) {
        const uint64_t r = rnd();
        b = static_cast<uint8_t>(density == 0 ? r : density == 1 ? ((r & 7) ? 0 : r >> 8) : ((r & 3) ? 0xFF : r >> 8));
      }
      in.push_back({body.size(), bytes.size(), (style & 0x04) ? 1 : passes, true});
      body.insert(body.end(), bytes.begin(), bytes.end());
      segments.push_back(std::move(bytes));
    }
    CodeBlockInput block_in = block(shape[0], shape[1], mb, p, in, style);
    block_in.orientation = orientation;
    Warnings w;
    auto out = decode_code_block(block_in, body, 0, 0, w);
    ASSERT_TRUE(out.has_value());
    const ReferenceBlock ref = reference_decode(shape[0], shape[1], orientation, mb, p, style, segments, passes);
    SCOPED_TRACE(testing::Message() << "block " << t << ": " << shape[0] << "x" << shape[1] << " style " << int(style));
    ASSERT_EQ(out->magnitude, ref.magnitude);
    for (size_t i = 0; i < ref.negative.size(); ++i) {
      if (ref.magnitude[i] != 0) {
        ASSERT_EQ(out->sign[i], ref.negative[i]) << i;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 1500);
}
