/*
 * Tests the JBIG2 bitmaps in two layouts: Bitmap, with a byte for each pixel, and PackedBitmap,
 * with eight pixels to a byte. The byte form is first checked against small pictures written as
 * strings of 0 and 1. It then serves as the reference for the packed form, which must give the
 * same bits when the same source is combined at the same offset. Size limits, error texts and the
 * work budget are checked as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/filters/jbig2/bitmap.h"

namespace {

using quorvel::core::filters::jbig2::Bitmap;
using quorvel::core::filters::jbig2::PackedBitmap;
using quorvel::core::filters::jbig2::bitmap_cost;
using quorvel::core::filters::jbig2::charge;
using quorvel::core::filters::jbig2::CombineOp;
using quorvel::core::filters::jbig2::Jbig2Error;
namespace jerr = quorvel::core::filters::jbig2::jerr;

// Builds a bitmap from text rows, where '1' sets a pixel and any other character clears it. The
// width comes from the first row, so the list must not be empty and no later row may be shorter
// than the first.
Bitmap from_rows(std::initializer_list<const char*> rows) {
  const uint32_t w = static_cast<uint32_t>(std::strlen(*rows.begin()));
  Bitmap b = *Bitmap::filled(w, static_cast<uint32_t>(rows.size()), 0);
  uint32_t y = 0;
  for (const char* r : rows) {
    for (uint32_t x = 0; x < w; ++x) b.set(x, y, r[x] == '1');
    ++y;
  }
  return b;
}

TEST(FilterBitmap, FilledSizeLimit) {
  // 65536 x 2048 is 2^27 pixels and still allowed; a single row more is refused.
  auto ok = Bitmap::filled(65536, 2048, 1);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->pixels().size(), 65536u * 2048u);
  auto big = Bitmap::filled(65536, 2049, 0);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().display(), "JBIG2 bitmap too large: 65536 x 2049");
  // The product must not wrap in 32 bits.
  EXPECT_FALSE(Bitmap::filled(0x10000, 0x10000, 0).has_value());
  // A zero width makes the product 0, so even the largest height passes.
  EXPECT_TRUE(Bitmap::filled(0, 0xFFFFFFFF, 0).has_value());
}

TEST(FilterBitmap, CombineOperatorsTruthTable) {
  // dst row 0011, src row 0101 under each operator.
  struct Case {
    CombineOp op;
    const char* want;
  } cases[] = {{CombineOp::Or, "0111"}, {CombineOp::And, "0001"}, {CombineOp::Xor, "0110"},
               {CombineOp::Xnor, "1001"}, {CombineOp::Replace, "0101"}};
  for (const auto& c : cases) {
    Bitmap d = from_rows({"0011"});
    Bitmap::combine(d, from_rows({"0101"}), 0, 0, c.op);
    EXPECT_EQ(d, from_rows({c.want})) << static_cast<int>(c.op);
  }
}

TEST(FilterBitmap, CombineClipsToDestination) {
  Bitmap s = from_rows({"11", "11"});
  // The 2x2 source lands on a 3x3 page. At -1,-1 only its lower right pixel is left, at 0,0; at
  // 3,0 and -2,0 it just misses the page. INT32_MAX plus a source column does not fit in 32 bits,
  // so the extreme offsets catch clipping that adds without widening.
  struct Case {
    int32_t x, y;
    std::initializer_list<const char*> want;
  } cases[] = {
      {-1, -1, {"100", "000", "000"}},
      {2, 2, {"000", "000", "001"}},
      {1, 0, {"011", "011", "000"}},
      {3, 0, {"000", "000", "000"}},
      {-2, 0, {"000", "000", "000"}},
      {INT32_MAX, INT32_MAX, {"000", "000", "000"}},
      {INT32_MIN, 0, {"000", "000", "000"}},
  };
  for (const auto& c : cases) {
    Bitmap d = *Bitmap::filled(3, 3, 0);
    Bitmap::combine(d, s, c.x, c.y, CombineOp::Or);
    EXPECT_EQ(d, from_rows(c.want)) << c.x << "," << c.y;
  }
}

TEST(FilterBitmap, PackRows) {
  Bitmap b = from_rows({"101000001", "111111111"});
  auto packed = Bitmap::pack_rows(b);
  // Nine pixels take two bytes a row, with the leftmost pixel in the high bit: 10100000 is 0xA0,
  // and the ninth pixel alone gives 0x80.
  ASSERT_EQ(packed.size(), 4u);
  EXPECT_EQ(packed[0], 0xA0);
  EXPECT_EQ(packed[1], 0x80);  // low 7 bits of padding are 0
  EXPECT_EQ(packed[2], 0xFF);
  EXPECT_EQ(packed[3], 0x80);
  EXPECT_TRUE(Bitmap::pack_rows(*Bitmap::filled(0, 5, 1)).empty());
  EXPECT_TRUE(Bitmap::pack_rows(*Bitmap::filled(5, 0, 1)).empty());
}

// Pseudo-random pixels, the same for the same seed.
Bitmap noise(uint32_t w, uint32_t h, uint32_t seed) {
  Bitmap b = *Bitmap::filled(w, h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // A linear congruential step that relies on unsigned wrap-around. Bit 16 is used for the
      // pixel because the lowest bits of such a generator repeat after very few steps.
      seed = seed * 1103515245u + 12345u;
      b.set(x, y, (seed >> 16) & 1);
    }
  return b;
}

// Packs a bitmap by replacing every pixel of a blank page of the same size. It runs through
// combine at offset 0,0, so a fault there would show up in the tests that start from it.
PackedBitmap packed_of(const Bitmap& b) {
  PackedBitmap p = *PackedBitmap::filled(b.width(), b.height(), 0);
  p.combine(b, 0, 0, CombineOp::Replace);
  return p;
}

TEST(FilterBitmap, PackedFilledKeepsPaddingZero) {
  auto p = PackedBitmap::filled(11, 2, 1);
  ASSERT_TRUE(p);
  // Eleven set pixels fill one byte and the top three bits of the next, 0xE0; the five padding
  // bits stay 0 although the fill value is 1.
  const std::vector<uint8_t> want = {0xFF, 0xE0, 0xFF, 0xE0};
  EXPECT_EQ(std::vector<uint8_t>(p->rows().begin(), p->rows().end()), want);
  EXPECT_EQ(PackedBitmap::filled(65536, 2049, 0).error().display(), "JBIG2 bitmap too large: 65536 x 2049");
  EXPECT_TRUE(PackedBitmap::filled(0, 7, 1)->rows().empty());
}

// Packed composition agrees bit for bit with composing a byte a pixel and
// packing after: every operator, sources narrower and wider than a byte,
// every bit offset, left and top clipping, and sources past the right edge.
TEST(FilterBitmap, PackedCombineMatchesBytes) {
  const CombineOp ops[] = {CombineOp::Or, CombineOp::And, CombineOp::Xor, CombineOp::Xnor, CombineOp::Replace};
  const uint32_t widths[] = {1, 3, 7, 8, 9, 15, 16, 17, 40, 71};
  // The offsets run from -75, where even the 71-wide source lies wholly to the left, to 37 and
  // 100, past the right edge of the widest page. Vertically, -3 leaves one of the four source
  // rows, 2 cuts off the last one and 6 is below the five-row page.
  const int32_t xs[] = {-75, -17, -9, -8, -3, -1, 0, 1, 5, 7, 8, 9, 13, 23, 30, 36, 37, 100};
  const int32_t ys[] = {-3, 0, 2, 6};
  uint32_t seed = 1;
  for (const uint32_t dw : {5u, 8u, 37u}) {
    for (const uint32_t sw : widths) {
      for (const int32_t x : xs) {
        for (const int32_t y : ys) {
          for (const CombineOp op : ops) {
            const Bitmap dst = noise(dw, 5, seed++);
            const Bitmap src = noise(sw, 4, seed++);
            // The byte-per-pixel result, packed afterwards, is what the packed page has to equal.
            Bitmap bytes = dst;
            Bitmap::combine(bytes, src, x, y, op);
            const auto want = Bitmap::pack_rows(bytes);
            PackedBitmap packed = packed_of(dst);
            packed.combine(src, x, y, op);
            ASSERT_EQ(std::vector<uint8_t>(packed.rows().begin(), packed.rows().end()), want)
                << "dst " << dw << " src " << sw << " at " << x << "," << y << " op " << static_cast<int>(op);
            // The same from packed source rows whose padding is set: it
            // must never reach the page.
            auto src_rows = Bitmap::pack_rows(src);
            // For a width of 3 the stride is 1 and the mask is 0xFF >> 3 = 0x1F, which sets the
            // five unused low bits. Widths that are multiples of 8 have no padding to spoil.
            const size_t stride = (sw + 7) / 8;
            if (sw % 8 != 0)
              for (size_t r = 0; r < 4; ++r) src_rows[r * stride + stride - 1] |= static_cast<uint8_t>(0xFF >> (sw % 8));
            PackedBitmap from_packed = packed_of(dst);
            from_packed.combine_packed(src_rows.data(), stride, sw, 4, x, y, op);
            ASSERT_EQ(from_packed, packed) << "packed source, dst " << dw << " src " << sw << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

TEST(FilterBitmap, PackedWindow) {
  const Bitmap page = noise(21, 6, 7);
  const PackedBitmap packed = packed_of(page);
  // The window at 15,4 hangs over the 21x6 page by four columns and three rows, which must read as
  // 0. The next two start just outside the page, and the last tests coordinates near the top of
  // the 32-bit range.
  struct Case {
    uint32_t x, y, w, h;
  } cases[] = {{0, 0, 21, 6}, {3, 1, 9, 4}, {15, 4, 10, 5}, {21, 0, 3, 3}, {0, 6, 2, 2}, {0xFFFFFFFF, 0xFFFFFFFF, 2, 2}};
  for (const auto& c : cases) {
    auto got = packed.window(c.x, c.y, c.w, c.h);
    ASSERT_TRUE(got);
    Bitmap want = *Bitmap::filled(c.w, c.h, 0);
    // Coordinates are widened to 64 bits before adding: in 32 bits 0xFFFFFFFF + 1 would wrap to 0
    // and pick up a real pixel of the page.
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x) want.set(x, y, page.at_or_zero(int64_t{c.x} + x, int64_t{c.y} + y));
    EXPECT_EQ(*got, want) << c.x << "," << c.y;
  }
}

TEST(FilterBitmap, ErrorTexts) {
  EXPECT_EQ(Jbig2Error(jerr::Truncated{}).display(), "JBIG2 stream truncated");
  EXPECT_EQ(Jbig2Error::malformed("bad segment").display(), "malformed JBIG2 stream: bad segment");
  EXPECT_EQ(Jbig2Error::unsupported("colour").display(), "unsupported JBIG2 feature: colour");
  EXPECT_EQ(Jbig2Error(jerr::WorkLimit{}).display(), "JBIG2 stream exceeds the decoding work limit");
  // Converted to the general error type, a JBIG2 failure has to arrive as the Decode kind.
  auto e = Jbig2Error(jerr::Truncated{}).to_error();
  ASSERT_NE(e.get_if<quorvel::core::err::Decode>(), nullptr);
}

TEST(FilterBitmap, WorkBudget) {
  uint64_t budget = 100;
  EXPECT_TRUE(charge(budget, 60).has_value());
  EXPECT_EQ(budget, 40u);
  auto over = charge(budget, 41);
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(over.error().get_if<jerr::WorkLimit>(), nullptr);
  EXPECT_EQ(budget, 40u);  // the refused step is not paid for
  // Spending exactly what is left is allowed and brings the budget to 0.
  EXPECT_TRUE(charge(budget, 40).has_value());
  EXPECT_EQ(budget, 0u);
  // The cost is (width + 8) * height, here 18 * 3 = 54. With both sides at 0xFFFFFFFF the product
  // no longer fits in 64 bits, so it must stop at UINT64_MAX instead of wrapping to a small cost.
  EXPECT_EQ(bitmap_cost(10, 3), 54u);
  EXPECT_EQ(bitmap_cost(0xFFFFFFFF, 0xFFFFFFFF), UINT64_MAX);  // saturates
  EXPECT_EQ(bitmap_cost(0xFFFFFFFF, 0xFFFF), (uint64_t{0xFFFFFFFF} + 8) * 0xFFFF);
}

}  // namespace
