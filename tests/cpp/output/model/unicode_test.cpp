#include <gtest/gtest.h>

#include <string>

#include "output/model/unicode.h"

using namespace quorvel::output;

TEST(LayoutUnicode, FullLowerCase) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Page 12 OF 30", "page 12 of 30"},
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                    // ÉTÉ
      {"\xc4\xb0", "i\xcc\x87"},                                      // İ lowers to two characters
      {"\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x82"},      // ΣΑΣ: final sigma
      {"a\xff" "B", "a\xef\xbf\xbd" "b"},                             // an ill-formed byte reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(LayoutUnicode, WalkingIllFormedText) {
  // A lone lead byte, a truncated sequence at the end and a stray
  // continuation byte each count as one character.
  std::string s = "a\xe2\x82" "b\x80\xf0\x9f";
  EXPECT_EQ(char_count(s), 5u);
  EXPECT_EQ(last_char(s), 0xFFFDu);
  size_t i = s.size();
  prev_char(s, i);
  EXPECT_EQ(i, 5u);
  EXPECT_EQ(char_offset("\xc3\xa9t\xc3\xa9", 2), 3u);
  EXPECT_EQ(char_offset("ab", 5), 2u);
}

TEST(LayoutUnicode, Properties) {
  EXPECT_TRUE(is_uppercase(U'\u00c9') && !is_uppercase(U'\u00e9'));
  EXPECT_TRUE(is_lowercase(U'\u00df'));
  EXPECT_TRUE(is_numeric(U'\u0663') && is_numeric(U'\u00bd') && is_numeric(U'\u2167'));  // Nd, No, Nl
  EXPECT_TRUE(is_alphabetic(U'\u05d0') && !is_alphabetic(U'\u2026'));
  EXPECT_EQ(collapse_white("  Page\t 12\xc2\xa0of  30 "), "Page 12 of 30");
  EXPECT_EQ(trim("\xe3\x80\x80 x \xc2\xa0"), "x");
}
