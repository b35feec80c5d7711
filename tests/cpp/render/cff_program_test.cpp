// CFF program reading (INDEX, DICT, charset, encoding, FDSelect) and the
// Type 2 charstring interpreter.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <variant>

#include "font_test_util.h"
#include "render/font/cff.h"
#include "render/font/cff_strings.h"
#include "render/font/type2.h"

namespace quorvel::render::cff {
namespace {

using test::Bytes;
using test::put;
using test::put16;

// A CFF number operand (Type 2 / DICT small-integer forms).
void num(Bytes& b, int v) {
  if (v >= -107 && v <= 107) {
    b.push_back(static_cast<std::uint8_t>(v + 139));
  } else {
    b.push_back(28);
    put16(b, static_cast<std::uint16_t>(v));
  }
}

Bytes cs(std::initializer_list<std::variant<int, std::string>> items) {
  static const std::map<std::string, std::vector<int>> kOps = {
      {"hstem", {1}},       {"vstem", {3}},      {"vmoveto", {4}},   {"rlineto", {5}},
      {"hlineto", {6}},     {"vlineto", {7}},    {"rrcurveto", {8}}, {"callsubr", {10}},
      {"return", {11}},     {"endchar", {14}},   {"hstemhm", {18}},  {"hintmask", {19}},
      {"rmoveto", {21}},    {"hmoveto", {22}},   {"vstemhm", {23}},  {"rcurveline", {24}},
      {"rlinecurve", {25}}, {"vvcurveto", {26}}, {"hhcurveto", {27}}, {"callgsubr", {29}},
      {"vhcurveto", {30}},  {"hvcurveto", {31}}, {"hflex", {12, 34}}, {"flex", {12, 35}},
      {"hflex1", {12, 36}}, {"flex1", {12, 37}}, {"dotsection", {12, 0}}};
  Bytes b;
  for (const auto& it : items) {
    if (std::holds_alternative<int>(it)) {
      num(b, std::get<int>(it));
    } else if (std::get<std::string>(it).rfind("raw:", 0) == 0) {
      b.push_back(static_cast<std::uint8_t>(std::stoi(std::get<std::string>(it).substr(4))));
    } else {
      for (int op : kOps.at(std::get<std::string>(it))) b.push_back(static_cast<std::uint8_t>(op));
    }
  }
  return b;
}

Index index_of(const std::vector<Bytes>& entries) {
  Index idx;
  idx.offsets.push_back(0);
  for (const Bytes& e : entries) {
    idx.object_data.insert(idx.object_data.end(), e.begin(), e.end());
    idx.offsets.push_back(idx.object_data.size());
  }
  if (entries.empty()) idx.offsets.clear();
  return idx;
}

std::string run(const Bytes& code, const Index& global = {}, const Index* local = nullptr) {
  Type2Interpreter t2(global, local);
  t2.exec(code);
  if (t2.open_path) t2.glyph_segments.push_back(Seg::close());
  return test::text(t2.glyph_segments);
}

TEST(CffType2, PathOperatorsAndWidths) {
  struct Case {
    Bytes code;
    const char* expect;
  } cases[] = {
      // Three operands on the first rmoveto: the first is the width.
      {cs({500, 10, 20, "rmoveto", "endchar"}), "M 10 20 Z"},
      {cs({10, 20, "rmoveto", "endchar"}), "M 10 20 Z"},
      {cs({10, "hmoveto", 5, "hmoveto"}), "M 10 0 Z M 15 0 Z"},
      {cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, "rlineto"}), "M 0 0 L 1 2 L 4 6 Z"},
      {cs({0, 0, "rmoveto", 10, 20, 30, "hlineto"}), "M 0 0 L 10 0 L 10 20 L 40 20 Z"},
      {cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, 6, 7, 8, 9, "hvcurveto"}),
       "M 0 0 C 1 0 3 3 3 7 C 3 12 9 19 17 28 Z"},
      {cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, "hhcurveto"}), "M 0 0 C 2 1 5 5 10 5 Z"},
      {cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, "vvcurveto"}), "M 0 0 C 1 2 4 6 4 11 Z"},
      {cs({0, 0, "rmoveto", 1, 1, 1, 1, 1, 1, 2, 3, "rcurveline"}),
       "M 0 0 C 1 1 2 2 3 3 L 5 6 Z"},
      {cs({0, 0, "rmoveto", 2, 3, 1, 1, 1, 1, 1, 1, "rlinecurve"}),
       "M 0 0 L 2 3 C 3 4 4 5 5 6 Z"},
      {cs({0, 0, "rmoveto", 1, 0, 1, 1, 1, 0, 1, 0, 1, -1, 1, 0, 50, "flex"}),
       "M 0 0 C 1 0 2 1 3 1 C 4 1 5 0 6 0 Z"},
      {cs({0, 0, "rmoveto", 1, 2, 3, 4, 5, 6, 7, "hflex"}),
       "M 0 0 C 1 0 3 3 7 3 C 12 3 18 0 25 0 Z"},
      {cs({0, 0, "rmoveto", 1, 1, 1, 1, 1, 1, 1, 1, 1, "hflex1"}),
       "M 0 0 C 1 1 2 2 3 2 C 4 2 5 3 6 0 Z"},
      // flex1, |dx| > |dy|: the last delta is (d6, -dy).
      {cs({0, 0, "rmoveto", 1, 1, 1, 0, 1, 0, 1, 0, 1, -0, 9, "flex1"}),
       "M 0 0 C 1 1 2 1 3 1 C 4 1 5 1 14 0 Z"},
      // Operator 255: 16.16 fixed point 1.5.
      {Bytes{255, 0, 1, 0x80, 0, 139, 21, 14}, "M 1.5 0 Z"},
      // endchar with 4 operands (seac form) draws nothing further.
      {cs({0, 0, "rmoveto", 1, 2, 65, 194, "endchar", 5, 5, "rlineto"}), "M 0 0 Z"},
      // A reserved operator stops the glyph.
      {cs({0, 0, "rmoveto", "raw:2", 5, 5, "rlineto"}), "M 0 0 Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.code), c.expect);
}

