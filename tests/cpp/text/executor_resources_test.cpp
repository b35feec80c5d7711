// Resource lookup along the chain with its category cache, the three font
// caches and the unusable-font report, and marked-content strings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>

#include "exec_test_util.h"

namespace quorvel::text::extract {
namespace {

using core::Object;
using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::shared_dict;
using test::str;

ResourceChain chain(std::initializer_list<core::Dict> dicts) {
  ResourceChain c;
  for (const auto& d : dicts) c.push_back(shared_dict(d));
  return c;
}

TEST(FindRes, ChainOrderAndValues) {
  MemSource src;
  src.put(5, Object(dict({{"Inner", Object(1)}})));
  src.put(6, Object(42));
  src.fail_on(7);
  core::Dict form = dict({{"XObject", Object(dict({{"A", Object(1)}, {"Gone", ref(99)}, {"Bad", ref(7)}}))}});
  core::Dict page = dict({{"XObject", Object(dict({{"A", Object(2)}, {"B", ref(6)}, {"Gone", Object(3)}, {"Bad", Object(4)}}))},
                          {"ExtGState", ref(5)}});
  Executor ex(src, {}, {});
  ResourceChain c = chain({form, page});
  EXPECT_EQ(ex.find_res(c, "XObject", "A"), Object(1));  // the form's own entry first
  EXPECT_EQ(ex.find_res(c, "XObject", "B"), Object(42));  // resolved, from the page
  EXPECT_EQ(ex.find_res(c, "XObject", "Gone"), Object());  // a dangling reference is Null and ends the search
  EXPECT_EQ(ex.find_res(c, "XObject", "Bad"), Object(4));  // a failing resolve moves on
  EXPECT_EQ(ex.find_res(c, "ExtGState", "Inner"), Object(1));
  EXPECT_EQ(ex.find_res(c, "XObject", "None"), std::nullopt);
  EXPECT_EQ(ex.find_res(c, "Font", "A"), std::nullopt);
  // After the form, the page's entry again.
  EXPECT_EQ(ex.find_res(chain({page}), "XObject", "A"), Object(2));
}

TEST(FindRes, UnusableCategoryCachedAsNone) {
  MemSource src;
  core::Dict stream_cat = dict({{"XObject", test::stream_obj("", dict({{"A", Object(1)}}))}});
  Executor ex(src, {}, {});
  ResourceChain c = chain({stream_cat, dict({{"XObject", Object(dict({{"A", Object(2)}}))}})});
  EXPECT_EQ(ex.find_res(c, "XObject", "A"), Object(2));
  EXPECT_EQ(ex.res_cache_size(), 2u);
  // A category that resolves later does not change the recorded answer: the
  // first reading stands for the run.
  src.put(9, Object(dict({{"A", Object(7)}})));
  core::Dict late = dict({{"ExtGState", ref(9)}});
  ResourceChain lc = chain({late});
  src.fail_on(9);
  EXPECT_EQ(ex.find_res(lc, "ExtGState", "A"), std::nullopt);
  src.heal(9);
  EXPECT_EQ(ex.find_res(lc, "ExtGState", "A"), std::nullopt);
  // Properties are read anew every time.
  src.fail_on(9);
  core::Dict props = dict({{"Properties", ref(9)}});
  ResourceChain pc = chain({props});
  EXPECT_EQ(ex.find_res(pc, "Properties", "A"), std::nullopt);
  src.heal(9);
  EXPECT_EQ(ex.find_res(pc, "Properties", "A"), Object(7));
}

TEST(FindRes, CacheCap) {
  MemSource src;
  Executor ex(src, {}, {});
  std::vector<ResourceChain> chains;
  for (int i = 0; i < 4100; ++i) {
    chains.push_back(chain({dict({{"XObject", Object(dict({{"A", Object(i)}}))}})}));
    EXPECT_EQ(ex.find_res(chains.back(), "XObject", "A"), Object(i));
  }
  EXPECT_EQ(ex.res_cache_size(), kMaxResCache);
  for (int i = 0; i < 4100; i += 97) EXPECT_EQ(ex.find_res(chains[static_cast<size_t>(i)], "XObject", "A"), Object(i));
  EXPECT_EQ(ex.res_cache_size(), kMaxResCache);
}

TEST(MarkedTextString, Table) {
  MemSource src;
  src.put(3, str("indirect"));
  src.put(4, test::stream_obj("", dict({{"Alt", str("from a stream")}})));
  core::Dict page = dict({{"Properties", Object(dict({{"P1", Object(dict({{"ActualText", str("page")}}))},
                                                      {"P2", ref(4)}}))}});
  core::Dict form = dict({{"Properties", Object(dict({{"P1", Object(dict({{"ActualText", str("form")}}))}}))}});
  Executor ex(src, {}, {});
  ResourceChain c = chain({form, page});
  Object inline_dict = Object(dict({{"ActualText", str(std::string_view("\xFE\xFF\x00" "f\x00i", 6))},
                                    {"Lang", ref(3)},
                                    {"E", str("")},
                                    {"Alt", nm("name")}}));
  struct Case {
    Object operand;
    const char* key;
    std::optional<std::string> want;
  } cases[] = {
      {inline_dict, "ActualText", "fi"},
      {inline_dict, "Lang", "indirect"},
      {inline_dict, "E", ""},
      {inline_dict, "Alt", std::nullopt},
      {inline_dict, "Missing", std::nullopt},
      {nm("P1"), "ActualText", "form"},
      {nm("P2"), "Alt", "from a stream"},
      {nm("Nowhere"), "ActualText", std::nullopt},
      {Object(5), "ActualText", std::nullopt},
      {arr({}), "ActualText", std::nullopt},
  };
  for (const Case& k : cases) EXPECT_EQ(ex.marked_text_string(c, k.operand, k.key), k.want) << k.key;
}

core::Dict font_dict(std::string_view base) {
  return dict({{"Type", nm("Font")}, {"Subtype", nm("Type1")}, {"BaseFont", nm(base)}});
}

// Two resource names for one font object give one Font, loaded once.
TEST(LoadFont, OneFontPerObject) {
  MemSource src;
  src.put(10, Object(font_dict("Helvetica")));
  core::Dict res = dict({{"Font", Object(dict({{"F1", ref(10)}, {"F2", ref(10)}, {"D", Object(font_dict("Courier"))},
                                               {"Null", ref(77)}, {"Num", Object(5)}}))}});
  auto shown = test::run_probe(src, "/F1 10 Tf (a) Tj /F2 10 Tf (b) Tj /F1 10 Tf (c) Tj /D 1 Tf (d) Tj /Null 1 Tf (e) Tj "
                                    "/Num 1 Tf (f) Tj /Missing 1 Tf (g) Tj",
                               res);
  ASSERT_EQ(shown.size(), 7u);
  EXPECT_EQ(shown[0].gstate.font.get(), shown[1].gstate.font.get());
  EXPECT_EQ(shown[0].gstate.font.get(), shown[2].gstate.font.get());
  EXPECT_EQ(shown[0].gstate.font->style.name, "Helvetica");
  EXPECT_EQ(shown[3].gstate.font->style.name, "Courier");
  EXPECT_EQ(shown[0].gstate.font_resource, "F1");
  EXPECT_EQ(shown[1].gstate.font_resource, "F2");
  // Null, a number and a missing name: the fallback font, which is one shared font.
  EXPECT_EQ(shown[4].gstate.font.get(), shown[5].gstate.font.get());
  EXPECT_EQ(shown[4].gstate.font.get(), shown[6].gstate.font.get());
  EXPECT_EQ(shown[4].gstate.font->default_width, 500.0f);
}

TEST(LoadFont, SharedCacheAcrossRunsAndThreads) {
  MemSource src;
  src.put(10, Object(font_dict("Times-Roman")));
  core::Dict res = dict({{"Font", Object(dict({{"F1", ref(10)}}))}});
  FontCache cache;
  Executor::Options opt;
  opt.font_cache = &cache;
  auto first = test::run_probe(src, "/F1 10 Tf (a) Tj", res, opt);
  auto second = test::run_probe(src, "/F1 10 Tf (a) Tj", res, opt);
  EXPECT_EQ(first[0].gstate.font.get(), second[0].gstate.font.get());
  EXPECT_EQ(cache.size(), 1u);

  // Eight threads, each with its own source and executor, race to load it.
  FontCache race;
  std::vector<const Font*> got(8);
  std::vector<std::thread> threads;
  std::latch start(8);
  for (size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      MemSource s;
      s.put(10, Object(font_dict("Times-Roman")));
      Executor::Options o;
      o.font_cache = &race;
      start.arrive_and_wait();
      got[t] = test::run_probe(s, "/F1 10 Tf (a) Tj", res, o)[0].gstate.font.get();
    });
  }
  for (auto& th : threads) th.join();
  auto stored = race.get(core::ObjRef{10, 0});
  ASSERT_TRUE(stored);
  for (const Font* f : got) EXPECT_EQ(f, stored.get());
  EXPECT_EQ(race.inserted(), 1u);  // loaded once; the others waited for it
}

