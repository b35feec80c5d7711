/*
 * Feeds hand-built packet streams to decode_tile_packets and checks the segments, byte positions,
 * packet counts and warnings that come back. BitWriter produces the stuffed header bits,
 * put_passes and one_block_header build a header on top of it, and Fixture supplies the tile
 * layout and a decode context for the finished body. Tests join headers, data bytes and 0x00
 * bytes, each of these last an empty packet, in the order the progression visits them. The final
 * test needs no stream: it queries the code-block style predicates directly.
 */
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/packet.h"
#include "jpx_builders.h"

using namespace quorvel::jpx;
using jpx_test::Bytes;

namespace {

// MSB-first bits with the packet-header stuffing: after FF only 7 bits.
struct BitWriter {
  Bytes out;
  uint32_t cur = 0;
  unsigned used = 0;
  void put(uint32_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      // Room is worked out again for each bit because a flush inside this loop may have just
      // written FF. The byte after it then takes 7 bits, which leaves its top bit 0.
      const unsigned room = !out.empty() && out.back() == 0xFF ? 7 : 8;
      cur = cur << 1 | ((v >> i) & 1);
      if (++used == room) flush();
    }
  }
  // Writes cur as it stands, so the caller must have filled the byte or shifted its bits up to the
  // top first.
  void flush() {
    out.push_back(static_cast<uint8_t>(cur));
    cur = 0;
    used = 0;
  }
  // Pads the last byte with zeros on the right: the bits 111 alone become 0xE0. When the bits end
  // on a byte boundary nothing is added.
  Bytes finish() {
    if (used) {
      const unsigned room = !out.empty() && out.back() == 0xFF ? 7 : 8;
      cur <<= room - used;
      flush();
    }
    return out;
  }
};

// Takes n from 1 to 164. Each longer form starts with the all-ones value the shorter one leaves
// unused: two bits hold 0 to 2 for 3 to 5 passes, five bits hold 0 to 30 for 6 to 36, and seven
// bits hold 0 to 127 for the rest. So 25 passes are written as 1111 10011.
void put_passes(BitWriter& w, uint32_t n) {
  if (n == 1) w.put(0, 1);
  else if (n == 2) w.put(0b10, 2);
  else if (n <= 5) w.put(0b1100 | (n - 3), 4);
  else if (n <= 36) w.put(0b1111 << 5 | (n - 6), 9);
  else w.put(0b111111111 << 7 | (n - 37), 16);
}

// One 16x16 component, NL 1, one 64x64 block per band: two packets a layer (r0, r1).
struct Fixture {
  Siz siz;
  // Exponent 8 and 2 guard bits give the first band Mb = 8 + 2 - 1 = 9, the value the pass-count
  // test relies on.
  Quantization quant{quant::NoQuantization{{8, 9, 9, 10}}, 2};
  ComponentCoding coding;
  std::vector<ComponentContext> layout;
  Fixture(uint16_t components = 1, uint8_t style = 0) {
    siz.xsiz = siz.ysiz = siz.xtsiz = siz.ytsiz = 16;
    siz.components.assign(components, SizComponent{false, 8, 1, 1});
    coding.levels = 1;
    coding.style = style;
    TileParams params;
    params.components.assign(components, ComponentParams{&coding, &quant, std::nullopt});
    layout = tile_layout(siz, {0, 0, 16, 16}, params);
  }
  // SOP, EPH and progression changes start switched off; a test that wants them sets the fields on
  // the returned context.
  TileDecodeContext context(const Bytes& body, uint8_t progression = 0, uint16_t layers = 1) const {
    return {layout, {0, 0, 16, 16}, {}, body, std::nullopt, layers, progression, false, false};
  }
};

const Limits kLimits{1 << 20, 1 << 20, 16, 16};

