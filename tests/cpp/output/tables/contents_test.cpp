/*
 * Checks when rows of cells count as a table of contents, and when a table's header is found again
 * further down. Rows are built by hand, so no page geometry takes part. The cases sit close to the
 * limits of each rule: an entry too few, a numeral out of order, a header that returns too early.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/span_fixture.h"
#include "output/tables/contents.h"

using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
Row entry(std::string text) { return {cell(std::move(text))}; }
Row pair(std::string a, std::string b) { return {cell(std::move(a)), cell(std::move(b))}; }
}  // namespace

// Three entries with rising page numbers are enough, two are not. Roman numerals may come before
// arabic ones but not after: ix, xi, 1, 5 passes, while 1, 5, xii fails.
TEST(ContentsList, Cases) {
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool want;
  } cases[] = {
      {"three chapters", {entry("Introduction 1"), entry("Methods 7"), entry("Results 12")}, true},
      {"two chapters", {entry("Introduction 1"), entry("Methods 7")}, false},
      {"page numbers in their own cells", {pair("Intro", "1"), pair("Methods", "7"), pair("Results", "+12")}, true},
      {"front matter then chapters", {entry("Preface ix"), entry("Thanks xi"), entry("Start 1"), entry("Next 5")}, true},
      {"roman after arabic", {entry("Start 1"), entry("Next 5"), entry("Late xii")}, false},
      {"arabic falling", {entry("A 1"), entry("B 9"), entry("C 4")}, false},
      {"roman falling", {entry("A x"), entry("B v"), entry("C 4")}, false},
      {"upper-case numerals", {entry("A iv"), entry("B XII"), entry("C 4")}, true},
      {"non-canonical numerals", {entry("A iiii"), entry("B 2"), entry("C 4")}, false},
      {"vx", {entry("A vx"), entry("B 2"), entry("C 4")}, false},
      {"numeral above one hundred", {entry("A ci"), entry("B 200"), entry("C 400")}, false},
      {"no letter", {pair("12", "3"), pair("13", "4"), pair("14", "5")}, false},
      {"part title passed over", {entry("A 1"), entry("Part Two"), entry("B 5"), entry("C 9")}, true},
      {"two cells without page number", {entry("A 1"), pair("x", "y"), entry("B 5"), entry("C 9")}, false},
      {"number with a full stop", {entry("A 1."), entry("B 5"), entry("C 9")}, false},
      {"row without text cells", {entry("A 1"), {empty_cell()}, entry("B 5"), entry("C 9")}, false},
      {"accented letter counts", {entry("\xc3\x89t\xc3\xa9 1"), entry("\xc3\x89t\xc3\xa9 2"), entry("\xc3\x89t\xc3\xa9 3")}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(contents_list(c.rows), c.want) << c.what;
}

TEST(RepeatedHead, Cases) {
  Row head{cell("Name"), cell("Size  (kg)"), cell("Price")};
  Row data{cell("apple"), cell("1"), cell("2")};
  // Differs from head in the first column and by one blank in the second. Two of three columns
  // agree once runs of blanks collapse, and that is enough.
  Row again{cell("Fruit"), cell("Size (kg)"), cell("Price")};
  // Agrees with head in the size column alone. Placed before again it ends the search: the sixth
  // row would match, yet nothing is to be found.
  Row one_col{cell("Fruit"), cell("Size (kg)"), cell("other")};
  struct Case {
    const char* what;
    std::vector<Row> rows;
    bool found;
    size_t index;
  } cases[] = {
      {"repeated as the fifth row", {head, data, data, data, again, data}, true, 4},
      {"repeated as the second row", {head, again, data}, false, 1},
      {"repeated as the third row", {head, data, again}, false, 2},
      {"one matching column decides", {head, data, data, data, one_col, again}, false, 4},
      {"no repetition", {head, data, data}, false, 2},
      {"no rows", {}, false, 0},
  };
  for (const auto& c : cases) {
    auto [found, index] = repeated_head(c.rows);
    EXPECT_EQ(found, c.found) << c.what;
    // The index is compared after a hit only, so the values in the not-found cases carry no
    // expectation.
    if (c.found) {
      EXPECT_EQ(index, c.index) << c.what;
    }
  }
}

TEST(RepeatedHead, ColumnTexts) {
  Row r{cell(" a   b "), cell("", 1), cell("wide", 3), empty_cell()};
  auto t = column_texts(r);
  // The colspans add up to 1 + 1 + 3 + 1. A wide cell's text stands in its first column, here
  // index 2, and leaves 3 and 4 empty.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[0], "a b");
  EXPECT_FALSE(t[1]);
  EXPECT_EQ(t[2], "wide");
  EXPECT_FALSE(t[3] || t[4] || t[5]);
  EXPECT_EQ(first_cell_texts(std::vector<Row>{{empty_cell(), cell(" "), cell("x y")}, {empty_cell()}}),
            std::vector<std::string>{"x y"});
}