// A run that would wait for a font another run is loading first loads the
// fonts its page lists that no run holds or has started on (runs that
// start together so load a page's fonts side by side), then waits. A run
// that waits for nothing loads only the fonts it selects.
TEST(LoadFont, AWaitingRunLoadsThePagesOtherListedFonts) {
  MemSource src;
  src.put(10, Object(font_dict("Times-Roman")));
  src.put(11, Object(font_dict("Courier")));
  src.put(12, Object(font_dict("Helvetica")));
  core::Dict res = dict({{"Font", Object(dict({{"F1", ref(10)}, {"F2", ref(11)}, {"F3", ref(12)}, {"D", Object(font_dict("Symbol"))}}))}});
  {
    FontCache alone;
    Executor::Options o;
    o.font_cache = &alone;
    (void)test::run_probe(src, "/F1 10 Tf (a) Tj", res, o);
    EXPECT_EQ(alone.size(), 1u);
  }
  FontCache cache;
  const auto held = std::make_shared<const Font>();
  EXPECT_EQ(cache.insert({12, 0}, held), held);
  auto loading = std::make_unique<FontCache::Claim>();
  ASSERT_EQ(cache.get_or_claim({10, 0}, *loading), nullptr);  // another run is loading F1
  Executor::Options opt;
  opt.font_cache = &cache;
  std::vector<test::Shown> shown;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    shown = test::run_probe(src, "/F1 10 Tf (a) Tj /F2 10 Tf (b) Tj /F3 10 Tf (c) Tj", res, opt);
    ended = true;
  });
  // Once the run waits for F1, what it loads first is in the cache.
  while (cache.waiting() == 0 && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto f2 = cache.get({11, 0});
  EXPECT_TRUE(f2) << "F2 not loaded while F1 was loading elsewhere";
  const auto f1 = std::make_shared<const Font>();
  EXPECT_EQ(cache.insert({10, 0}, f1), f1);
  run.join();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].gstate.font.get(), f1.get());
  EXPECT_EQ(shown[1].gstate.font.get(), f2.get());
  EXPECT_EQ(shown[2].gstate.font.get(), held.get());
  EXPECT_EQ(shown[1].gstate.font->style.name, "Courier");
  EXPECT_EQ(cache.size(), 3u);  // the direct font is no cache entry
  EXPECT_EQ(cache.inserted(), 3u);
}

