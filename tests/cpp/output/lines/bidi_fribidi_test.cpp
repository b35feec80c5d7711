// The bidirectional order against GNU FriBidi on generated strings at
// paragraph levels 0 and 1. FriBidi's command line always moves marks after
// their base (rule L3), which the layout does not do, so its levels are
// taken instead and put in visual order by rule L2 here. The controls that
// rule X9 removes have no level of their own in UAX #9, so their places are
// left out of the comparison.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/lines/bidi.h"
#include "output/model/unicode.h"
#include "common/command.h"

using namespace quorvel::output;

namespace {

// One pool per bidirectional class the analysis meets: L, R, AL, EN, ES,
// ET, AN, CS, NSM, WS, ON with brackets, S, and the explicit controls.
const std::vector<std::u32string> kPools = {
    U"abcxyz\u00e9", U"\u05d0\u05d1\u05d2\u05d3", U"\u0627\u0628\u062a", U"0123456789", U"+-", U"$%#\u20ac",
    U"\u0660\u0661\u0662", U",.:/", U"\u0301\u05bc\u0650", U"  ", U"!\"&()[]{}<>", U"\t",
    U"\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069",
};

std::u32string generate(std::mt19937& rng, bool controls) {
  std::uniform_int_distribution<size_t> len(1, 24);
  std::u32string s;
  size_t n = len(rng);
  size_t pools = controls ? kPools.size() : kPools.size() - 1;
  for (size_t i = 0; i < n; ++i) {
    const auto& pool = kPools[std::uniform_int_distribution<size_t>(0, pools - 1)(rng)];
    s += pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
  }
  return s;
}

std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) append_char(out, c);
  return out;
}

// Rule L2: from the highest level down to the lowest odd one, reverse every
// run at that level or above.
std::vector<int32_t> l2_order(const std::vector<int32_t>& levels) {
  std::vector<int32_t> order(levels.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
  int32_t high = 0, low_odd = 127;
  for (int32_t l : levels) {
    high = std::max(high, l);
    if (l % 2) low_odd = std::min(low_odd, l);
  }
  for (int32_t l = high; l >= low_odd && l > 0; --l) {
    for (size_t i = 0; i < order.size();) {
      if (levels[static_cast<size_t>(order[i])] < l) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < order.size() && levels[static_cast<size_t>(order[j])] >= l) ++j;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return order;
}

// FriBidi takes the end-of-sequence type of an isolate's content from the
// isolate that follows its PDI instead of from the PDI (rule X10); ICU
// follows the rule. Strings with a PDI directly followed by an isolate
// initiator may differ for that reason alone.
bool fribidi_x10_case(const std::u32string& s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == 0x2069 && s[i + 1] >= 0x2066 && s[i + 1] <= 0x2068) return true;
  }
  return false;
}

bool removed_by_x9(char32_t c) { return (c >= 0x202A && c <= 0x202E); }

std::vector<int32_t> without_removed(const std::vector<int32_t>& order, const std::u32string& s) {
  std::vector<int32_t> out;
  for (int32_t i : order) {
    if (i >= 0 && static_cast<size_t>(i) < s.size() && !removed_by_x9(s[static_cast<size_t>(i)])) out.push_back(i);
  }
  return out;
}

std::optional<std::vector<std::vector<int32_t>>> fribidi_orders(const std::vector<std::u32string>& lines, int level) {
  auto dir = std::filesystem::temp_directory_path() / ("quorvel-fribidi-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto file = dir / (std::to_string(level) + ".txt");
  {
    std::ofstream f(file);
    for (const auto& l : lines) f << utf8(l) << '\n';
  }
  std::string cmd = std::string("fribidi ") + (level ? "--rtl" : "--ltr") +
                    " --nomirror --novisual --levels --nobreak '" + file.string() + "' 2>/dev/null";
  auto ran = quorvel::test::command_output(cmd);
  std::filesystem::remove_all(dir);
  if (!ran) return std::nullopt;
  const std::string& out = *ran;
  std::vector<std::vector<int32_t>> orders;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream nums(line);
    std::vector<int32_t> v;
    int32_t x;
    while (nums >> x) v.push_back(x);
    orders.push_back(l2_order(v));
  }
  return orders;
}

}  // namespace

TEST(BidiFribidi, SameOrderAsFribidi) {
  if (std::system("command -v fribidi >/dev/null 2>&1") != 0) GTEST_SKIP() << "fribidi (Debian libfribidi-bin) is not installed";
  std::mt19937 rng(20240611);
  std::vector<std::u32string> lines;
  for (int i = 0; i < 3000; ++i) lines.push_back(generate(rng, i % 4 == 0));
  for (int level : {0, 1}) {
    auto theirs = fribidi_orders(lines, level);
    ASSERT_TRUE(theirs) << "fribidi failed";
    ASSERT_EQ(theirs->size(), lines.size());
    size_t differ = 0, x10 = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      auto ours = bidi_visual_order(lines[i], static_cast<uint8_t>(level));
      ASSERT_TRUE(ours);
      if (without_removed(*ours, lines[i]) != without_removed((*theirs)[i], lines[i])) {
        if (fribidi_x10_case(lines[i])) {
          ++x10;
          continue;
        }
        if (++differ <= 20) {
          std::string a, b;
          for (auto x : *ours) a += std::to_string(x) + " ";
          for (auto x : (*theirs)[i]) b += std::to_string(x) + " ";
          ADD_FAILURE() << "level " << level << " [" << utf8(lines[i]) << "] ours " << a << " fribidi " << b;
        }
      }
    }
    EXPECT_EQ(differ, 0u) << "level " << level;
    EXPECT_LE(x10, lines.size() / 100) << "level " << level;
    std::printf("level %d: %zu strings, %zu differ in FriBidi's isolate end (X10)\n", level, lines.size(), x10);
  }
}