// Header of a packet whose only block (in the first band) is first included, P 0.
Bytes one_block_header(uint32_t passes, uint32_t length, unsigned lblock_increase = 0) {
  BitWriter w;
  w.put(1, 1);  // not empty
  w.put(1, 1);  // inclusion tree: known at 0
  w.put(1, 1);  // zero bit-plane tree: known at 0
  put_passes(w, passes);
  // Each 1 raises Lblock by one from its start of 3, and the 0 that follows ends the count.
  for (unsigned i = 0; i < lblock_increase; ++i) w.put(1, 1);
  w.put(0, 1);
  // The width is Lblock plus floor(log2(passes)), so length must fit in it: one pass without an
  // increase gives 3 bits and a largest length of 7.
  w.put(length, 3 + lblock_increase + static_cast<unsigned>(std::bit_width(passes) - 1));
  return w.finish();
}

}  // namespace

TEST(JpxTier2, EmptyPacketsAndUnreadTail) {
  Fixture f;
  // A first bit of 0 marks an empty packet and the rest of its byte is padding, so the two packets
  // take one byte each and 0xAB stays unread.
  Bytes body{0x00, 0x00, 0xAB};
  auto out = decode_tile_packets(f.context(body), kLimits, false);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->packets, 2u);
  EXPECT_EQ(out->body_pos, 2u);
  ASSERT_EQ(out->warnings.size(), 1u);
  EXPECT_EQ(out->warnings[0],
            JpxWarning::note("1 tile-body byte(s) after the last expected packet left unread (the progression "
                             "description ends early; A.6.6/B.12)"));
}

TEST(JpxTier2, PassCountCodewordsAndSegmentLengths) {
  // The counts sit on both sides of the codeword boundaries. For 164 the header opens with 19 one
  // bits, written as FF 7F, so the stuffing is read back too.
  for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 6u, 25u, 36u, 37u, 164u}) {
    SCOPED_TRACE(n);
    Fixture f;
    Bytes body = jpx_test::cat({one_block_header(n, 2), {0x11, 0x22}, {0x00}});
    auto out = decode_tile_packets(f.context(body), kLimits, false);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_TRUE(out->warnings.empty());
    const CodeBlockInput& block = out->components[0].bands[0].blocks[0];
    ASSERT_EQ(block.segments.size(), 1u);
    // Two data bytes and one empty packet follow the header, and segment offsets count from the
    // start of the body.
    const size_t header = body.size() - 3;
    EXPECT_EQ(block.segments[0], (CodeBlockSegment{header, 2, n, n == 25}));  // Mb 9: last pass 25
    EXPECT_EQ(block.mb, 9u);
    EXPECT_EQ(out->body_pos, body.size());
  }
}

// Length 100 needs 7 bits, while 5 passes at the initial Lblock of 3 would give only 5 bits, at
// most 31.
TEST(JpxTier2, LblockIncreaseWidensLengths) {
  Fixture f;
  // Lblock 3 + 2 and 5 passes: 5 + 2 = 7 length bits.
  Bytes body = jpx_test::cat({one_block_header(5, 100, 2), Bytes(100, 0x55), {0x00}});
  auto out = decode_tile_packets(f.context(body), kLimits, false);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->components[0].bands[0].blocks[0].segments.at(0).length, 100u);
  EXPECT_EQ(out->body_pos, body.size());
}

TEST(JpxTier2, BypassCutsSegments) {
  Fixture f(1, 0x01);
  BitWriter w;
  w.put(0b111, 3);
  put_passes(w, 15);
  w.put(0, 1);
  // Segments of 10, 2, 1, 2 passes: 3 + floor(log2) bits each.
  w.put(1, 6);
  w.put(2, 4);
  // All four lengths share one Lblock; only the pass count of a segment changes the width, so this
  // single cleanup pass gets 3 bits.
  w.put(3, 3);
  w.put(4, 4);
  Bytes body = jpx_test::cat({w.finish(), Bytes(10, 0), {0x00}});
  auto out = decode_tile_packets(f.context(body), kLimits, false);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  const auto& segs = out->components[0].bands[0].blocks[0].segments;
  ASSERT_EQ(segs.size(), 4u);
  // The 1 + 2 + 3 + 4 data bytes and the closing empty packet make 11 bytes after the header.
  const uint64_t h = body.size() - 11;
  EXPECT_EQ(segs[0], (CodeBlockSegment{h, 1, 10, true}));
  EXPECT_EQ(segs[1], (CodeBlockSegment{h + 1, 2, 2, true}));
  EXPECT_EQ(segs[2], (CodeBlockSegment{h + 3, 3, 1, true}));
  EXPECT_EQ(segs[3], (CodeBlockSegment{h + 6, 4, 2, true}));
}