TEST(CffType2, HintMaskSkipsTheRightBytes) {
  // 3 hstem pairs plus an implicit vstem pair: 4 hints, one mask byte.
  Bytes one = cs({1, 2, 3, 4, 5, 6, "hstemhm", 7, 8, "hintmask"});
  one.push_back(0xFF);
  Bytes tail = cs({10, 20, "rmoveto", "endchar"});
  one.insert(one.end(), tail.begin(), tail.end());
  EXPECT_EQ(run(one), "M 10 20 Z");
  // 9 hints: two mask bytes (the second looks like an rmoveto otherwise).
  Bytes two = cs({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, "hstemhm",
                  "hintmask"});
  put(two, {0xFF, 21});
  two.insert(two.end(), tail.begin(), tail.end());
  EXPECT_EQ(run(two), "M 10 20 Z");
  // A mask running past the end stops.
  EXPECT_EQ(run(cs({1, 2, "hstem", "hintmask"})), "");
}

TEST(CffType2, SubroutinesBiasAndLimits) {
  Index local = index_of({cs({5, 5, "rlineto", "return"})});
  // Subr 0 is called with number -107.
  EXPECT_EQ(run(cs({0, 0, "rmoveto", -107, "callsubr", 1, 1, "rlineto"}), {}, &local),
            "M 0 0 L 5 5 L 6 6 Z");
  // -108 becomes -1 after the bias: ignored, drawing continues.
  EXPECT_EQ(run(cs({0, 0, "rmoveto", -108, "callsubr", 1, 1, "rlineto"}), {}, &local),
            "M 0 0 L 1 1 Z");
  // A chain of nested calls: each level draws a line then calls the next.
  std::vector<Bytes> chain;
  for (int i = 0; i < 12; ++i) chain.push_back(cs({1, 0, "rlineto", i + 1 - 107, "callgsubr"}));
  Index global = index_of(chain);
  Type2Interpreter t2(global, nullptr);
  t2.exec(cs({0, 0, "rmoveto", -107, "callgsubr"}));
  std::size_t lines = 0;
  for (const Seg& s : t2.glyph_segments) lines += s.kind == Seg::Line;
  EXPECT_EQ(lines, 10u);  // levels 1..10 ran; the eleventh call stopped
  // An endless self-call loop stops at the operation limit.
  Bytes forever = cs({1, 1, "rlineto", -107, "callgsubr"});
  Index selfcall = index_of({forever});
  Type2Interpreter t(selfcall, nullptr);
  t.exec(cs({-107, "callgsubr"}));
  EXPECT_LE(t.op_count, Type2Interpreter::kMaxOps + 1);
}

