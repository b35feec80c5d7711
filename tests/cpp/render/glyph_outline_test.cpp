// Outlines of a loaded render font: segments to device polylines, the
// segment and outline caches, their bound and their use from many threads.

#include <gtest/gtest.h>

#include <thread>

#include "glyph_test_util.h"
#include "render/font/glyph_font.h"

namespace quorvel::render::glyph {
namespace {

using core::Matrix;

// Coordinates are compared exactly, with no tolerance, so a match means the same arithmetic was
// done. The size checks come first because the loops index b by a's sizes. Float equality takes
// -0.0 and 0.0 as equal.
bool same(const Subpaths& a, const Subpaths& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].closed != b[i].closed || a[i].points.size() != b[i].points.size()) return false;
    for (std::size_t k = 0; k < a[i].points.size(); ++k) {
      if (a[i].points[k].x != b[i].points[k].x || a[i].points[k].y != b[i].points[k].y) return false;
    }
  }
  return true;
}

TEST(GlyphOutline, QuadraticsBecomeCubicsAtTwoThirds) {
  Matrix m{4, 0, 0, 4, 0, 0};
  Segs segs = {Seg::move({0, 0}), Seg::quad({3, 3}, {6, 0}), Seg::close()};
  path::PathBuilder pb(m);
  pb.move_to(0, 0);
  // The cubic's controls lie two thirds of the way from each end to the quadratic's control (3,3):
  // 0 + 2/3 * 3 = 2 in x and y, then 6 + 2/3 * (3 - 6) = 4 in x and 2 in y.
  pb.curve_to(2, 2, 4, 2, 6, 0);
  pb.close();
  EXPECT_TRUE(same(flatten_segments(segs, m), std::move(pb).finish()));
  // After a close the current point is the subpath's start, so a quadratic
  // that follows starts there.
  Segs after = {Seg::move({0, 0}), Seg::line({9, 9}), Seg::close(), Seg::quad({3, 3}, {6, 0})};
  path::PathBuilder pb2(m);
  pb2.move_to(0, 0);
  pb2.line_to(9, 9);
  pb2.close();
  // Started from (9,9) instead, the first control would be 9 + 2/3 * (3 - 9) = 5, not 2.
  pb2.curve_to(2, 2, 4, 2, 6, 0);
  EXPECT_TRUE(same(flatten_segments(after, m), std::move(pb2).finish()));
}

TEST(GlyphOutline, CloseOnOnePointKeepsIt) {
  Subpaths p = flatten_segments({Seg::move({1, 1}), Seg::close()}, Matrix{});
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(p[0].closed);
  EXPECT_EQ(p[0].points.size(), 1u);
}

class ArimoOutlines : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bytes = quorvel::test::read_file(quorvel::test::kArimo);
    // A skip or a fatal failure in SetUp keeps the test body from running, so tests may use font_
    // without a null check.
    if (!bytes) GTEST_SKIP() << "fonts-croscore is not installed";
    // The source dies with SetUp while the font lives on, so the font must not depend on it
    // afterwards.
    quorvel::test::MemSource src;
    src.put(5, quorvel::test::stream_of(*bytes));
    core::Dict font = quorvel::test::dict({{"Subtype", quorvel::test::nm("TrueType")},
                                  {"FontDescriptor", core::Object(quorvel::test::dict({{"FontFile2", quorvel::test::ref(5)}}))}});
    auto f = GlyphFont::load_with(src, font, nullptr, FontsMode::EmbeddedOnly);
    ASSERT_TRUE(f);
    font_ = std::make_shared<GlyphFont>(std::move(*f));
  }
  std::shared_ptr<GlyphFont> font_;
};

TEST_F(ArimoOutlines, CachedPerGlyphAndTransformBits) {
  std::uint16_t a = font_->glyphs.gid('A');
  Matrix m{0.01f, 0, 0, -0.01f, 0, 0};
  auto first = font_->flattened(a, m);
  EXPECT_FALSE(first->empty());
  // This compares the shared handles, not the points: equality proves that the cached outline came
  // back.
  EXPECT_EQ(font_->flattened(a, m), first);
  // Translation is not part of the key.
  EXPECT_EQ(font_->flattened(a, Matrix{0.01f, 0, 0, -0.01f, 5, 5}), first);
  // -0.0 and 0.0 are different keys with equal outlines.
  auto negative_zero = font_->flattened(a, Matrix{0.01f, -0.0f, 0, -0.01f, 0, 0});
  EXPECT_NE(negative_zero, first);
  EXPECT_TRUE(same(*negative_zero, *first));
  EXPECT_EQ(font_->segments(a), font_->segments(a));
  // The space glyph is empty, and cached like any other.
  std::uint16_t space = font_->glyphs.gid(' ');
  EXPECT_TRUE(font_->flattened(space, m)->empty());
  EXPECT_EQ(font_->flattened(space, m), font_->flattened(space, m));
  EXPECT_TRUE(font_->flattened(60000, m)->empty());
}

