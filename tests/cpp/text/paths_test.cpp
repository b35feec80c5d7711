// Path collection: rulings from strokes and thin fills, bands from filled
// boxes with a known colour, and the rules of path construction.

#include <gtest/gtest.h>

#include "exec_test_util.h"

namespace quorvel::text::extract {
namespace {

using test::MemSource;

struct PathsOut {
  std::vector<Ruling> rulings;
  std::vector<decorations::Band> bands;
};

PathsOut run(std::string_view content) {
  MemSource src;
  Executor ex(src, {}, {});
  ex.run(test::frame_of(content));
  return {ex.rulings, ex.bands};
}

TEST(Paths, Rulings) {
  struct Case {
    const char* content;
    std::vector<Ruling> rulings;
  } cases[] = {
      {"2 w 10 10 m 200 10.4 l S", {{10, 10.2f, 200, 10.2f, 2}}},
      {"10 10 m 17.9 10 l S", {}},
      {"2 0 0 2 0 0 cm 10 10 m 110 10 l S", {{20, 20, 220, 20, 2}}},
      {"1 0 0 0 0 0 cm 3 w 10 10 m 110 10 l S", {{10, 0, 110, 0, 3}}},  // determinant 0: the width itself
      {"0 0 20 20 re S", {}},
      {"0 0 30 20 re S", {{0, 0, 30, 0, 1}, {30, 0, 30, 20, 1}, {0, 20, 30, 20, 1}, {0, 0, 0, 20, 1}}},
      {"0 0 100 1 re S", {{0, 0, 100, 0, 1}, {0, 1, 100, 1, 1}}},
      {"0 0 100 2 re f", {{0, 1, 100, 1, 0}}},
      {"0 0 2 100 re f", {{1, 0, 1, 100, 0}}},
      {"0 0 8 3 re f", {{0, 1.5f, 8, 1.5f, 0}}},
      {"0 0 2 6 re f", {}},
      {"0 0 m 10 10 l 20 20 30 30 40 40 c S", {}},
      {"0 0 m 100 0 l 0 10 m 100 10 100 10 100 20 c S", {{0, 0, 100, 0, 1}}},  // the straight subpath counts
      // After h a segment starts at the closed subpath's first point; two points have no closing segment.
      {"10 10 m 100 10 l h 10 100 l S", {{10, 10, 100, 10, 1}, {10, 10, 10, 100, 1}}},
      {"0 0 m 100 0.5 l S", {{0, 0.25f, 100, 0.25f, 1}}},
      {"0 0 m 100 0.51 l S", {}},
      {"0 0 m 8 0.5 l S", {{0, 0.25f, 8, 0.25f, 1}}},
      {"0 0 m 100 100 l S", {}},
      {"0 0 100 2 re W n", {}},
      {"0 0 100 2 re W f", {{0, 1, 100, 1, 0}}},
      {"100 0 -100 2 re f", {{0, 1, 100, 1, 0}}},
      {"100 0 -30 20 re S", {{70, 0, 100, 0, 1}, {70, 0, 70, 20, 1}, {70, 20, 100, 20, 1}, {100, 0, 100, 20, 1}}},
      {"100 0 l S", {}},
      {"0 0 m 50 0 l 100 0 l s", {{0, 0, 50, 0, 1}, {50, 0, 100, 0, 1}, {0, 0, 100, 0, 1}}},
  };
  for (const Case& c : cases) {
    PathsOut o = run(c.content);
    ASSERT_EQ(o.rulings.size(), c.rulings.size()) << c.content;
    for (size_t i = 0; i < c.rulings.size(); ++i) {
      const Ruling &a = o.rulings[i], &b = c.rulings[i];
      EXPECT_FLOAT_EQ(a.x0, b.x0) << c.content << " #" << i;
      EXPECT_FLOAT_EQ(a.y0, b.y0) << c.content << " #" << i;
      EXPECT_FLOAT_EQ(a.x1, b.x1) << c.content << " #" << i;
      EXPECT_FLOAT_EQ(a.y1, b.y1) << c.content << " #" << i;
      if (b.thickness != 0 || std::string_view(c.content).find(" f") != std::string_view::npos) {
        EXPECT_FLOAT_EQ(a.thickness, b.thickness) << c.content << " #" << i;
      }
    }
  }
}

// A stroked box of glyph size yields nothing alone, but boxes meeting at
// their corners are the cells of a grid and keep their edges.
TEST(Paths, SmallBoxesMeetingAsCells) {
  struct Case {
    const char* content;
    size_t rulings;
  } cases[] = {
      {"0 0 20 20 re S 0 0 20 20 re S", 0},                // drawn twice: meets itself only
      {"0 0 20 20 re S 30 0 20 20 re S", 0},               // apart
      {"0 0 20 20 re S 20 0 20 20 re S", 8},               // side by side
      {"0 0 20 20 re S 0 20 20 20 re S", 8},               // stacked
      {"0 0 20 20 re S 20.1 0 20 20 re S", 8},             // within a lattice step
      {"0 0 20 20 re S 20 20 20 20 re S", 8},              // corner to corner
      {"0 0 20 20 re S 20 0 20 20 re f", 0},               // a filled neighbour is no cell
      {"0 0 20 20 re S 20 0 20 20 re S 100 100 12 12 re S", 8},
      {"0 0 20 20 re S 100 0 100 20 re S", 4},             // a large box beside it is no cell
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.content).rulings.size(), c.rulings) << c.content;
}

TEST(Paths, Bands) {
  PathsOut known = run("1 1 0 rg 0 0 5 5 re f");
  ASSERT_EQ(known.bands.size(), 1u);
  EXPECT_TRUE(known.rulings.empty());
  EXPECT_EQ(known.bands[0].color, (Rgb{1, 1, 0}));
  EXPECT_EQ(known.bands[0].x1, 5.0f);
  EXPECT_TRUE(run("/Pattern cs /P scn 0 0 5 5 re f").bands.empty());
  PathsOut b50 = run("0 0 50 50 re B");
  EXPECT_EQ(b50.rulings.size(), 4u);
  EXPECT_EQ(b50.bands.size(), 1u);
  PathsOut b20 = run("0 0 20 20 re B");
  EXPECT_TRUE(b20.rulings.empty());
  EXPECT_EQ(b20.bands.size(), 1u);
  // A rotated square is no band.
  EXPECT_TRUE(run("10 0 m 20 10 l 10 20 l 0 10 l f").bands.empty());
  // Five points that close count as four.
  EXPECT_EQ(run("0 0 m 10 0 l 10 10 l 0 10 l 0.2 0.2 l f").bands.size(), 1u);
}

TEST(Paths, SpansBefore) {
  MemSource src;
  Executor ex(src, {}, {});
  ex.run(test::frame_of("/F 10 Tf (a) Tj (b) Tj (c) Tj 0 0 10 10 re f (d) Tj"));
  ASSERT_EQ(ex.bands.size(), 1u);
  EXPECT_EQ(ex.bands[0].spans_before, 3u);
}

TEST(Paths, AxisAlignedEdges) {
  EXPECT_TRUE(axis_aligned_edges({{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_TRUE(axis_aligned_edges({{0, 0}, {10, 0.5f}, {10, 10}, {0.5f, 10}}));
  EXPECT_FALSE(axis_aligned_edges({{0, 0}, {10, 0.6f}, {10, 10}, {0, 10}}));
  EXPECT_FALSE(axis_aligned_edges({{0, 0}, {NAN, 0}, {10, 10}, {0, 10}}));
}

}  // namespace
}  // namespace quorvel::text::extract
