// The glyph span cache's one map of entries against the rule it keeps: a
// map of sighting counts beside a map of captured spans. Every sequence of
// glyph fills must make the same decision at every step (paint as a path,
// capture now, replay) and leave the same counts, up to and past both caps.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "render/executor/glyph_spans.h"

using namespace quorvel;
using render::executor::GlyphSpans;
using render::executor::SpanEntry;
using render::executor::SpanKey;
using render::executor::SpanKeyHash;

namespace {

SpanKey key_of(std::uint32_t n) {
  SpanKey k;
  k.face.v = core::ObjRef{5, 0};
  k.glyph = static_cast<std::uint16_t>(n & 0xFFFF);
  k.fraction = n >> 16;
  return k;
}

// One fill of a glyph: whether its outline paints anything and whether a
// capture of it would give spans.
struct Fill {
  std::uint32_t key;
  bool outline = true;
  bool capturable = true;
};

enum class Decision { Nothing, Path, Capture, Replay };

const char* name(Decision d) {
  switch (d) {
    case Decision::Nothing: return "nothing";
    case Decision::Path: return "path";
    case Decision::Capture: return "capture";
    case Decision::Replay: return "replay";
  }
  return "?";
}

// The rule as two maps: captured spans (null when the capture gave none)
// asked first, then the sighting counts.
struct TwoMaps {
  std::unordered_map<SpanKey, bool, SpanKeyHash> captured;  // true: has spans
  std::unordered_map<SpanKey, std::uint8_t, SpanKeyHash> sightings;

  Decision fill(const Fill& f) {
    const SpanKey k = key_of(f.key);
    if (auto it = captured.find(k); it != captured.end() && it->second) return Decision::Replay;
    if (!f.outline) return Decision::Nothing;
    if (auto it = captured.find(k); it != captured.end()) return Decision::Path;
    auto seen = sightings.find(k);
    if (seen == sightings.end()) {
      if (sightings.size() >= GlyphSpans::kMaxSightings) return Decision::Path;
      seen = sightings.emplace(k, 0).first;
    }
    if (seen->second < 255) ++seen->second;
    if (seen->second >= GlyphSpans::kCaptureAt && captured.size() < GlyphSpans::kMaxCaptured) {
      captured.emplace(k, f.capturable);
      return f.capturable ? Decision::Capture : Decision::Path;
    }
    return Decision::Path;
  }
  std::uint8_t seen(std::uint32_t key) const {
    auto it = sightings.find(key_of(key));
    return it == sightings.end() ? 0 : it->second;
  }
};

// The cache as the glyph painter uses it: one look-up before the outline,
// a sighting counted only for a glyph that paints.
Decision fill(GlyphSpans& cache, const Fill& f) {
  const SpanKey k = key_of(f.key);
  bool fresh = false;
  SpanEntry* entry = cache.look_up(k, fresh);
  if (entry && entry->spans) return Decision::Replay;
  if (!f.outline) {
    if (fresh) cache.forget(k);
    return Decision::Nothing;
  }
  if (entry && entry->captured) return Decision::Path;
  if (cache.sight(entry)) {
    cache.keep(*entry, f.capturable ? std::make_shared<const render::raster::CoverageTile>() : nullptr);
    return f.capturable ? Decision::Capture : Decision::Path;
  }
  return Decision::Path;
}

std::uint8_t seen(const GlyphSpans& cache, std::uint32_t key) {
  auto it = cache.entries.find(key_of(key));
  return it == cache.entries.end() ? 0 : it->second.seen;
}

// Runs both and stops at the first step where they part.
void agree(const std::string& what, const std::vector<Fill>& fills) {
  GlyphSpans cache;
  TwoMaps model;
  for (std::size_t i = 0; i < fills.size(); ++i) {
    const Fill& f = fills[i];
    const Decision want = model.fill(f);
    const Decision got = fill(cache, f);
    ASSERT_EQ(got, want) << what << ", fill " << i << " of key " << f.key << ": " << name(got) << " instead of "
                         << name(want);
    ASSERT_EQ(cache.counted(), model.sightings.size()) << what << ", fill " << i;
    ASSERT_EQ(cache.captured(), model.captured.size()) << what << ", fill " << i;
    ASSERT_EQ(seen(cache, f.key), model.seen(f.key)) << what << ", fill " << i;
  }
}

std::vector<Fill> repeated(std::vector<Fill> pattern, int times) {
  std::vector<Fill> out;
  for (int t = 0; t < times; ++t) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

}  // namespace

TEST(GlyphSpanCache, SightingSequencesDecideAsTheCountAndCaptureRule) {
  struct Case {
    std::string what;
    std::vector<Fill> fills;
  };
  std::vector<Case> cases = {
      {"one key five times", repeated({{1}}, 5)},
      {"two keys interleaved", repeated({{1}, {2}}, 4)},
      {"a capture that gives no spans", repeated({{3, true, false}}, 6)},
      {"an empty outline between sightings", {{4}, {4, false}, {4}, {4, false}, {4}, {4}}},
      {"a key only ever empty", repeated({{5, false}}, 4)},
      {"empty, then painting", {{6, false}, {6, false}, {6}, {6}, {6}, {6}}},
  };
  // Seeded mixes over a few keys, some of which never capture or paint.
  std::mt19937 rng(63);
  for (int n = 0; n < 20; ++n) {
    Case c{"mix " + std::to_string(n), {}};
    for (int i = 0; i < 200; ++i) {
      const std::uint32_t k = rng() % 12;
      c.fills.push_back({k, rng() % 7 != 0, k % 5 != 0});
    }
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) agree(c.what, c.fills);
}

TEST(GlyphSpanCache, CapturesAndCountsStopAtTheirCaps) {
  // Past the capture cap: keys are still counted (up to 255) but painted
  // as paths; a key captured before the cap keeps replaying.
  std::vector<Fill> fills;
  for (std::uint32_t k = 0; k < GlyphSpans::kMaxCaptured + 10; ++k) fills.insert(fills.end(), 3, Fill{k});
  for (int i = 0; i < 300; ++i) fills.push_back({GlyphSpans::kMaxCaptured + 5});
  fills.push_back({0});
  agree("past the capture cap", fills);

  // Past the count cap: new keys are never counted, counted keys go on.
  fills.clear();
  for (std::uint32_t k = 0; k < GlyphSpans::kMaxSightings; ++k) fills.push_back({k % 2 ? k : k + (1u << 20)});
  for (int i = 0; i < 4; ++i) fills.push_back({1u << 24});  // a new key, at the cap
  fills.push_back({1});
  fills.push_back({1});  // a counted key still captures at its sighting
  fills.push_back({1u << 20, false});
  fills.push_back({1u << 24, false});
  agree("past the count cap", fills);

  GlyphSpans cache;
  for (const Fill& f : fills) fill(cache, f);
  EXPECT_EQ(cache.counted(), GlyphSpans::kMaxSightings);
  EXPECT_EQ(seen(cache, 1), std::min<int>(3, GlyphSpans::kCaptureAt));
  EXPECT_EQ(seen(cache, 1u << 24), 0);
}
