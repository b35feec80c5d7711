#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "render/render_cache.h"

using namespace quorvel;
using render::FontKey;
using render::FontSource;

namespace {
FontKey key_in(std::string dir, uint32_t num = 5, uint8_t mode = 2) {
  FontKey k;
  k.source.v = FontSource::Directory{std::move(dir)};
  k.num = num;
  k.mode = mode;
  return k;
}

render::FontEntry entry_of(uint32_t num) {
  render::FontEntry e;
  e.face.v = core::ObjRef{num, 0};
  return e;
}

struct Attempt {
  bool waited = false;
  std::optional<render::OptionalFont> got;
};

// One font_or_claim on a thread of its own; when that blocks, `unblock`
// runs so that it can end.
Attempt attempt(render::RenderCache& cache, const FontKey& key, const std::function<void()>& unblock) {
  Attempt out;
  std::atomic<bool> done{false};
  std::thread t([&] {
    render::RenderCache::Claim claim;
    out.got = cache.font_or_claim(key, claim);
    done = true;
  });
  while (!done && cache.waiting() == 0) std::this_thread::yield();
  if (!done) {
    out.waited = true;
    unblock();
  }
  t.join();
  return out;
}
}  // namespace

TEST(RenderCache, DirectoryKeysCompareByComponents) {
  const render::FontKeyHash hash;
  const FontKey base = key_in("/usr/share/fonts");
  for (const char* same : {"/usr/share/fonts/", "/usr//share/fonts", "/usr/./share/fonts", "/usr/share/fonts//"}) {
    EXPECT_EQ(key_in(same), base) << same;
    EXPECT_EQ(hash(key_in(same)), hash(base)) << same;
  }
  for (const char* other : {"/usr/share/font", "usr/share/fonts", "/usr/share/fonts/x", "/usr/share/../share/fonts"}) {
    EXPECT_NE(key_in(other), base) << other;
  }
  EXPECT_NE(key_in("/usr/share/fonts", 6), base);
  EXPECT_NE(key_in("/usr/share/fonts", 5, 1), base);
  FontKey none = base;
  none.source.v = FontSource::None{};
  FontKey other = base;
  other.source.v = FontSource::Other{};
  EXPECT_NE(none, base);
  EXPECT_NE(none, other);
  FontKey none2 = none;
  EXPECT_EQ(none, none2);
}

TEST(RenderCache, FirstStoreWinsAndFailuresAreRemembered) {
  render::RenderCache cache;
  const FontKey k = key_in("/f");
  EXPECT_FALSE(cache.font(k).has_value());
  cache.store(k, std::nullopt);
  auto got = cache.font(k);
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->has_value());  // a font that did not load, remembered
  render::FontEntry e;
  e.face.v = core::ObjRef{5, 0};
  cache.store(k, e);
  EXPECT_FALSE(cache.font(k)->has_value());
  EXPECT_EQ(cache.font_count(), 1u);
  EXPECT_TRUE(cache.icc());
}

TEST(RenderCache, LocalFacesAreUniqueAcrossThreads) {
  std::vector<std::vector<uint64_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& v : got) threads.emplace_back([&v] {
    for (int i = 0; i < 1000; ++i) v.push_back(render::next_local_face());
  });
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (auto& v : got) all.insert(v.begin(), v.end());
  EXPECT_EQ(all.size(), 4000u);
}

// Renders that miss the same font (or colour profile: the same map) wait for the one loading it and take its
// value; a claim let go without a value hands the key on; other keys and
// stored keys never wait.
TEST(RenderCache, AMissWaitsOnlyForTheRenderLoadingThatKey) {
  const FontKey k = key_in("/f", 5);
  const FontKey other = key_in("/f", 6);
  struct Case {
    const char* name;
    std::function<void(render::RenderCache&, render::RenderCache::Claim&)> before;
    FontKey asked;
    std::function<void(render::RenderCache&, render::RenderCache::Claim&)> unblock;
    bool waits;
    std::optional<uint32_t> face;  // the value got; none: the key was claimed
  };
  const auto claim_k = [&](render::RenderCache& c, render::RenderCache::Claim& a) {
    ASSERT_FALSE(c.font_or_claim(k, a).has_value());
  };
  const auto store_k = [&](render::RenderCache& c, render::RenderCache::Claim&) { c.store(k, entry_of(7)); };
  const auto let_go = [](render::RenderCache&, render::RenderCache::Claim& a) { a.release(); };
  // Where no wait is right, a wait is ended by every means, so a fault fails.
  const auto end_any_wait = [&](render::RenderCache& c, render::RenderCache::Claim& a) {
    a.release();
    c.store(k, entry_of(9));
    c.store(other, entry_of(9));
  };
  const std::vector<Case> cases = {
      {"loading elsewhere, then stored", claim_k, k, store_k, true, 7u},
      {"loading elsewhere, then let go", claim_k, k, let_go, true, std::nullopt},
      {"already stored", store_k, k, end_any_wait, false, 7u},
      {"another key loading", claim_k, other, end_any_wait, false, std::nullopt},
      {"the claim moved to another key",
       [&](render::RenderCache& c, render::RenderCache::Claim& a) {
         ASSERT_FALSE(c.font_or_claim(k, a).has_value());
         ASSERT_FALSE(c.font_or_claim(other, a).has_value());
       },
       k, end_any_wait, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    render::RenderCache cache;
    render::RenderCache::Claim held;
    c.before(cache, held);
    const Attempt got = attempt(cache, c.asked, [&] { c.unblock(cache, held); });
    EXPECT_EQ(got.waited, c.waits);
    ASSERT_TRUE(got.got.has_value() == c.face.has_value());
    if (c.face) {
      ASSERT_TRUE(got.got->has_value());
      EXPECT_EQ(std::get<core::ObjRef>((*got.got)->face.v).num, *c.face);
    }
    EXPECT_EQ(cache.waiting(), 0u);
  }
}

// A claim that ends without a value leaves the key free: the next miss
// claims it again instead of waiting for ever.
TEST(RenderCache, AnEndedClaimFreesItsKey) {
  render::RenderCache cache;
  const FontKey k = key_in("/f");
  {
    render::RenderCache::Claim a;
    ASSERT_FALSE(cache.font_or_claim(k, a).has_value());
  }
  const Attempt again = attempt(cache, k, [&] { cache.store(k, entry_of(1)); });
  EXPECT_FALSE(again.waited);
  EXPECT_FALSE(again.got.has_value());
}
