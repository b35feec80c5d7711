#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/cmap/cid_cmap.h"

namespace quorvel::core::cmap {
namespace {

CidCmap parse(std::string_view text, SharedCmap parent = nullptr, CmapResolver resolve = nullptr) {
  return CidCmap::parse_with(as_bytes(text), std::move(parent), resolve);
}

std::vector<std::pair<uint32_t, size_t>> split(const CidCmap& m, std::string_view bytes) {
  std::vector<std::pair<uint32_t, size_t>> out;
  ByteSpan in = as_bytes(bytes);
  for (size_t pos = 0; pos < in.size();) {
    auto c = m.code_at(in, pos);
    out.push_back(c);
    pos += c.second;
  }
  return out;
}

using Codes = std::vector<std::pair<uint32_t, size_t>>;

TEST(CmapCodeAt, CodespaceRules) {
  auto m = parse("2 begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange");
  EXPECT_EQ(split(m, "\x81\x40\x41"), (Codes{{0x8140, 2}, {0x41, 1}}));
  EXPECT_EQ(split(m, "\x81\x30"), (Codes{{0x8130, 2}}));
  EXPECT_EQ(split(m, "\xA0"), (Codes{{0xA0, 1}}));
  EXPECT_EQ(split(m, "\x81"), (Codes{{0x81, 1}}));  // a two-byte lead at the end
  EXPECT_EQ(m.code_at(as_bytes("x"), 1), (std::pair<uint32_t, size_t>{0, 0}));

  auto none = parse("");
  EXPECT_EQ(split(none, "\x12\x34\x56"), (Codes{{0x1234, 2}, {0x56, 1}}));
}

TEST(CmapParse, RangesSinglesAndNotdefs) {
  auto m = parse(R"(
    /CIDInit /ProcSet findresource begin 12 dict begin begincmap
    1 begincodespacerange <0000> <FFFF> endcodespacerange
    2 begincidrange <0020> <007E> 1 <FFFFFFF0> <FFFFFFFF> 4294967290 endcidrange
    3 begincidchar <0041> 500 <0042> -7 <0041> 501 endcidchar
    1 beginnotdefrange <0000> <001F> 9 endnotdefrange
    1 beginnotdefchar <0100> 3 endnotdefchar
    endcmap)");
  EXPECT_EQ(m.cid(0x0041, 2), 501u);  // later cidchar wins, singles before ranges
  EXPECT_EQ(m.cid(0x0042, 2), 0u);    // negative CID
  EXPECT_EQ(m.cid(0x0043, 2), 36u);
  EXPECT_FALSE(m.cid(0x41, 1));       // a two-byte range does not map one-byte codes
  EXPECT_EQ(m.cid(0xFFFFFFFF, 4), 4294967295u);  // saturates
  EXPECT_EQ(m.cid(0x0005, 2), 9u);
  EXPECT_EQ(m.cid(0x0100, 2), 3u);
  EXPECT_FALSE(m.cid(0x0200, 2));
  EXPECT_FALSE(m.mapped(0x0005, 2));
  EXPECT_EQ(m.notdef(0x0005, 2), 9u);
}

TEST(CmapParse, MalformedEntriesAreDroppedOneByOne) {
  auto m = parse(
      "3 begincidchar <0102030405> 7 <> 8 <0050> 9 endcidchar\n"
      "3 begincidrange <0060> <0050> 1 <1> <1F> 100 <0070> <000000000071> 200 endcidrange\n"
      "1 begincodespacerange <00> <FFFF> <0000> <FFFF> <0102030405> <0102030405> endcodespacerange");
  EXPECT_EQ(m.single_count(), 1u);
  EXPECT_EQ(m.cid(0x0050, 2), 9u);
  EXPECT_FALSE(m.cid(0x0055, 2));  // high below low: dropped
  EXPECT_EQ(m.cid(0x10, 1), 100u);  // <1> is the byte 0x10
  EXPECT_EQ(m.cid(0x1F, 1), 115u);
  EXPECT_EQ(m.cid(0x0071, 2), 201u);  // long high code folds to its last four bytes
  ASSERT_EQ(m.codespaces().size(), 1u);
  EXPECT_EQ(m.codespaces()[0].len, 2);
}

TEST(CmapParse, SectionEndsAtForeignToken) {
  // The section stops at "oops"; the later section is read as usual.
  auto m = parse("2 begincidchar <01> 1 oops <02> 2 endcidchar 1 begincidchar <03> 3 endcidchar");
  EXPECT_EQ(m.cid(0x01, 1), 1u);
  EXPECT_FALSE(m.cid(0x02, 1));
  EXPECT_EQ(m.cid(0x03, 1), 3u);
  auto cut = parse("1 begincidrange <00> <ff");
  EXPECT_EQ(cut.cid_ranges().size(), 0u);
}

TEST(CmapParse, OverlappingRangesLastCoveringWins) {
  auto m = parse("2 begincidrange <0000> <00FF> 1000 <0010> <001F> 2000 endcidrange");
  EXPECT_EQ(m.cid(0x0005, 2), 1005u);
  EXPECT_EQ(m.cid(0x0015, 2), 2005u);
  // Inside the earlier, wider range past the end of the later one.
  EXPECT_EQ(m.cid(0x0030, 2), 1048u);
  // Ranges sharing a start: the one later in the program applies.
  auto same = parse("2 begincidrange <0000> <00FF> 1 <0000> <000F> 500 endcidrange");
  EXPECT_EQ(same.cid(0x0003, 2), 503u);
  EXPECT_EQ(same.cid(0x0030, 2), 49u);
  // An earlier narrow range inside a later wide one is shadowed.
  auto shadow = parse("2 begincidrange <0010> <001F> 2000 <0000> <00FF> 1000 endcidrange");
  EXPECT_EQ(shadow.cid(0x0015, 2), 1021u);
}

// Encoding CMaps written with bf sections: each destination's bytes are the
// CID; string ranges count up from it, array ranges give one CID per code.
TEST(CmapParse, BfSectionsMapCodesToCids) {
  auto m = parse(R"(
    1 begincodespacerange <00> <FF> endcodespacerange
    3 beginbfchar <43> <0026> <20> /space <68> <0048> endbfchar
    2 beginbfrange <61> <65> <0044> <70> <72> [<0010> /x <0012> <0013> <0014>] endbfrange
    1 beginbfrange <80> <7F> <0001> <90> <91> <> <A0> <A0> <0102030405> endbfrange
    1 beginbfchar <B0> 7 <B1> <0009> endbfchar)");
  EXPECT_EQ(m.cid(0x43, 1), 0x26u);
  EXPECT_FALSE(m.cid(0x20, 1));      // a name: no CID, the section goes on
  EXPECT_EQ(m.cid(0x68, 1), 0x48u);
  EXPECT_EQ(m.cid(0x61, 1), 0x44u);
  EXPECT_EQ(m.cid(0x65, 1), 0x48u);
  EXPECT_EQ(m.cid(0x70, 1), 0x10u);
  EXPECT_EQ(m.cid(0x71, 1), 0x12u);  // a name in the array neither maps nor counts
  EXPECT_EQ(m.cid(0x72, 1), 0x13u);  // strings past high are ignored
  EXPECT_FALSE(m.cid(0x73, 1));
  EXPECT_FALSE(m.cid(0x7F, 1));      // high below low
  EXPECT_FALSE(m.cid(0x90, 1));      // no destination bytes
  EXPECT_FALSE(m.cid(0xA0, 1));      // more than four
  EXPECT_FALSE(m.cid(0xB0, 1));      // a number ends the section
  EXPECT_FALSE(m.cid(0xB1, 1));
}

TEST(CmapParse, WModeRule) {
  EXPECT_TRUE(parse("/WMode 1 def").vertical());
  EXPECT_FALSE(parse("/WMode 2 def").vertical());
  EXPECT_FALSE(parse("/WMode /x 1 def").vertical());
  EXPECT_FALSE(parse("/WMode 1 def /WMode 0 def").vertical());
}

TEST(CmapParse, UseCmapAndParents) {
  auto base = std::make_shared<const CidCmap>(
      parse("1 begincodespacerange <00> <7F> endcodespacerange 1 begincidchar <41> 65 endcidchar "
            "1 beginnotdefrange <00> <1F> 1 endnotdefrange"));
  int calls = 0;
  CmapResolver resolve = [&](std::string_view name) -> SharedCmap {
    ++calls;
    return name == "Base" ? base : nullptr;
  };
  auto m = parse("/Base usecmap /Other usecmap 1 begincodespacerange <8000> <FFFF> endcodespacerange "
                 "1 begincidchar <8000> 7 endcidchar 1 beginnotdefrange <8000> <FFFF> 2 endnotdefrange",
                 nullptr, resolve);
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(m.parent(), base);
  EXPECT_EQ(m.cid(0x41, 1), 65u);
  EXPECT_EQ(m.cid(0x10, 1), 1u);
  EXPECT_EQ(m.cid(0x8000, 2), 7u);
  ASSERT_EQ(m.codespaces().size(), 2u);
  EXPECT_EQ(m.codespaces()[0].len, 1);  // sorted by length, the parent's included
  EXPECT_EQ(split(m, std::string_view("\x41\x80\x00", 3)), (Codes{{0x41, 1}, {0x8000, 2}}));

  auto unknown = parse("/Nope usecmap 1 begincidchar <01> 1 endcidchar", nullptr, resolve);
  EXPECT_FALSE(unknown.parent());
  EXPECT_FALSE(unknown.cid(0x41, 1));
  // A usecmap whose name was cleared by an intervening keyword is ignored.
  calls = 0;
  auto cleared = parse("/Base def usecmap", nullptr, resolve);
  EXPECT_EQ(calls, 0);
  // A caller-given parent wins over usecmap.
  auto given = parse("/Base usecmap", std::make_shared<const CidCmap>(CidCmap::identity(false)), resolve);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(given.cid(0x1234, 2), 0x1234u);
}

TEST(CmapMappings, OrderAndParents) {
  auto base = std::make_shared<const CidCmap>(parse("1 begincidchar <10> 1 endcidchar"));
  auto m = parse("2 begincidrange <0005> <0009> 50 <01> <02> 60 endcidrange "
                 "2 begincidchar <0005> 9 <03> 8 endcidchar",
                 base, nullptr);
  std::vector<std::tuple<int, uint32_t, uint32_t, uint32_t>> seen;
  m.mappings([&](uint8_t len, uint32_t lo, uint32_t hi, uint32_t cid) { seen.emplace_back(len, lo, hi, cid); });
  using T = std::tuple<int, uint32_t, uint32_t, uint32_t>;
  EXPECT_EQ(seen, (std::vector<T>{T{1, 1, 2, 60}, T{1, 3, 3, 8}, T{2, 5, 5, 9}, T{2, 5, 9, 50}, T{1, 0x10, 0x10, 1}}));
}

TEST(CmapParse, IdentityAndBinaryGarbage) {
  auto id = CidCmap::identity(true);
  EXPECT_TRUE(id.vertical());
  EXPECT_EQ(id.cid(0xABCD, 2), 0xABCDu);
  std::string junk;
  for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 7919) & 0xFF);
  junk += "begincidrange <";
  auto m = parse(junk);
  (void)m.cid(0, 1);
}

}  // namespace
}  // namespace quorvel::core::cmap
