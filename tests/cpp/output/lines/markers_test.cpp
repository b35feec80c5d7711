/*
 * Checks four parsers of list and label markers against tables of literal input. One finds a
 * marker at the start of a longer line and reports its length; the other three must read the whole
 * string as a number, a repeated letter or a roman numeral. Each loop prints the input text on
 * failure, which is what identifies the row. Accepted forms stand beside close rejected ones, so a
 * loosened rule shows up at once.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "output/lines/markers.h"

using namespace quorvel::output;

// The expected length counts characters, not bytes, and takes in the white space on both sides of
// the marker: two spaces, U+25CF and two tabs make 5. White space must follow, so "-" and "1."
// give nothing while "- " and "1. " match. Numbers stop at three digits, and leading zeros count
// toward the length but not the value: "007) " is 5 long and means 7.
TEST(ListMarkers, ListMarker) {
  struct Case {
    std::string text;
    std::optional<FoundMarker> want;
  } cases[] = {
      {"- item", FoundMarker{Marker::unordered(), 2}},
      {"-", std::nullopt},
      {"- ", FoundMarker{Marker::unordered(), 2}},
      {"-5 degrees", std::nullopt},
      {"-x", std::nullopt},
      {"\xe2\x80\xa2\xc2\xa0item", FoundMarker{Marker::unordered(), 2}},  // U+2022, U+00A0
      {"  \xe2\x97\x8f\t\tx", FoundMarker{Marker::unordered(), 5}},      // U+25CF
      {"* a", FoundMarker{Marker::unordered(), 2}},
      {"\xe2\x80\x93 a", FoundMarker{Marker::unordered(), 2}},
      {"\xe2\x96\xaa a", FoundMarker{Marker::unordered(), 2}},
      {"\xe2\x97\xa6 a", FoundMarker{Marker::unordered(), 2}},
      {"\xc2\xb7 a", std::nullopt},        // U+00B7 is no bullet
      {"\xe2\x80\xa3 a", std::nullopt},    // U+2023
      {"\xe2\x81\x83 a", std::nullopt},    // U+2043
      {"\xe2\x96\xa0 a", std::nullopt},    // U+25A0
      {"1. a", FoundMarker{Marker::ordered(1), 3}},
      {"1.5", std::nullopt},
      {"1.", std::nullopt},
      {"1. ", FoundMarker{Marker::ordered(1), 3}},
      {"999. x", FoundMarker{Marker::ordered(999), 5}},
      {"1000. x", std::nullopt},
      {"007) x", FoundMarker{Marker::ordered(7), 5}},
      {"  12)\tword", FoundMarker{Marker::ordered(12), 6}},
      {"  12)word", std::nullopt},
      {"a. x", std::nullopt},
      {"iv. x", std::nullopt},
      {"1: x", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(list_marker(c.text), c.want) << c.text;
}

// Digits may be followed by at most one "." or ")". A value past the uint32_t maximum gives no
// result instead of wrapping.
TEST(ListMarkers, LabelMarker) {
  struct Case {
    std::string text;
    std::optional<uint32_t> want;
  } cases[] = {
      {"3", 3}, {"3.", 3}, {"3)", 3}, {"3:", std::nullopt}, {"3..", std::nullopt}, {" 3", std::nullopt},
      {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"0", 0}, {"000012", 12},
      {"99999999999999999999999", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"3a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(label_marker(c.text), c.want) << c.text;
}

// Labels repeat one letter, and each repeat adds 26: "bb" is 26 + 2 = 28 and "aaa" is 52 + 1 = 53.
// Mixed letters such as "ab" are therefore no label.
TEST(ListMarkers, AlphaLabel) {
  struct Case {
    std::string text;
    LetterCase lc;
    std::optional<uint32_t> want;
  } cases[] = {
      {"a", LetterCase::Lower, 1},   {"z", LetterCase::Lower, 26}, {"aa", LetterCase::Lower, 27},
      {"bb", LetterCase::Lower, 28}, {"zz", LetterCase::Lower, 52}, {"aaa", LetterCase::Lower, 53},
      {"c", LetterCase::Lower, 3},   {"C", LetterCase::Upper, 3},  {"c", LetterCase::Upper, std::nullopt},
      {"ab", LetterCase::Lower, std::nullopt}, {"1", LetterCase::Lower, std::nullopt},
      {"\xc3\xa9", LetterCase::Lower, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(alpha_label(c.text, c.lc), c.want) << c.text;
}

// Form is not checked, just the sum: symbols before a larger one are subtracted even when not
// adjacent, so IIX is 10 - 1 - 1 = 8.
TEST(ListMarkers, RomanLabel) {
  struct Case {
    std::string text;
    LetterCase lc;
    std::optional<uint32_t> want;
  } cases[] = {
      {"xiv", LetterCase::Lower, 14},       {"XIV", LetterCase::Lower, std::nullopt},
      {"XIV", LetterCase::Upper, 14},       {"MCMXCIV", LetterCase::Upper, 1994},
      {"IIIIIIV", LetterCase::Upper, std::nullopt},  // total -1
      {"IIII", LetterCase::Upper, 4},       {"IC", LetterCase::Upper, 99},
      {"IIX", LetterCase::Upper, 8},        {"MMMM", LetterCase::Upper, 4000},
      {"xIv", LetterCase::Lower, std::nullopt}, {"abc", LetterCase::Lower, std::nullopt},
      {"i.", LetterCase::Lower, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(roman_label(c.text, c.lc), c.want) << c.text;
  // The total saturates nowhere: a long run of M is read in full.
  EXPECT_EQ(roman_label(std::string(4294967, 'M'), LetterCase::Upper), 4294967000u);
  // 4294968 times 1000 is 4294968000, past the uint32_t maximum of 4294967295; one M fewer still
  // fits.
  EXPECT_EQ(roman_label(std::string(4294968, 'M'), LetterCase::Upper), std::nullopt);
}
