// Font dictionary readers of the render font: simple and CID widths,
// /Differences, base encodings, standard-14 widths and /CIDToGIDMap.

#include <gtest/gtest.h>

#include "core/mem_source.h"
#include "render/font/font_dict.h"

namespace quorvel::render::glyph {
namespace {

using core::Object;
using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;

// The dictionary is empty, so no /Filter applies and a reader gets the bytes as given here.
Object stream(std::vector<std::uint8_t> bytes) { return Object(core::Stream{core::Dict(), core::Bytes(std::move(bytes))}); }

// Copies the widths into an ordered map, so comparison and failure output do not depend on the
// order in which CodeWidths iterates.
std::map<std::uint32_t, float> sorted(const CodeWidths& w) { return {w.begin(), w.end()}; }

TEST(FontDict, SimpleWidths) {
  MemSource src;
  // Object 5 resolves to the number 500 and object 6 fails to load, which lets one /Widths array
  // mix a usable reference with a broken one.
  src.put(5, Object(500));
  src.fail_on(6);
  // An entry that yields no number still uses up its code: [null 500] from 10 gives just 11, and
  // [5 0 R, 6 0 R, 9] gives codes 0 and 2. A /FirstChar of -5 or 1.5 starts at 0. From 4294967295
  // the second width has no 32-bit code left and is dropped instead of wrapping to 0. An empty
  // array still counts as explicit widths, while a name in its place does not.
  struct Case {
    core::Dict font;
    std::map<std::uint32_t, float> widths;
    bool is_explicit;
    float missing;
  } cases[] = {
      {dict({{"FirstChar", 32}, {"Widths", arr({250, 0, 333})}}), {{32, 250}, {33, 0}, {34, 333}}, true, 0},
      {dict({{"FirstChar", 32}, {"Widths", nm("W")}}), {}, false, 0},
      {dict({{"FirstChar", 10}, {"Widths", arr({Object(), 500})}}), {{11, 500}}, true, 0},
      {dict({{"FirstChar", -5}, {"Widths", arr({7.5})}}), {{0, 7.5f}}, true, 0},
      {dict({{"FirstChar", 1.5}, {"Widths", arr({ref(5), ref(6), 9})}}), {{0, 500}, {2, 9}}, true, 0},
      {dict({{"FirstChar", Object(int64_t{4294967295})}, {"Widths", arr({1, 2})}}), {{4294967295u, 1}}, true, 0},
      {dict({{"Widths", arr({})}, {"FontDescriptor", Object(dict({{"MissingWidth", 278}}))}}), {}, true, 278},
      {dict({{"FontDescriptor", Object(dict({{"MissingWidth", nm("x")}}))}}), {}, false, 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SimpleWidths w = simple_widths(src, cases[i].font);
    EXPECT_EQ(sorted(w.widths), cases[i].widths) << i;
    EXPECT_EQ(w.is_explicit, cases[i].is_explicit) << i;
    EXPECT_EQ(w.missing_width, cases[i].missing) << i;
  }
}

TEST(FontDict, CidWidths) {
  MemSource src;
  // Object 9 fails to load. In the array [9 0 R, 4] starting at CID 1 it leaves CID 1 without a
  // width, and 4 still lands on CID 2.
  src.fail_on(9);
  std::map<std::uint32_t, float> cids_0_to_65535;
  // /W mixes two forms: a start with an array of widths, and first, last, width. A last CID below
  // the first, or one that is not an integer, leaves just the first: 10 5 700 sets CID 10. An
  // unfinished 5 7 sets nothing, and a triple with a name for its width is dropped whole, so
  // reading resumes at 8 9 100. A later entry replaces an earlier one: CID 2 gets 10, then 20.
  struct Case {
    Object w;
    std::map<std::uint32_t, float> widths;
  } cases[] = {
      {arr({1, arr({500, Object(), 600})}), {{1, 500}, {3, 600}}},
      {arr({10, 5, 700}), {{10, 700}}},
      {arr({1, 2.5, 300}), {{1, 300}}},
      {arr({5, 7}), {}},
      {arr({5, 7, nm("x"), 8, 9, 100}), {{8, 100}, {9, 100}}},
      {arr({nm("a"), 3, arr({1})}), {{3, 1}}},
      {arr({1, arr({ref(9), 4})}), {{2, 4}}},
      {arr({-4, arr({1}), 2, 2, 10, 2, arr({20})}), {{0, 1}, {2, 20}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SimpleWidths w = cid_widths(src, dict({{"W", cases[i].w}}));
    EXPECT_EQ(sorted(w.widths), cases[i].widths) << i;
    EXPECT_TRUE(w.is_explicit);
    // With no /DW, the default width is 1000.
    EXPECT_EQ(w.missing_width, 1000.0f);
  }
  // The range claims all 32-bit CIDs but is cut after 65535, so a tiny file cannot ask for four
  // billion entries.
  SimpleWidths big = cid_widths(src, dict({{"W", arr({0, Object(int64_t{4294967295}), 1})}, {"DW", 500}}));
  EXPECT_EQ(big.widths.size(), 65536u);
  EXPECT_TRUE(big.widths.contains(65535) && !big.widths.contains(65536));
  EXPECT_EQ(big.missing_width, 500.0f);
  // A /DW of the wrong type counts as absent.
  EXPECT_EQ(cid_widths(src, dict({{"DW", nm("x")}})).missing_width, 1000.0f);
  // A range at the top of the CID space ends there.
  SimpleWidths top = cid_widths(src, dict({{"W", arr({Object(int64_t{4294967290}), arr({1, 2, 3, 4, 5, 6, 7, 8})})}}));
  // Eight widths start at 4294967290, and just six CIDs remain up to 4294967295; the last two are
  // dropped, not wrapped round to 0.
  EXPECT_EQ(top.widths.size(), 6u);
}

TEST(FontDict, CidWidthsAreCappedAtAMillionEntries) {
  MemSource src;
  std::vector<int64_t> nums;
  // Each triple covers 65536 CIDs, and the starts lie 70000 apart, so no two ranges overlap.
  // Together they ask for 20 * 65536 = 1310720 distinct entries, which must stop exactly at the
  // cap.
  for (int64_t i = 0; i < 20; ++i) nums.insert(nums.end(), {i * 70000, i * 70000 + 65535, 1});
  core::Array w(nums.begin(), nums.end());
  SimpleWidths out = cid_widths(src, dict({{"W", Object(w)}}));
  EXPECT_EQ(out.widths.size(), kMaxCidEntries);
}

TEST(FontDict, Differences) {
  MemSource src;
  // A number sets the current code and each name takes that code and moves on by one. Names
  // outside 0 to 255 are dropped but still counted: after -2 the names m and n fall on -2 and -1,
  // and o lands on 0. After 255, b is kept and c would be 256. A real number or an unresolved
  // reference sets the code to 0, and a repeated code keeps its last name.
  struct Case {
    Object diffs;
    std::map<int, std::string> names;
  } cases[] = {
      {arr({300, nm("a"), 255, nm("b"), nm("c")}), {{255, "b"}}},
      {arr({65, nm("A"), 65, nm("B")}), {{65, "B"}}},
      {arr({32.0, nm("space")}), {{0, "space"}}},
      {arr({ref(1), nm("x")}), {{0, "x"}}},
      {arr({-2, nm("m"), nm("n"), nm("o")}), {{0, "o"}}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Differences d = differences(src, dict({{"Encoding", Object(dict({{"Differences", cases[i].diffs}}))}}));
    std::map<int, std::string> got;
    for (int c = 0; c < 256; ++c)
      if (d.names[c]) got[c] = *d.names[c];
    EXPECT_EQ(got, cases[i].names) << i;
  }
  // An /Encoding given as a name has no /Differences, so the result is empty and not an error.
  EXPECT_TRUE(differences(src, dict({{"Encoding", nm("WinAnsiEncoding")}})).empty());
}

TEST(FontDict, BaseEncodingNames) {
  MemSource src;
  src.put(7, nm("WinAnsiEncoding"));
  // MacExpertEncoding keeps its name but is mapped through the standard table. An indirect
  // /Encoding is followed, an encoding dictionary without a usable base falls back to
  // StandardEncoding, and a number gives neither name nor function.
  struct Case {
    Object encoding;  // null: no /Encoding
    std::optional<std::string> name;
    encoding::CharFn fn;
  } cases[] = {
      {Object(), std::nullopt, nullptr},
      {nm("WinAnsiEncoding"), "WinAnsiEncoding", encoding::win_ansi},
      {nm("MacRomanEncoding"), "MacRomanEncoding", encoding::mac_roman},
      {nm("MacExpertEncoding"), "MacExpertEncoding", encoding::standard},
      {ref(7), "WinAnsiEncoding", encoding::win_ansi},
      {Object(dict({{"BaseEncoding", ref(7)}})), "StandardEncoding", encoding::standard},
      {Object(dict({})), "StandardEncoding", encoding::standard},
      {Object(5), std::nullopt, nullptr},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    core::Dict font = cases[i].encoding.is_null() ? dict({}) : dict({{"Encoding", cases[i].encoding}});
    EXPECT_EQ(base_encoding_name(src, font), cases[i].name) << i;
    auto fn = base_encoding(src, font);
    // A missing function becomes nullptr here, to match the null entries of the table.
    EXPECT_EQ(fn.value_or(nullptr), cases[i].fn) << i;
  }
  // Mac Roman has no glyph name accessor, while an unknown encoding name falls back to the
  // standard one.
  EXPECT_EQ(base_accessors("MacRomanEncoding").name, nullptr);
  EXPECT_EQ(base_accessors("Foo").name, encoding::standard_encoding_name);
}

TEST(FontDict, StandardWidthsNameEveryCodeOfTheBaseEncoding) {
  MemSource src;
  Differences none;
  // WinAnsi and Mac Roman fonts name their codes through their own
  // encoding: e acute is 0xE9 in WinAnsi and 0x8E in Mac Roman.
  CodeWidths win = afm_14_widths(src, dict({{"Encoding", nm("WinAnsiEncoding")}}), "Helvetica", none);
  EXPECT_EQ(win.at('A'), 667.0f);
  EXPECT_EQ(win.at(0xE9), 556.0f);
  EXPECT_EQ(win.at(0x93), 333.0f);  // quotedblleft
  CodeWidths mac = afm_14_widths(src, dict({{"Encoding", nm("MacRomanEncoding")}}), "Times-Bold", none);
  EXPECT_EQ(mac.at(0x8E), 444.0f);
  EXPECT_EQ(mac.at('A'), 722.0f);
  // StandardEncoding leaves 0xE9 to Oslash; no /Encoding means StandardEncoding.
  CodeWidths std_enc = afm_14_widths(src, dict({}), "Helvetica", none);
  EXPECT_EQ(std_enc.at(0xE9), 778.0f);
  // A code the encoding leaves unnamed gets no entry at all, rather than a width of 0.
  EXPECT_FALSE(std_enc.contains(0x80));
  CodeWidths courier = afm_14_widths(src, dict({}), "Courier-Bold", none);
  // Courier is fixed pitch, so the size is the real check: StandardEncoding names 149 codes, and
  // each must have found a width.
  EXPECT_EQ(courier.size(), 149u);
  EXPECT_EQ(courier.at('z'), 600.0f);
  Differences d;
  d.names[1] = "A";
  d.names[2] = "nosuchglyph";
  // The subset prefix is ignored and Arial,Bold is measured as Helvetica-Bold, whose A is 722
  // against 667 in the regular face. Code 1 has no glyph in WinAnsi, so its width can come from
  // the differences alone.
  CodeWidths arial = afm_14_widths(src, dict({{"Encoding", nm("WinAnsiEncoding")}}), "ABCDEF+Arial,Bold", d);
  EXPECT_EQ(arial.at(1), 722.0f);
  EXPECT_FALSE(arial.contains(2));
  // Symbol is one of the standard 14 but gets no widths here, the same as a family outside the
  // set.
  EXPECT_TRUE(afm_14_widths(src, dict({}), "Symbol", none).empty());
  EXPECT_TRUE(afm_14_widths(src, dict({}), "Verdana", none).empty());
}

TEST(FontDict, CidToGidMap) {
  MemSource src;
  // No map means that the CID itself is the glyph number, which is why Identity and a missing
  // entry give the same result.
  EXPECT_EQ(cid_to_gid_map(src, dict({{"CIDToGIDMap", nm("Identity")}})), std::nullopt);
  EXPECT_EQ(cid_to_gid_map(src, dict({})), std::nullopt);
  auto t = cid_to_gid_map(src, dict({{"CIDToGIDMap", stream({0, 3, 1, 2, 9})}}));
  // Glyph numbers are big-endian byte pairs, indexed by CID: 0 3 is 3 and 1 2 is 256 + 2 = 258.
  // The odd last byte makes no entry.
  EXPECT_EQ(t, (std::vector<std::uint16_t>{3, 258}));
  // A stream that fails to decode maps every CID to glyph 0.
  core::Dict bad;
  bad.insert(core::Name("Filter"), nm("DCTDecode"));
  src.put(3, Object(core::Stream{bad, core::Bytes(core::ByteVec{1, 2, 3})}));
  // The empty vector must stay distinct from nullopt, which would draw CIDs as glyph numbers.
  EXPECT_EQ(cid_to_gid_map(src, dict({{"CIDToGIDMap", ref(3)}})), std::vector<std::uint16_t>{});
}

}  // namespace
}  // namespace quorvel::render::glyph
