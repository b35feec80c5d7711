/*
 * Checks how font sizes are grouped into half-point buckets weighted by character count, and how
 * the body size and heading sizes follow from those weights. Weights build up through count() on
 * spans or merge() of other weights, and stats() then derives the result for a given delta. The
 * last test covers the float ordering and median helpers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "output/model/floats.h"
#include "output/model/sizes.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// With n of 0 this still gives one span, with empty text, which the "empty text" case needs.
std::vector<text::TextSpan> chars_at(size_t n, float size) { return {span(std::string(n, 'x'), 0, 0, size)}; }
}  // namespace

TEST(SizeStats, HalfPointKey) {
  struct Case {
    float size;
    int32_t key;
  } cases[] = {
      {11.74f, 23}, {11.76f, 24}, {10.0f, 20}, {0.0f, 0}, {-0.3f, 0}, {-1.0f, -1},
      {kNaN, 0}, {kInfinity, std::numeric_limits<int32_t>::max()}, {-kInfinity, std::numeric_limits<int32_t>::min()},
      {2e9f, std::numeric_limits<int32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(half_point_key(c.size), c.key) << c.size;
}

// The body is the bucket with the most characters, and headings are the buckets at body plus delta
// or above, largest first. In "buckets", 11.76 falls under key 24 and so comes back as 12. A NaN
// delta makes every comparison false, hence no headings.
TEST(SizeStats, BodyAndHeadings) {
  struct Case {
    const char* what;
    std::vector<std::pair<size_t, float>> counts;  // characters at a size
    float delta;
    float body;
    std::vector<float> headings;
  } cases[] = {
      {"empty", {}, 1.0f, 0.0f, {}},
      {"tie goes to the smaller size", {{100, 10}, {100, 12}}, 1.0f, 10.0f, {12.0f}},
      {"at least body plus delta", {{500, 10}, {3, 10.5f}, {3, 11}, {3, 12}}, 1.0f, 10.0f, {12.0f, 11.0f}},
      {"one character suffices", {{500, 10}, {1, 24}}, 1.0f, 10.0f, {24.0f}},
      {"buckets", {{50, 11.74f}, {60, 11.76f}}, 0.5f, 12.0f, {}},
      {"NaN threshold admits nothing", {{50, 10}, {1, 20}}, kNaN, 10.0f, {}},
      {"empty text still enters its key", {{0, 30}, {5, 10}}, 1.0f, 10.0f, {30.0f}},
  };
  for (const auto& c : cases) {
    SizeWeights w;
    for (auto [n, size] : c.counts) w.count(std::vector<text::TextSpan>{chars_at(n, size)});
    auto s = w.stats(c.delta);
    EXPECT_EQ(s.body, c.body) << c.what;
    EXPECT_EQ(s.headings, c.headings) << c.what;
  }
}

TEST(SizeStats, CountsCharactersNotBytes) {
  SizeWeights w;
  w.count(std::vector<text::TextSpan>{span("\xc3\xa9\xc3\xa9\xc3\xa9", 0, 0, 10), span("ab", 0, 0, 12)});
  EXPECT_EQ(w.entries(), (std::vector<SizeWeights::Entry>{{20, 3}, {24, 2}}));
}

// The pages include an empty one and a span without text, since merging must keep a bucket of
// weight zero too.
TEST(SizeStats, PageByPageEqualsAtOnce) {
  std::vector<std::vector<text::TextSpan>> pages{
      {span("Title", 0, 0, 18), span("body text", 0, 0, 10)},
      {span("more body", 0, 0, 10), span("note", 0, 0, 8), span("", 0, 0, 30)},
      {},
      {span("Heading", 0, 0, 14), span("x", 0, 0, 10.26f)},
  };
  SizeWeights at_once, merged;
  for (const auto& p : pages) {
    at_once.count(p);
    SizeWeights one;
    one.count(p);
    merged.merge(one);
  }
  EXPECT_EQ(merged, at_once);
  EXPECT_EQ(merged.stats(1.0f).headings, at_once.stats(1.0f).headings);
}

TEST(Floats, TotalOrderAndNaNIgnoringMinMax) {
  std::vector<float> v{1.0f, -kNaN, kNaN, -0.0f, 0.0f, -kInfinity, kInfinity, -1.0f};
  sort_total(v);
  // NaN differs from itself and -0 equals 0, so the sign bit has to tell them apart.
  EXPECT_TRUE(std::isnan(v.front()) && std::signbit(v.front()));
  EXPECT_TRUE(std::isnan(v.back()) && !std::signbit(v.back()));
  EXPECT_EQ(v[1], -kInfinity);
  EXPECT_TRUE(std::signbit(v[3]) && v[3] == 0.0f);
  EXPECT_EQ(v[6], kInfinity);
  EXPECT_EQ(nan_min(kNaN, 2.0f), 2.0f);
  EXPECT_EQ(nan_max(3.0f, kNaN), 3.0f);
  // With an even count the upper of the two middle values is taken: 3 from 1, 2, 3, 4. An empty
  // list gives the second argument.
  EXPECT_EQ(upper_median({3, 1, 2, 4}), 3.0f);
  EXPECT_EQ(upper_median({}, 6.0f), 6.0f);
}