TEST(JpxTier2, PositionOrderPutsComponentsAfterLevels) {
  // PCRL at one position: c0r0, c0r1, c1r0, c1r1; LRCP: c0r0, c1r0, ...
  for (uint8_t order : {uint8_t{3}, uint8_t{0}}) {
    Fixture f(2);
    Bytes body = order == 3 ? jpx_test::cat({{0x00, 0x00}, one_block_header(1, 1), {0x77}, {0x00}})
                            : jpx_test::cat({{0x00}, one_block_header(1, 1), {0x77}, {0x00, 0x00}});
    auto out = decode_tile_packets(f.context(body, order), kLimits, false);
    ASSERT_TRUE(out.has_value()) << out.error().display();
    EXPECT_TRUE(out->warnings.empty());
    const auto& segs = out->components[1].bands[0].blocks[0].segments;
    ASSERT_EQ(segs.size(), 1u);
    // The one-byte header of component 1 follows two empty packets in PCRL but only one in LRCP,
    // which moves its data byte from offset 3 to 2.
    EXPECT_EQ(segs[0].offset, order == 3 ? 3u : 2u);
    EXPECT_TRUE(out->components[0].bands[0].blocks[0].segments.empty());
  }
}

TEST(JpxTier2, ProgressionChangesSkipLayersAlreadyRead) {
  Fixture f;
  // The entries differ only in the layer end, 2 and then 4. The first reads layers 0 and 1 at two
  // resolutions, 4 packets; the second must start at layer 2 and read 4 more. Reading the earlier
  // layers again would ask for 12 packets from 8 bytes.
  const std::vector<PocSegment> poc{{0, 2, 1, 0, 2, 0}, {0, 4, 1, 0, 2, 0}};
  Bytes body(8, 0x00);
  TileDecodeContext ctx = f.context(body, 0, 4);
  ctx.poc = poc;
  auto out = decode_tile_packets(ctx, kLimits, false);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->packets, 8u);
  EXPECT_TRUE(out->warnings.empty());
}

TEST(JpxTier2, SopAndEphNotes) {
  Fixture f;
  Bytes body{0xFF, 0x91, 0x00, 0x04, 0x00, 0x05, 0x00, 0xFF, 0x91, 0x00, 0x04, 0x00, 0x06, 0x00};
  TileDecodeContext ctx = f.context(body);
  ctx.sop = true;
  ctx.eph = true;
  auto out = decode_tile_packets(ctx, kLimits, false);
  ASSERT_TRUE(out.has_value()) << out.error().display();
  EXPECT_EQ(out->body_pos, body.size());
  // After the jump to 5 the next expected number is 6, so the second SOP raises nothing. Both
  // packets lack an EPH, yet it is noted once.
  ASSERT_EQ(out->warnings.size(), 2u);
  EXPECT_EQ(out->warnings[0].message, "SOP sequence number 5 where 0 was expected; resynchronizing (A.8.1)");
  EXPECT_EQ(out->warnings[1].message, "EPH marker signalled but missing after a packet header (A.8.2)");
  // With EPH present it is skipped silently.
  Bytes with_eph{0x00, 0xFF, 0x92, 0x00, 0xFF, 0x92};
  ctx = f.context(with_eph);
  ctx.eph = true;
  out = decode_tile_packets(ctx, kLimits, false);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->warnings.empty());
  EXPECT_EQ(out->body_pos, with_eph.size());
}

