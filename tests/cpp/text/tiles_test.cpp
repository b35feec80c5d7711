// Tiled cell backgrounds: filled boxes meeting across narrow gaps as the
// cells of a grid give rulings half way across each gap; boxes that only
// touch, stand too far apart, or line up in one direction alone give none.

#include <gtest/gtest.h>

#include "text/extract/tiles.h"

namespace quorvel::text::extract {
namespace {

using decorations::Band;

// Cells of `cols` x `rows`, each `w` x `h`, `gap` apart, from (0, 0) up.
std::vector<Band> tiles(int cols, int rows, float w, float h, float gap) {
  std::vector<Band> out;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      const float x = static_cast<float>(c) * (w + gap), y = static_cast<float>(r) * (h + gap);
      out.push_back(Band{x, y, x + w, y + h, 0, {0.8f, 0.8f, 0.8f}});
    }
  }
  return out;
}

TEST(TileRulings, OnlyGridsOfNarrowGaps) {
  struct Case {
    const char* what;
    std::vector<Band> bands;
    size_t rulings;
  } cases[] = {
      {"3 x 2 cells, 1.5 apart", tiles(3, 2, 50, 14, 1.5f), 24},
      {"abutting cells", tiles(3, 2, 50, 14, 0), 0},
      {"cells 5 apart", tiles(3, 2, 50, 14, 5), 0},
      {"one row", tiles(4, 1, 50, 14, 1.5f), 0},
      {"one column", tiles(1, 4, 50, 14, 1.5f), 0},
  };
  for (const Case& c : cases) {
    std::vector<Ruling> out;
    push_tile_rulings(c.bands, out);
    EXPECT_EQ(out.size(), c.rulings) << c.what;
  }
}

TEST(TileRulings, EdgesMeetInTheGaps) {
  std::vector<Ruling> out;
  push_tile_rulings(tiles(2, 2, 50, 14, 2), out);
  ASSERT_EQ(out.size(), 16u);
  // The lower left cell: its outer edges where it is drawn, its inner ones
  // in the middle of the gaps.
  EXPECT_EQ(out[0], (Ruling{0, 0, 51, 0, 0}));
  EXPECT_EQ(out[1], (Ruling{0, 15, 51, 15, 0}));
  EXPECT_EQ(out[2], (Ruling{0, 0, 0, 15, 0}));
  EXPECT_EQ(out[3], (Ruling{51, 0, 51, 15, 0}));
  // The upper right cell's lower and left edges lie on the same lines.
  EXPECT_EQ(out[12], (Ruling{51, 15, 102, 15, 0}));
  EXPECT_EQ(out[14], (Ruling{51, 15, 51, 30, 0}));
}

}  // namespace
}  // namespace quorvel::text::extract
