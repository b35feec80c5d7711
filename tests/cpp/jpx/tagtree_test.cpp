#include <gtest/gtest.h>

#include "jpx/tagtree.h"

using namespace quorvel::jpx;

TEST(JpxTagTree, BitStuffingAfterFF) {
  const uint8_t data[] = {0xFF, 0x40, 0x80};
  HeaderBitReader r(data);
  EXPECT_EQ(r.bits(8).value(), 0xFFu);
  // The byte after FF carries 7 bits: 1000000.
  EXPECT_EQ(r.bits(7).value(), 0x40u);
  EXPECT_EQ(r.bit().value(), 1u);
  r.align();
  EXPECT_EQ(r.bit().error().display(), "malformed JPEG 2000 data: packet header truncated");
}

TEST(JpxTagTree, DecodesLeafValuesIncrementally) {
  // A 2x1 grid: root value 1, leaf 0 value 1, leaf 1 value 2.
  // Bits for leaf 0 against threshold 2: root 0 (raise to 1), 1 (known); leaf 1 (known at 1).
  // Leaf 1 against threshold 3: root already known; leaf starts at 1: 0 (to 2), 1 (known).
  const uint8_t data[] = {0b01101000};
  HeaderBitReader r(data);
  TagTree t(2, 1);
  EXPECT_EQ(t.decode(0, 0, 2, r).value(), true);
  EXPECT_EQ(t.decode(1, 0, 3, r).value(), true);
  EXPECT_EQ(r.pos(), 1u);
  // Threshold not reached: the answer is no and the state persists.
  const uint8_t zeros[] = {0x00};
  HeaderBitReader z(zeros);
  TagTree u(1, 1);
  EXPECT_EQ(u.decode(0, 0, 1, z).value(), false);
  EXPECT_EQ(u.decode(0, 0, 2, z).value(), false);
  EXPECT_EQ(u.decode(5, 0, 1, z).error().display(), "malformed JPEG 2000 data: tag tree leaf (5, 0) outside the 1x1 grid");
  TagTree empty(0, 3);
  EXPECT_FALSE(empty.decode(0, 0, 1, z).has_value());
}