TEST(CffType2, StackOverflowDropsPushes) {
  Bytes code;
  for (int i = 0; i < 49; ++i) num(code, i);
  Type2Interpreter t2(Index{}, nullptr);
  t2.exec(code);
  EXPECT_EQ(t2.stack.size(), 48u);
  EXPECT_EQ(t2.stack.back(), 47.0);
}

TEST(CffDict, DecodesNumbersAndRejectsBadBytes) {
  auto d = parse_dict(Bytes{30, 0x1A, 0x5F, 17, 28, 0x01, 0x00, 12, 7});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->at(17), std::vector<double>{1.5});
  EXPECT_EQ(d->at(kEscape + 7), std::vector<double>{256});
  auto neg = parse_dict(Bytes{30, 0x2C, 0x3F, 0});  // 2E-3
  ASSERT_TRUE(neg);
  EXPECT_DOUBLE_EQ(neg->at(0)[0], 0.002);
  EXPECT_FALSE(parse_dict(Bytes{255, 0}));
  EXPECT_FALSE(parse_dict(Bytes{31}));
  EXPECT_FALSE(parse_dict(Bytes{30, 0x1D}));  // invalid nibble
  EXPECT_FALSE(parse_dict(Bytes{30, 0x11}));  // no end nibble
  EXPECT_FALSE(parse_dict(Bytes{28, 1}));     // truncated
  EXPECT_TRUE(parse_dict(Bytes{})->empty());
}

TEST(CffDict, UnitsPerEm) {
  Dict top;
  top[kEscape + 7] = {0.0005, 0, 0, 0.0005, 0, 0};
  EXPECT_EQ(units_per_em_from_top_dict(top), 2000.0f);
  top[kEscape + 7] = {0.0005, 0, 0, 0.0005, 0};
  EXPECT_EQ(units_per_em_from_top_dict(top), 1000.0f);
  top[kEscape + 7] = {1e-300, 0, 0, 1e-300, 0, 0};
  EXPECT_TRUE(std::isinf(units_per_em_from_top_dict(top)));
}

TEST(CffIndex, ParsesAndRejects) {
  Bytes b = {0, 2, 1, 1, 3, 4, 'a', 'b', 'c'};
  auto idx = Index::parse(b, 0);
  ASSERT_TRUE(idx);
  EXPECT_EQ(idx->second, 9u);
  EXPECT_EQ(idx->first.count(), 2u);
  EXPECT_EQ(idx->first.entry(1)->size(), 1u);
  EXPECT_EQ(Index::parse(Bytes{0, 0}, 0)->second, 2u);
  EXPECT_FALSE(Index::parse(Bytes{0, 1, 5, 1, 1}, 0));           // offSize 5
  EXPECT_FALSE(Index::parse(Bytes{0, 1, 1, 0, 1}, 0));           // zero offset
  EXPECT_FALSE(Index::parse(Bytes{0, 2, 1, 1, 3, 2, 'a', 'b'}, 0));  // decreasing
  EXPECT_FALSE(Index::parse(Bytes{0, 1, 1, 1, 9, 'a'}, 0));      // data past end
}

TEST(CffCharset, Formats) {
  EXPECT_EQ(*Charset::parse(Bytes{}, 2, 3), (std::vector<std::uint16_t>{0, 1, 2}));
  Bytes data = {9, 9, 9, 1, 0xFF, 0xFF, 3};
  EXPECT_EQ(*Charset::parse(data, 3, 5),
            (std::vector<std::uint16_t>{0, 65535, 65535, 65535, 65535}));
  Bytes f0 = {9, 9, 9, 0, 0, 5, 0};  // second id cut short
  EXPECT_FALSE(Charset::parse(f0, 3, 3));
  EXPECT_FALSE(Charset::parse(Bytes{9, 9, 9, 7}, 3, 2));
}

