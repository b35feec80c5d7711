/*
 * Checks how a rectangle is read from an object: four finite numbers, given directly or by
 * reference, with the corners sorted so the smaller coordinates come first. Text cases run through
 * the parser, and values built by hand cover what PDF text cannot express.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/catalog/article.h"
#include "core/mem_source.h"

namespace quorvel::core::article {
namespace {

using test::MemSource;
using test::parse;

TEST(Rectangle, Table) {
  MemSource src;
  src.put_text(5, "[0 0 10 20]");
  src.put_text(6, "300");
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::string_view text;
    std::optional<Rect> want;
  };
  const Case cases[] = {
      {"[612 792 0 0]", Rect{0, 0, 612, 792}},
      {"[100 200 50 20]", Rect{50, 20, 100, 200}},
      {"[0.5 -1 2 3.25]", Rect{0.5f, -1, 2, 3.25f}},
      {"[0 0 612]", std::nullopt},
      {"[0 0 612 792 5]", std::nullopt},
      {"[0 0 (612) 792]", std::nullopt},
      {"[0 0 6 0 R 792]", Rect{0, 0, 300, 792}},
      {"5 0 R", Rect{0, 0, 10, 20}},
      {"[0 0 7 0 R 1]", std::nullopt},  // missing member resolves to null
      {"<< >>", std::nullopt},
      // Past float's range: a finite number narrows to infinity.
      {"[0 0 1000000000000000000000000000000000000000.0 -1000000000000000000000000000000000000000.0]", Rect{0, -inf, inf, 0}},
  };
  // The object must outlive the call, as it is passed by pointer; a null pointer simply gives no
  // rectangle.
  for (const Case& c : cases) {
    Object o = parse(c.text);
    EXPECT_EQ(rectangle(src, &o), c.want) << c.text;
  }
  EXPECT_FALSE(rectangle(src, nullptr));
  // Infinity in the input is refused, although a finite number may become infinite when narrowed
  // to float.
  Object not_finite = Object(Array{Object(0.0), Object(0.0), Object(std::numeric_limits<double>::infinity()), Object(1.0)});
  EXPECT_FALSE(rectangle(src, &not_finite));
  Object nan = Object(Array{Object(0.0), Object(std::nan("")), Object(1.0), Object(1.0)});
  EXPECT_FALSE(rectangle(src, &nan));
  // Object 5 gave a rectangle above; a failed read now gives none.
  src.fail_on(5);
  Object r5 = test::ref(5);
  EXPECT_FALSE(rectangle(src, &r5));
}

}  // namespace
}  // namespace quorvel::core::article
