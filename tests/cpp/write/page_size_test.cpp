// Page sizes by name and measure, text strings and the viewer names.
#include <gtest/gtest.h>

#include "write/pdf.h"
#include "write/ser.h"

namespace quorvel::write::pdf {
namespace {

// The sizes are floats and are widened to double before they are written, so the text shows the
// exact value each float holds: 595.28f comes out as 595.280029296875.
std::string media(const PageSize& s) {
  auto [w, h] = s.points();
  ser::Buffer b;
  auto r = ser::serialize_object(core::Object(core::Array{core::Object(0), core::Object(0),
                                                          core::Object(static_cast<double>(w)),
                                                          core::Object(static_cast<double>(h))}),
                                 b);
  EXPECT_TRUE(r.has_value());
  return std::string(b.begin(), b.end());
}

TEST(PageSize, Parse) {
  // Case and outer blanks do not matter for names. "a4" gives the rounded 595.28, while "a04" and
  // "a+4" are computed from millimetres: 210 * 72 / 25.4 = 595.27557. In a measure, a unit on the
  // second number also serves a bare first one (210x297mm), but a bare second number is in points
  // (210mmx297 is 297 high). The separator may be X, yet a unit in capitals is refused.
  const std::pair<std::string, std::optional<std::pair<float, float>>> cases[] = {
      {"A4", std::pair{595.28f, 841.89f}},
      {"a4", std::pair{595.28f, 841.89f}},
      {"  a4 \t", std::pair{595.28f, 841.89f}},
      {"a04", std::pair{595.27557f, 841.88977f}},
      {"a+4", std::pair{595.27557f, 841.88977f}},
      {"A6", std::pair{297.63779f, 419.52756f}},
      {"b5", std::pair{498.89764f, 708.66144f}},
      {"Tabloid", std::pair{792.0f, 1224.0f}},
      {"letter", std::pair{612.0f, 792.0f}},
      {"LEGAL", std::pair{612.0f, 1008.0f}},
      {"a3", std::pair{841.89f, 1190.55f}},
      {"a5", std::pair{419.53f, 595.28f}},
      {"210mmx297mm", std::pair{595.27563f, 841.88977f}},
      {"210x297mm", std::pair{595.27563f, 841.88977f}},
      {"8.5x11in", std::pair{612.0f, 792.0f}},
      {"210mmx297", std::pair{595.27563f, 297.0f}},
      {"1inx2cm", std::pair{72.0f, 56.692913f}},
      {"8.5in x 11in", std::pair{612.0f, 792.0f}},
      {"10 cm X 5 cm", std::pair{283.46457f, 141.73228f}},
      {"100ptx1e2", std::pair{100.0f, 100.0f}},
      {"a", std::nullopt},          {"b", std::nullopt},       {"a11", std::nullopt},  {"b-1", std::nullopt},
      {"c4", std::nullopt},         {"a4.0", std::nullopt},    {"", std::nullopt},     {"ledger", std::nullopt},
      {"0x10", std::nullopt},       {"-5x5", std::nullopt},    {"5x", std::nullopt},   {"x5", std::nullopt},
      {"nanxinf", std::nullopt},    {"5mmx5MM", std::nullopt}, {"5x5x5", std::nullopt}, {"a+", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    auto got = PageSize::parse(in);
    ASSERT_EQ(got.has_value(), want.has_value()) << in;
    if (!got) continue;
    auto [w, h] = got->points();
    EXPECT_FLOAT_EQ(w, want->first) << in;
    EXPECT_FLOAT_EQ(h, want->second) << in;
  }
  EXPECT_EQ(PageSize::parse("A4")->kind, PageSize::Kind::A4);
  // The spelling decides the kind: "a04" is the same paper as "A4" but becomes a custom size.
  EXPECT_EQ(PageSize::parse("a04")->kind, PageSize::Kind::Custom);
}

// Comparing text catches what EXPECT_FLOAT_EQ in Parse lets through. The widths of "210mmx297mm"
// and "a04" are neighbouring floats, 595.275634765625 and 595.2755737304688.
TEST(PageSize, MediaBoxTexts) {
  EXPECT_EQ(media(*PageSize::parse("210mmx297mm")), "[0 0 595.275634765625 841.8897705078125]");
  EXPECT_EQ(media(*PageSize::parse("a04")), "[0 0 595.2755737304688 841.8897705078125]");
  EXPECT_EQ(media(*PageSize::parse("a4")), "[0 0 595.280029296875 841.8900146484375]");
  EXPECT_EQ(media(*PageSize::parse("letter")), "[0 0 612 792]");
}

TEST(TextString, Bytes) {
  auto bytes = [](std::string_view s) { return *text_string(s).as_string(); };
  EXPECT_EQ(bytes("Hello!"), (core::ByteVec{'H', 'e', 'l', 'l', 'o', '!'}));
  // One character beyond ASCII turns the whole string into big-endian UTF-16 after the mark FE FF,
  // so N and o take two bytes as well.
  EXPECT_EQ(bytes("No\xC3\xAB"), (core::ByteVec{0xFE, 0xFF, 0, 'N', 0, 'o', 0, 0xEB}));
  // U+1F600 needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten bits 0x3D give
  // D83D and lower ten bits 0x200 give DE00.
  EXPECT_EQ(bytes("\xF0\x9F\x98\x80"), (core::ByteVec{0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}));
  // An empty string gets no byte order mark.
  EXPECT_EQ(bytes(""), core::ByteVec{});
  EXPECT_EQ(bytes("a\tb\x01"), (core::ByteVec{'a', '\t', 'b', 1}));
  EXPECT_EQ(page_layout_name(ViewerLayout::TwoPageRight), "TwoPageRight");
  EXPECT_EQ(page_mode_name(ViewerMode::UseOutlines), "UseOutlines");
}

}  // namespace
}  // namespace quorvel::write::pdf
