/*
 * Pins how strings and floating-point numbers are turned into text. Strings go through
 * write_escaped, which appends to a caller's string in one of two styles, and the same inputs are
 * run through both so that their differences show. Numbers go through float_text, with cases on
 * either side of each point where the notation changes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/format.h"

namespace quorvel::core {
namespace {

std::string escaped(std::string_view s, Escapes style) {
  std::string out;
  write_escaped(out, s, style);
  return out;
}

TEST(Escapes, ReprAndDebugStyles) {
  struct Case {
    std::string_view text, repr, debug;
  };
  // The styles part in two rows: Repr escapes the apostrophe and Debug does not, and Repr escapes
  // a combining accent only at the start, where Debug escapes both. The NUL row gives its length
  // because a plain literal would end at the NUL.
  const Case cases[] = {
      {"O'Brien", "O\\'Brien", "O'Brien"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \\\"hi\\\""},
      {"", "", ""},
      {"a\nb\tc\rd\\", "a\\nb\\tc\\rd\\\\", "a\\nb\\tc\\rd\\\\"},
      {std::string_view("\0x", 2), "\\0x", "\\0x"},
      {"a b", "a b", "a b"},
      {"\xC2\xA0", "\\u{a0}", "\\u{a0}"},           // no-break space (Zs)
      {"\xE2\x80\xA8", "\\u{2028}", "\\u{2028}"},   // line separator
      {"\xC2\xAD", "\\u{ad}", "\\u{ad}"},           // soft hyphen (Cf)
      {"\x7F", "\\u{7f}", "\\u{7f}"},
      {"\xEE\x80\x80", "\\u{e000}", "\\u{e000}"},   // private use
      {"\xCC\x81" "e\xCC\x81", "\\u{301}e\xCC\x81", "\\u{301}e\\u{301}"},  // combining acute
      {"\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD", "\xC3\xA9\xE4\xB8\xAD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escaped(c.text, Escapes::Repr), c.repr) << c.text;
    EXPECT_EQ(escaped(c.text, Escapes::Debug), c.debug) << c.text;
  }
  EXPECT_EQ(quoted("it's"), "\"it's\"");
}

TEST(Escapes, NumberRule) {
  struct Case {
    double v;
    std::string_view want;
  };
  // Exponents start at 1e16 and below 1e-4: 9999999999999998.0 and 0.0001 stay plain, 1e16 and
  // 1e-5 do not. Whole numbers in plain form keep ".0", and negative zero keeps its sign.
  for (const Case& c : {Case{1.0, "1.0"}, Case{0.5, "0.5"}, Case{612, "612.0"}, Case{-3.25, "-3.25"}, Case{-0.0, "-0.0"},
                        Case{0.0, "0.0"}, Case{1e16, "1e16"}, Case{1e-5, "1e-5"}, Case{2.5e-7, "2.5e-7"},
                        Case{1.2345e20, "1.2345e20"}, Case{1e-4, "0.0001"}, Case{9999999999999998.0, "9999999999999998.0"}})
    EXPECT_EQ(float_text(c.v), c.want);
  // The argument's type matters: as a float the shortest text is 0.1, but widened to double the
  // same value needs 0.10000000149011612.
  EXPECT_EQ(float_text(0.1f), "0.1");
  EXPECT_EQ(float_text(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "inf");
  EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(float_text(std::nan("")), "NaN");
}

}  // namespace
}  // namespace quorvel::core