TEST_F(ArimoOutlines, OutlineCacheStopsGrowingAt8192) {
  std::uint16_t a = font_->glyphs.gid('A');
  // The steps of 1e-6 are far wider than float spacing near 0.01, so all 8200 matrices are
  // distinct keys, eight more than the cache takes.
  for (int i = 0; i < 8200; ++i) font_->flattened(a, Matrix{0.01f + i * 1e-6f, 0, 0, 0.01f, 0, 0});
  EXPECT_EQ(font_->outline_cache_size(), GlyphFont::kMaxOutlines);
  Matrix late{0.5f, 0, 0, 0.5f, 0, 0};
  auto p = font_->flattened(a, late);
  EXPECT_TRUE(same(*p, flatten_segments(*font_->segments(a), late)));
  // A full cache still gives a correct outline but does not store it, so asking again builds
  // another. Holding p keeps its address from being reused, which would make the two look equal.
  EXPECT_NE(font_->flattened(a, late), p);
}

// Eight threads fill both caches at once; every answer equals the
// single-threaded one. Run under ThreadSanitizer to check for races.
TEST_F(ArimoOutlines, CachesFilledFromEightThreads) {
  // The reference font has caches of its own, so a bad entry in the shared font cannot also be in
  // the expected values.
  auto fresh = [&] {
    auto bytes = quorvel::test::read_file(quorvel::test::kArimo);
    quorvel::test::MemSource src;
    src.put(5, quorvel::test::stream_of(*bytes));
    core::Dict font = quorvel::test::dict({{"Subtype", quorvel::test::nm("TrueType")},
                                  {"FontDescriptor", core::Object(quorvel::test::dict({{"FontFile2", quorvel::test::ref(5)}}))}});
    return std::move(*GlyphFont::load_with(src, font, nullptr, FontsMode::EmbeddedOnly));
  };
  GlyphFont reference = fresh();
  const Matrix transforms[] = {{0.01f, 0, 0, 0.01f, 0, 0}, {0.02f, 0, 0.005f, 0.02f, 0, 0}};
  std::vector<std::uint16_t> gids;
  for (unsigned code = 32; code < 127; ++code) gids.push_back(font_->glyphs.gid(code));
  // Sized before the threads start and never resized; each thread appends only to its own element,
  // so no lock is needed.
  std::vector<std::vector<SharedSubpaths>> got(8);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < gids.size(); ++i) {
          // 7 shares no factor with the 95 glyphs, so each round visits every one, in an order
          // shifted by t: thread 0 takes 0, 7, 14 and thread 1 takes 1, 8, 15.
          std::size_t k = (i * 7 + static_cast<std::size_t>(t)) % gids.size();
          for (const Matrix& m : transforms) got[t].push_back(font_->flattened(gids[k], m));
        }
      }
    });
  }
  // Destroying a jthread joins it, so all results are written before they are read below.
  threads.clear();
  for (int t = 0; t < 8; ++t) {
    std::size_t n = 0;
    for (int round = 0; round < 3; ++round) {
      for (std::size_t i = 0; i < gids.size(); ++i) {
        // Must repeat the threads' index formula and loop order, as n walks the results in the
        // order they were pushed.
        std::size_t k = (i * 7 + static_cast<std::size_t>(t)) % gids.size();
        for (const Matrix& m : transforms) {
          ASSERT_TRUE(same(*got[t][n++], *reference.flattened(gids[k], m))) << t << " " << k;
        }
      }
    }
  }
}

TEST(GlyphOutline, MissingOutlinesAreEmpty) {
  GlyphFont f;
  EXPECT_EQ(f.units_per_em(), 1000.0f);
  // Even with no font program the returned pointer can be dereferenced.
  EXPECT_TRUE(f.flattened(3, Matrix{})->empty());
  EXPECT_EQ(f.advance(3), 0.0f);
}

}  // namespace
}  // namespace quorvel::render::glyph
