/*
 * Pins down which PDF date strings are accepted, how dates print in PDF and ISO form, the order
 * and rounding of matrix products, and the debug text of rectangles and matrices. Dates go from
 * text through parse to a Date and back to text; the geometry values are built directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/date.h"
#include "core/geom.h"

using namespace quorvel::core;

namespace {
std::optional<Date> parse(std::string_view s) { return Date::parse_pdf(as_bytes(s)); }
}  // namespace

// Missing fields take their lowest value, but a half-given field is rejected, as in "D:2023011".
// Month 13 fails while 31 February passes: the day is not checked against its month. Text after Z
// is ignored.
TEST(Date, Parsing) {
  struct Case {
    std::string in;
    std::optional<std::string> iso;  // none: rejected
  } cases[] = {
      {"D:2023", "2023-01-01T00:00:00Z"},
      {"2023", "2023-01-01T00:00:00Z"},
      {"D:202", std::nullopt},
      {"D:", std::nullopt},
      {"D", std::nullopt},
      {"d:2023", std::nullopt},
      {"D:2023011", std::nullopt},
      {"D:20231301", std::nullopt},
      {"D:20230001", std::nullopt},
      {"D:20230231", "2023-02-31T00:00:00Z"},
      {"D:20230101120000-08'00'", "2023-01-01T12:00:00-08:00"},
      {"D:20230101120000+0530", "2023-01-01T12:00:00+05:30"},
      {"D:20230405060708+05'30'", "2023-04-05T06:07:08+05:30"},
      {"D:20230101120000+05'", "2023-01-01T12:00:00+05:00"},
      {"D:20230101120000+5", std::nullopt},
      {"D:20230101120000+24'00", std::nullopt},
      {"D:20230101120000+05'60", std::nullopt},
      {"D:20230101120000+05'3", std::nullopt},
      {"D:20230101120000 ", std::nullopt},
      {"D:20230101120000Zjunk", "2023-01-01T12:00:00Z"},
      {"D:20230101120000-00'00", "2023-01-01T12:00:00Z"},
      {"D:20230101246000", std::nullopt},
      {"D:2023010112", "2023-01-01T12:00:00Z"},
      {"D:2023Z", "2023-01-01T00:00:00Z"},
      {"D:2023-01", "2023-01-01T00:00:00-01:00"},  // fields default, then the offset
  };
  for (const auto& c : cases) {
    auto d = parse(c.in);
    if (!c.iso) {
      EXPECT_FALSE(d) << c.in;
      continue;
    }
    // Stops the whole test, not just this case, since d is dereferenced next.
    ASSERT_TRUE(d) << c.in;
    EXPECT_EQ(d->to_iso8601(), *c.iso) << c.in;
  }
}

TEST(Date, Formatting) {
  // The offset is in minutes with its sign: 330 is 5 * 60 + 30, printed as +05'30.
  Date d{2023, 4, 5, 6, 7, 8, 330};
  EXPECT_EQ(d.to_pdf_string(), "D:20230405060708+05'30");
  EXPECT_EQ(d.to_iso8601(), "2023-04-05T06:07:08+05:30");
  d.offset_minutes = -480;
  EXPECT_EQ(d.to_pdf_string(), "D:20230405060708-08'00");
  d.offset_minutes = 0;
  EXPECT_EQ(d.to_pdf_string(), "D:20230405060708Z");
  EXPECT_EQ(parse("D:2023")->to_pdf_string(), "D:20230101000000Z");
  EXPECT_EQ(parse("D:20230101120000-08'00'")->offset_minutes, -480);
  // The sign must come from the whole offset: -1 minute has an hour part of 0, which carries no
  // sign. The year is padded to four digits.
  Date far{9, 1, 1, 0, 0, 0, -1};
  EXPECT_EQ(far.to_pdf_string(), "D:00090101000000-00'01");
}

TEST(Matrix, Concatenation) {
  Matrix scale{2, 0, 0, 2, 0, 0}, shift{1, 0, 0, 1, 10, 20};
  // The left matrix applies first. Scaling then shifting leaves the shift at 10, 20; the other
  // order doubles it to 20, 40.
  EXPECT_EQ(scale.concat(shift), (Matrix{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(shift.concat(scale), (Matrix{2, 0, 0, 2, 20, 40}));
  Matrix m{0.1f, 0.7f, -3.5f, 1e-3f, 12.25f, -7.0f};
  EXPECT_EQ(Matrix::identity().concat(m), m);
  EXPECT_EQ(m.concat(Matrix::identity()), m);
  // Rounded in 32 bits step by step: the same as float arithmetic by hand.
  Matrix n{1.1f, 0.3f, 0.2f, 0.9f, 5.5f, 6.5f};
  Matrix r = m.concat(n);
  // volatile makes each product round to a 32-bit float before the sum, ruling out a fused
  // multiply-add. The test for equality is exact, so the order of the additions matters too.
  volatile float p1 = m.e * n.a, p2 = m.f * n.c;
  EXPECT_EQ(r.e, n.e + (p1 + p2));
}

TEST(Geometry, DebugText) {
  EXPECT_EQ(debug_text(Rect{0, 0, 612, 792}), "Rect { x0: 0.0, y0: 0.0, x1: 612.0, y1: 792.0 }");
  EXPECT_EQ(debug_text(Matrix::identity()), "Matrix { a: 1.0, b: 0.0, c: 0.0, d: 1.0, e: 0.0, f: 0.0 }");
  // Floats print with the fewest digits that identify them, so 0.1f is 0.1; negative zero keeps
  // its sign, and very small or large values switch to an exponent.
  EXPECT_EQ(debug_text(Matrix{0.1f, -0.0f, 1e-5f, 1e16f, 0, 0}),
            "Matrix { a: 0.1, b: -0.0, c: 1e-5, d: 1e16, e: 0.0, f: 0.0 }");
  EXPECT_EQ(debug_text(std::optional<Rect>()), "None");
  EXPECT_EQ(debug_text(std::optional<Rect>(Rect{1, 2, 3, 4})),
            "Some(Rect { x0: 1.0, y0: 2.0, x1: 3.0, y1: 4.0 })");
}