TEST(FontCache, FirstInsertStays) {
  FontCache cache;
  auto a = std::make_shared<const Font>();
  auto b = std::make_shared<const Font>();
  EXPECT_EQ(cache.get({1, 0}), nullptr);
  EXPECT_EQ(cache.insert({1, 0}, a), a);
  EXPECT_EQ(cache.insert({1, 0}, b), a);
  EXPECT_EQ(cache.get({1, 0}), a);
}

// A run that misses a font another run has claimed waits for it: it gets
// the font the other run stores, or, when that run lets its claim go
// without one, the claim to load the font itself.
TEST(FontCache, AMissWaitsForTheRunLoadingTheFont) {
  for (const bool stored : {true, false}) {
    SCOPED_TRACE(stored);
    FontCache cache;
    const core::ObjRef r{7, 0};
    auto loading = std::make_unique<FontCache::Claim>();
    ASSERT_EQ(cache.get_or_claim(r, *loading), nullptr);
    std::atomic<bool> answered{false};
    std::shared_ptr<const Font> got;
    FontCache::Claim second;
    std::thread waiter([&] {
      got = cache.get_or_claim(r, second);
      answered = true;
    });
    while (cache.waiting() == 0 && !answered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(answered.load());
    auto font = std::make_shared<const Font>();
    if (stored) {
      EXPECT_EQ(cache.insert(r, font), font);
    } else {
      loading.reset();
    }
    waiter.join();
    EXPECT_EQ(got, stored ? font : nullptr);
    // Without a stored font the waiter holds the claim now: a third run
    // would wait for it.
    if (!stored) {
      EXPECT_EQ(cache.insert(r, font), font);
    }
    EXPECT_EQ(cache.get(r), font);
    EXPECT_EQ(cache.inserted(), 1u);
  }
}

TEST(LoadFont, UnusableFontReportedOncePerStreamAndName) {
  MemSource src;
  src.put(10, Object(dict({{"Subtype", nm("Type0")}, {"Encoding", nm("NoSuchCMap-H")}})));
  src.put(11, Object(dict({{"Subtype", nm("Type0")}, {"Encoding", nm("Identity-H")}})));
  core::Dict res = dict({{"Font", Object(dict({{"Bad", ref(10)}, {"Also", ref(10)}, {"Ident", ref(11)}}))}});
  test::Probe p(src, {}, {});
  p.on_show = [&](test::Probe& self, Frame& frame, const std::string& s) {
    if (s == "enter")
      self.enter_form(Frame::make(core::Bytes::copy_of(core::as_bytes("/Bad 1 Tf (in) Tj")), frame.resources,
                                  frame.gstate, 1, self.output_lengths(), std::nullopt));
  };
  std::string content;
  for (int i = 0; i < 10; ++i) content += "/Bad 1 Tf (x) Tj ";
  content += "/Also 1 Tf /Ident 1 Tf /Nowhere 1 Tf (enter) Tj";
  p.run(test::frame_of(content, res));
  size_t font_entries = 0;
  for (const SkippedText& t : p.report.skipped) {
    EXPECT_EQ(t, (SkippedText{cause::MissingResource{}, SkippedKind::Font}));
    ++font_entries;
  }
  // /Bad once in the page, /Also once (another name), /Bad again in the form.
  EXPECT_EQ(font_entries, 3u);
  EXPECT_EQ(p.shown[0].gstate.font->simple, false);  // used all the same
}

}  // namespace
}  // namespace quorvel::text::extract
