#include <gtest/gtest.h>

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
