#include "encoding/type1_encoding.h"

#include <gtest/gtest.h>

#include <vector>

#include "encoding/encodings.h"

namespace quorvel::encoding {
namespace {

std::optional<BuiltinEncoding> parse(std::string_view text) { return type1_builtin_encoding(core::as_bytes(text)); }

std::vector<std::string> tokens(std::string_view text) {
  PsTokens t(core::as_bytes(text));
  std::vector<std::string> out;
  while (auto tok = t.next()) out.emplace_back(*tok);
  return out;
}

TEST(PsTokens, SplitsWordsDelimitersAndSlashes) {
  EXPECT_EQ(tokens("/a/b abc%d [x]{y} % comment\n(s t)<>"),
            (std::vector<std::string>{"/a", "/b", "abc%d", "[", "x", "]", "{", "y", "}", "(", "s", "t", ")", "<", ">"}));
  EXPECT_TRUE(tokens(std::string_view("\0\t\r\n\f ", 6)).empty());
  EXPECT_EQ(tokens("%only\rword"), (std::vector<std::string>{"word"}));
}

TEST(Type1Encoding, StandardEncoding) {
  auto enc = parse("%!PS-AdobeFont-1.0\n/Encoding StandardEncoding def\ncurrentdict end\neexec garbage");
  ASSERT_TRUE(enc);
  int named = 0;
  for (int code = 0; code < 256; ++code) {
    auto want = standard_encoding_name(static_cast<uint8_t>(code));
    EXPECT_EQ((*enc)[code].has_value(), want.has_value());
    if (want) {
      EXPECT_EQ(*(*enc)[code], *want);
    }
    named += (*enc)[code].has_value();
  }
  EXPECT_EQ(named, 149);
}

TEST(Type1Encoding, DupPutEntries) {
  auto enc = parse(
      "/Encoding 256 array 0 1 255 {1 index exch /.notdef put} for\n"
      "dup 65 /A put dup 66 /B put dup 65 /Alpha put dup +67 /C put\n"
      "dup 256 /Big put dup 18446744073709551616 /Huge put dup 68 D put dup 69 / put\n"
      "readonly def\n/Other [ dup 70 /F put ]");
  ASSERT_TRUE(enc);
  EXPECT_EQ((*enc)[65], "Alpha");  // the later entry wins
  EXPECT_EQ((*enc)[66], "B");
  EXPECT_EQ((*enc)[67], "C");
  EXPECT_FALSE((*enc)[68]);
  EXPECT_EQ((*enc)[69], "");  // an empty name is still a name
  EXPECT_EQ((*enc)[70], "F");  // the window runs to the end of the cleartext
  EXPECT_FALSE((*enc)[0]);
}

TEST(Type1Encoding, CleartextLimits) {
  EXPECT_FALSE(parse("/FontName /X def eexec /Encoding StandardEncoding def"));
  EXPECT_FALSE(parse("no encoding here"));
  auto empty = parse("/Encoding");
  ASSERT_TRUE(empty);
  for (const auto& e : *empty) EXPECT_FALSE(e);

  // PFB: segment type 1 holds the cleartext; its length bounds the search.
  std::string body = "/Encoding StandardEncoding def";
  std::string pfb = std::string("\x80\x01", 2) + std::string(1, static_cast<char>(body.size())) +
                    std::string(3, '\0') + body;
  auto enc = parse(pfb);
  ASSERT_TRUE(enc);
  EXPECT_EQ((*enc)[65], "A");
  std::string cut = pfb;
  cut[2] = 5;  // the segment ends inside "/Encoding"
  EXPECT_FALSE(parse(cut));
  std::string huge = pfb;
  huge[5] = '\x7f';  // longer than the data: limited to it
  EXPECT_TRUE(parse(huge));
  EXPECT_FALSE(parse(std::string("\x80\x02", 2) + std::string(4, '\0') + body));
  EXPECT_FALSE(parse(std::string("\x80\x01\x00", 3)));
}

}  // namespace
}  // namespace quorvel::encoding
