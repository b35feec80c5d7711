// ToUnicode maps: the lenient section readers, code numbering, UTF-16
// destinations and the lookup order (bfchar, then the latest bfrange).

#include <gtest/gtest.h>

#include <random>

#include "text/cmap.h"

namespace quorvel::text {
namespace {

ToUnicode parse(std::string_view program) { return ToUnicode::parse(core::as_bytes(program)); }

std::string look(const ToUnicode& m, uint32_t code) { return m.lookup(code).value_or("<none>"); }

TEST(ToUnicode, HexCode) {
  struct Case {
    const char* raw;
    uint32_t code;
    size_t len;
  } cases[] = {
      {"41", 0x41, 1},          {"0041", 0x41, 2},       {"00 4 1", 0x41, 2},    {"4", 0x40, 1},
      {"", 0, 0},               {"zz", 0, 0},            {"0102030405", 0x02030405, 5},
      {"12345678", 0x12345678, 4}, {"123456789", 0x34567890, 5},
  };
  for (const Case& c : cases) {
    auto [code, len] = cmap::hex_code(core::as_bytes(c.raw));
    EXPECT_EQ(code, c.code) << c.raw;
    EXPECT_EQ(len, c.len) << c.raw;
  }
}

TEST(ToUnicode, Bfchar) {
  auto m = parse(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "6 beginbfchar\n"
      "<0041> <00410042>\n"  // several units: "AB"; the source length plays no part
      "<01> <FFFD>\n"        // the lone replacement unit means no mapping
      "<02> <D800>\n"        // an unpaired surrogate decodes to U+FFFD
      "<03> /space\n"        // not a string: dropped, the next pair still read
      "<04> <004100>\n"      // an odd byte is a unit of its own
      "<05> <D83DDE00>\n"    // a surrogate pair is one scalar
      "<06> <>\n"
      "endbfchar endcmap");
  EXPECT_EQ(look(m, 0x41), "AB");
  EXPECT_EQ(look(m, 1), "<none>");
  EXPECT_EQ(look(m, 2), "\uFFFD");
  EXPECT_EQ(look(m, 3), "<none>");
  EXPECT_EQ(look(m, 4), std::string("A\0", 2));
  EXPECT_EQ(look(m, 5), "\U0001F600");
  EXPECT_EQ(look(m, 6), "");  // maps to no text at all
  EXPECT_TRUE(m.has_mappings());
}

TEST(ToUnicode, Bfrange) {
  auto m = parse(
      "beginbfrange\n"
      "<00> <FF> <0041>\n"
      "<10> <05> <0041>\n"                  // high below low: dropped
      "<20> <22> [<0041> /x <0042>]\n"      // names neither map nor advance
      "<30> <31> [<0061> <0062> <0063>]\n"  // more strings than codes
      "<40> <41> [<FFFD> <0078>]\n"         // a dropped element still advances
      "<FFFE> <FFFF> <D83DDE00>\n"          // the last unit carries the offset
      "<1000> <10FF> <00FF>\n"              // 16-bit wrap of the last unit
      "<50> <51> <>\n"                      // nothing to count up from: dropped
      "<60> <61> [<> <0079>]\n"
      "endbfrange");
  EXPECT_EQ(look(m, 5), "F");
  EXPECT_EQ(look(m, 0x20), "A");
  EXPECT_EQ(look(m, 0x21), "B");
  EXPECT_EQ(look(m, 0x22), "c");  // not from the array: from the first range
  EXPECT_EQ(look(m, 0x30), "a");
  EXPECT_EQ(look(m, 0x31), "b");
  EXPECT_EQ(look(m, 0x32), "s");
  EXPECT_EQ(look(m, 0x40), "\xC2\x81");  // 0x40 was not set by the array; range 0: 0x41 + 0x40
  EXPECT_EQ(look(m, 0x41), "x");
  EXPECT_EQ(look(m, 0xFFFF), "\U0001F601");
  EXPECT_EQ(look(m, 0x1001), std::string("\u0100"));
  EXPECT_EQ(look(m, 0x1002), std::string("\u0101"));
  EXPECT_EQ(look(m, 0x100), "<none>");
  EXPECT_EQ(look(m, 0x50), "\xC2\x91");
  EXPECT_EQ(look(m, 0x60), "");
  EXPECT_EQ(look(m, 0x61), "y");
}

TEST(ToUnicode, BfcharBeatsLaterBfrange) {
  auto m = parse("beginbfrange <00> <10> <0061> endbfrange beginbfchar <05> <0058> endbfchar "
                 "beginbfrange <05> <05> <0059> endbfrange");
  EXPECT_EQ(look(m, 5), "X");
  EXPECT_EQ(look(m, 6), "g");
}

TEST(ToUnicode, EmptyAndDamagedPrograms) {
  for (std::string_view p : {"", "not a cmap at all", "begincodespacerange <00> <FF> endcodespacerange",
                             "2 begincidrange <00> <FF> 0 endcidrange", "beginbfchar", "beginbfrange <00>",
                             ") } > ( <<"}) {
    auto m = parse(p);
    EXPECT_FALSE(m.has_mappings()) << p;
  }
  // Entry counts are ignored; a section cut short keeps what it read.
  auto cut = parse("1 beginbfchar <01> <0041> <02> <0042> <03>");
  EXPECT_EQ(look(cut, 1), "A");
  EXPECT_EQ(look(cut, 2), "B");
  EXPECT_EQ(look(parse("beginbfrange <00> <05> [<0041>"), 0), "A");
  // Sections skipped token by token; stray end keywords are harmless.
  auto mixed = parse("endbfchar begincidchar <01> 5 endcidchar beginnotdefrange <00> <1F> 1 endnotdefrange "
                     "/Foo usecmap beginbfchar <01> <0031> endbfchar");
  EXPECT_EQ(look(mixed, 1), "1");
  // A keyword in the source place ends the section.
  auto ended = parse("beginbfchar <01> <0031> junk <02> <0032> endbfchar");
  EXPECT_EQ(look(ended, 1), "1");
  EXPECT_EQ(look(ended, 2), "<none>");
}

TEST(ToUnicode, RunningCodeStopsAtTop) {
  auto m = parse("beginbfrange <FFFFFFFE> <FFFFFFFF> [<0041> <0042> <0043>] endbfrange");
  EXPECT_EQ(look(m, 0xFFFFFFFE), "A");
  // The code stays at 2^32 - 1; the later string there replaces the earlier.
  EXPECT_EQ(look(m, 0xFFFFFFFF), "C");
}

// A broad range first, then single-code ranges inside it, as Thai fonts
// write them: each later entry redefines its code; the codes no later entry
// names keep the broad range, even past its first byte.
TEST(ToUnicode, LaterRangeRedefinesItsCodes) {
  auto m = parse("beginbfrange <00ff> <01ff> <0e0b> endbfrange "
                 "beginbfrange <0130> <0130> <0e40> <0131> <0131> <0e41> endbfrange "
                 "beginbfrange <0140> <0142> <0061> <0141> <0141> <0058> endbfrange");
  EXPECT_EQ(look(m, 0xFF), "\u0E0B");
  EXPECT_EQ(look(m, 0x100), "\u0E0C");
  EXPECT_EQ(look(m, 0x130), "\u0E40");
  EXPECT_EQ(look(m, 0x131), "\u0E41");
  EXPECT_EQ(look(m, 0x132), "\u0E3E");
  EXPECT_EQ(look(m, 0x140), "a");
  EXPECT_EQ(look(m, 0x141), "X");
  EXPECT_EQ(look(m, 0x142), "c");
  EXPECT_EQ(look(m, 0x143), "\u0E4F");
}

// The index must answer exactly what a scan of the ranges in file order,
// latest first, does.
TEST(ToUnicode, IndexMatchesFileOrderScan) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::string program = "beginbfrange\n";
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> ranges;
    int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      uint32_t a = rng() % 300, b = rng() % 300;
      if (rng() % 8 == 0) std::swap(a, b);  // some reversed ones, which are dropped
      uint16_t dest = static_cast<uint16_t>(0x100 + i * 0x40);
      char line[64];
      std::snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", a, b, dest);
      program += line;
      if (b >= a) ranges.emplace_back(a, b, dest);
    }
    program += "endbfrange";
    auto m = parse(program);
    for (uint32_t code = 0; code < 320; ++code) {
      std::optional<std::string> want;
      for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
        auto& [lo, hi, d] = *it;
        if (lo <= code && code <= hi) {
          std::string s;
          uint16_t u = static_cast<uint16_t>(d + (code - lo));
          cmap::append_utf16(s, &u, 1);
          want = s;
          break;
        }
      }
      ASSERT_EQ(m.lookup(code), want) << "round " << round << " code " << code;
    }
  }
}

}  // namespace
}  // namespace quorvel::text