TEST(JpxTier2, DamageIsFatalFirstAndSoftenedLater) {
  struct Case {
    Bytes body;
    bool sop;
    const char* error;
    const char* where;
    // Packets read before the damage, which the softened result must still count.
    uint64_t committed;
  };
  const Case cases[] = {
      {{}, false, "packet header truncated", "packet (layer 0, component 0, resolution 0, precinct 0)", 0},
      {jpx_test::cat({{0x00}, one_block_header(1, 5), {0x01}}), false,
       "packet body overruns the tile bit stream (B.9/B.11)", "packet (layer 0, component 0, resolution 1, precinct 0)",
       1},
      {{0xFF, 0x91, 0x00, 0x05, 0x00, 0x00, 0x00}, true, "SOP marker segment with Lsop != 4 (A.8.1)",
       "packet (layer 0, component 0, resolution 0, precinct 0)", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Fixture f;
    TileDecodeContext ctx = f.context(c.body);
    ctx.sop = c.sop;
    auto fatal = decode_tile_packets(ctx, kLimits, false);
    // The hard error is asserted only for cases where the very first packet is damaged.
    if (c.committed == 0) {
      ASSERT_FALSE(fatal.has_value());
      EXPECT_EQ(fatal.error().display(), std::string("malformed JPEG 2000 data: ") + c.error);
    }
    auto soft = decode_tile_packets(ctx, kLimits, true);
    ASSERT_TRUE(soft.has_value());
    EXPECT_EQ(soft->packets, c.committed);
    ASSERT_EQ(soft->warnings.size(), 1u);
    EXPECT_EQ(soft->warnings[0], JpxWarning::loss(std::string(c.where) + ": malformed JPEG 2000 data: " + c.error +
                                                  "; the remaining packets of this tile are treated as empty"));
    // In the overrun case the header had already announced a 5-byte segment; none of it may remain
    // in the blocks.
    for (const BandBlocks& b : soft->components[0].bands)
      for (const CodeBlockInput& blk : b.blocks) EXPECT_TRUE(blk.segments.empty());
  }
}

TEST(JpxTier2, SegmentRecordLimitHoldsEvenAfterEarlierTiles) {
  Fixture f;
  Bytes body = jpx_test::cat({one_block_header(1, 1), {0x01}, {0x00}});
  Limits tight = kLimits;
  // One byte less than the 24 counted for the single segment. Passing true as the last argument
  // softens damage, but an exceeded limit must still be an error.
  tight.max_decoded_bytes = 23;
  auto out = decode_tile_packets(f.context(body), tight, true);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "decode limit exceeded: max_decoded_bytes = 24 > 23");
}

TEST(JpxCodeBlockStyle, RawPassesAndSegmentEndsFollowTableD9) {
  // Passes counted from 0, the first cleanup. Under selective bypass the first ten passes are one
  // MQ segment; after them each plane's significance and refinement passes are one raw segment
  // and its cleanup one MQ segment. Termination on each pass ends a segment after every pass.
  namespace s = code_block_style;
  const uint8_t bypass = s::kSelectiveBypass;
  std::vector<uint32_t> raw, ends, ends_each;
  for (uint32_t k = 0; k < 20; ++k) {
    if (s::raw_pass(bypass, k)) raw.push_back(k);
    if (s::segment_ends_after(bypass, k)) ends.push_back(k);
    if (s::segment_ends_after(bypass | s::kTerminateEachPass, k)) ends_each.push_back(k);
    EXPECT_FALSE(s::raw_pass(0, k)) << k;
    EXPECT_FALSE(s::segment_ends_after(s::kResetContexts | s::kVerticallyCausal, k)) << k;
  }
  // Passes 12, 15 and 18 are cleanups and stay MQ coded. Pass 19 is raw but missing from ends,
  // because its segment runs on into the refinement pass 20.
  EXPECT_EQ(raw, (std::vector<uint32_t>{10, 11, 13, 14, 16, 17, 19}));
  EXPECT_EQ(ends, (std::vector<uint32_t>{9, 11, 12, 14, 15, 17, 18}));
  EXPECT_EQ(ends_each.size(), 20u);
}