TEST(CffEncoding, FormatsAndSupplements) {
  std::vector<std::uint16_t> charset = {0, 10, 20, 30, 40, 50, 60, 70};
  // Format 0: glyphs 1..7 get codes; 65 is listed for glyphs 3 and 7.
  Bytes f0 = {9, 9, 9, 0, 7, 1, 2, 65, 4, 5, 6, 65};
  auto t = Encoding::parse(f0, 3, charset, 8);
  EXPECT_EQ(t[65], 3);
  Bytes sup = {9, 9, 9, 0x80, 7, 1, 2, 65, 4, 5, 6, 65, 1, 65, 0, 70};
  EXPECT_EQ(Encoding::parse(sup, 3, charset, 8)[65], 7);
  // Format 1 range at 250 with nLeft 10: codes 250-255 only.
  Bytes f1 = {9, 9, 9, 1, 1, 250, 10};
  std::vector<std::uint16_t> big(20, 1);
  auto r = Encoding::parse(f1, 3, big, 20);
  EXPECT_EQ(r[250], 1);
  EXPECT_EQ(r[255], 6);
  EXPECT_EQ(Encoding::parse(f1, 1, big, 20), Encoding::empty());
  // Truncated format 0 gives all zeros.
  EXPECT_EQ(Encoding::parse(Bytes{9, 9, 9, 0, 7, 1}, 3, charset, 8), Encoding::empty());
}

TEST(CffFdSelect, Format3ClampsToGlyphCount) {
  Bytes f3 = {3, 0, 2, 0, 0, 1, 0, 2, 2, 0, 50};
  auto fds = FdSelect::parse(f3, 0, 4);
  ASSERT_TRUE(fds);
  EXPECT_EQ(*fds, (std::vector<std::uint8_t>{1, 1, 2, 2}));
  EXPECT_FALSE(FdSelect::parse(Bytes{3, 0, 2, 0, 0, 1}, 0, 4));
  EXPECT_FALSE(FdSelect::parse(Bytes{0, 1}, 0, 4));
}

// A CID-keyed program with no glyphs: format 0 selects for none of them.
TEST(CffFdSelect, Format0WithoutGlyphs) {
  auto fds = FdSelect::parse(Bytes{0}, 0, 0);
  ASSERT_TRUE(fds);
  EXPECT_TRUE(fds->empty());
  auto two = FdSelect::parse(Bytes{0, 4, 7}, 0, 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<std::uint8_t>{4, 7}));
  // The whole program: header, name "A", a top dictionary with /ROS and
  // empty CharStrings and FDArray indexes, FDSelect format 0.
  auto font = CffFont::parse({1,  0,  4,  1,  0,    1, 1,  1,    2, 65, 0,  1,   1,   1, 20, 139, 139, 139, 12, 30, 28, 0,
                              38, 17, 28, 0,  40,   12, 36, 28,  0, 42, 12, 37, 0,   0,   0, 0,   0,   0,   0,  0,  0});
  ASSERT_TRUE(font);
  EXPECT_TRUE(font->is_cid);
  EXPECT_EQ(font->charstrings.count(), 0u);
  ASSERT_TRUE(font->fd_select);
  EXPECT_TRUE(font->fd_select->empty());
}

TEST(CffStrings, StandardTable) {
  EXPECT_EQ(kStandardStrings[0], ".notdef");
  EXPECT_EQ(kStandardStrings[390], "Semibold");
  EXPECT_EQ(standard_string_id("A"), 34);
  EXPECT_EQ(standard_string_id("nonesuch"), std::nullopt);
}

TEST(CffFont, RejectsBrokenPrograms) {
  EXPECT_FALSE(CffFont::parse({}));
  EXPECT_FALSE(CffFont::parse({1, 0, 200}));
  EXPECT_FALSE(CffFont::parse({'O', 'T', 'T', 'O', 0, 0}));
}

}  // namespace
}  // namespace quorvel::render::cff
