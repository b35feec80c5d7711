// Type 3 fonts: glyph procedures, font matrix, encoding and widths.

#include <gtest/gtest.h>

#include "core/mem_source.h"
#include "render/font/type3.h"

namespace quorvel::render::type3 {
namespace {

using core::Object;
using quorvel::test::arr;
using quorvel::test::dict;
using quorvel::test::MemSource;
using quorvel::test::nm;
using quorvel::test::ref;

core::Dict font(std::initializer_list<std::pair<std::string_view, Object>> extra) {
  core::Dict d = dict({{"Subtype", nm("Type3")},
                       {"FontMatrix", arr({0.001, 0, 0, 0.001, 0, 0})},
                       {"CharProcs", Object(dict({{"square", ref(10)}, {"a", ref(11)}}))}});
  // Extra entries have to replace defaults with the same key; the tests rely on this to swap in a
  // bad FontMatrix or an empty CharProcs.
  for (auto& [k, v] : extra) d.insert(core::Name(k), v);
  return d;
}

TEST(Type3Font, CharProcs) {
  EXPECT_FALSE(parse_char_procs(Object(dict({}))));
  EXPECT_FALSE(parse_char_procs(nm("x")));
  // Values are not checked at this stage: the integer under "a" is kept next to the reference.
  auto procs = parse_char_procs(Object(dict({{"square", ref(10)}, {"a", Object(3)}})));
  ASSERT_TRUE(procs);
  EXPECT_EQ(procs->size(), 2u);
  EXPECT_EQ(procs->at("square"), ref(10));
  // A stream is accepted in place of a dictionary, and its own dictionary supplies the entries.
  core::Stream s{dict({{"b", ref(4)}}), core::Bytes()};
  auto from_stream = parse_char_procs(Object(s));
  ASSERT_TRUE(from_stream);
  EXPECT_EQ(from_stream->at("b"), ref(4));
}

TEST(Type3Font, UnusableFontsAreNone) {
  MemSource src;
  src.put(3, Object(dict({{"x", ref(9)}})));
  src.put(4, Object(0.5));
  // In turn: a matrix of five numbers, a matrix with a name among its numbers, an empty CharProcs,
  // and no CharProcs at all.
  EXPECT_FALSE(Type3Font::load_with(src, font({{"FontMatrix", arr({0.001, 0, 0, 0.001, 0})}})));
  EXPECT_FALSE(Type3Font::load_with(src, font({{"FontMatrix", arr({0.001, 0, 0, nm("x"), 0, 0})}})));
  EXPECT_FALSE(Type3Font::load_with(src, font({{"CharProcs", Object(dict({}))}})));
  EXPECT_FALSE(Type3Font::load_with(src, dict({{"FontMatrix", arr({1, 0, 0, 1, 0, 0})}})));
  // References are resolved both for a single matrix element (object 4 is 0.5) and for the whole
  // CharProcs dictionary.
  auto indirect = Type3Font::load_with(src, font({{"FontMatrix", arr({ref(4), 0, 0, 1, 0, 0})}, {"CharProcs", ref(3)}}));
  ASSERT_TRUE(indirect);
  EXPECT_EQ(indirect->font_matrix, (core::Matrix{0.5f, 0, 0, 1, 0, 0}));
  EXPECT_TRUE(indirect->char_procs.contains("x"));
}

TEST(Type3Font, Encodings) {
  MemSource src;
  struct Case {
    Object encoding;
    // Differences replaces code 65, while 66 shows what lies beneath. In the second case nothing
    // does: WinAnsiEncoding given as BaseEncoding leaves 66 unnamed, though as a bare name it
    // yields B.
    std::optional<std::string> code65, code66;
  } cases[] = {
      {Object(dict({{"Differences", arr({65, nm("square")})}})), "square", "B"},
      {Object(dict({{"BaseEncoding", nm("WinAnsiEncoding")}, {"Differences", arr({65, nm("square")})}})), "square",
       std::nullopt},
      {Object(dict({{"BaseEncoding", nm("StandardEncoding")}})), "A", "B"},
      {nm("WinAnsiEncoding"), "A", "B"},
      {Object(), "A", "B"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A null encoding stands for a font with no Encoding entry, which still names 65 and 66.
    core::Dict f = cases[i].encoding.is_null() ? font({}) : font({{"Encoding", cases[i].encoding}});
    auto t3 = Type3Font::load_with(src, f);
    ASSERT_TRUE(t3);
    EXPECT_EQ(t3->encoding[65], cases[i].code65) << i;
    EXPECT_EQ(t3->encoding[66], cases[i].code66) << i;
    // Code 0x80 stays unnamed in all five cases, the bare WinAnsiEncoding name included.
    EXPECT_EQ(t3->encoding[0x80], std::nullopt);
  }
}

TEST(Type3Font, WidthsAndResources) {
  MemSource src;
  src.put(7, Object(dict({{"Font", Object(dict({}))}})));
  src.fail_on(8);
  // Codes count up from FirstChar 48. The null at 49 and the failing reference at 51 are left out
  // without shifting their neighbours, so 250 still belongs to 52.
  auto t3 = Type3Font::load_with(src, font({{"FirstChar", 48}, {"Widths", arr({1000, Object(), 500, ref(8), 250})},
                                            {"Resources", ref(7)}}));
  ASSERT_TRUE(t3);
  std::map<std::uint32_t, float> w(t3->widths.begin(), t3->widths.end());
  EXPECT_EQ(w, (std::map<std::uint32_t, float>{{48, 1000}, {50, 500}, {52, 250}}));
  ASSERT_TRUE(t3->resources && t3->resources->as_dict());
  EXPECT_TRUE(t3->resources->as_dict()->contains("Font"));
  // A negative FirstChar counts as 0, so the first width goes to code 0.
  auto no_first = Type3Font::load_with(src, font({{"FirstChar", -3}, {"Widths", arr({7})}}));
  EXPECT_EQ(no_first->widths.at(0), 7.0f);
}

}  // namespace
}  // namespace quorvel::render::type3
