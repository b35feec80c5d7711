/*
 * Checks page labels from the numerals up to whole documents. A number is first written in a
 * style, a range then turns a page index into prefix plus numeral, and the reader collects ranges
 * from the catalog's number tree. The last test joins these on a built PDF, where each page takes
 * its label from the range that covers it.
 */
#include <gtest/gtest.h>

#include "core/catalog/page_label.h"
#include "core/document.h"
#include "core/mem_source.h"
#include "core/pdf_fixture.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;

TEST(PageLabel, Numerals) {
  struct Case {
    LabelStyle style;
    uint32_t n;
    std::string_view want;
  };
  // Letters repeat instead of counting in base 26: 53 is (53 - 1) / 26 + 1 = 3 copies of letter
  // (53 - 1) % 26 = 0, so "aaa". Zero exists only in decimal.
  const Case cases[] = {
      {LabelStyle::Decimal, 0, "0"},          {LabelStyle::Decimal, 4294967295u, "4294967295"},
      {LabelStyle::RomanUpper, 0, ""},        {LabelStyle::RomanUpper, 1994, "MCMXCIV"},
      {LabelStyle::RomanUpper, 4000, "MMMM"}, {LabelStyle::RomanLower, 49, "xlix"},
      {LabelStyle::LettersUpper, 0, ""},      {LabelStyle::LettersUpper, 1, "A"},
      {LabelStyle::LettersUpper, 26, "Z"},    {LabelStyle::LettersUpper, 27, "AA"},
      {LabelStyle::LettersLower, 52, "zz"},   {LabelStyle::LettersLower, 53, "aaa"},
  };
  for (const Case& c : cases) EXPECT_EQ(numeral(c.style, c.n), c.want) << c.n;
}

TEST(PageLabel, RomanOfTheLargestNumberIsWhole) {
  std::string r = roman(4294967295u);
  // One M per thousand gives 4294967 of them, and CCXCV adds 5 characters.
  ASSERT_EQ(r.size(), 4294967u + 5);  // 295 is CCXCV
  EXPECT_EQ(r.substr(r.size() - 6), "MCCXCV");
  EXPECT_EQ(r.find_first_not_of('M'), 4294967u);
  EXPECT_EQ(r.capacity(), r.size());  // sized once, not grown
}

TEST(PageLabel, RangeLabels) {
  PageLabel r{5, LabelStyle::RomanLower, std::nullopt, 1};
  EXPECT_EQ(r.label(5), "i");
  EXPECT_EQ(r.label(7), "iii");
  // A page before the range gets the label of its first page, so the subtraction cannot wrap below
  // zero.
  EXPECT_EQ(r.label(0), "i");
  PageLabel bare{0, std::nullopt, std::nullopt, 1};
  EXPECT_EQ(bare.label(9), "");
  PageLabel top{0, LabelStyle::Decimal, std::string("p"), 4294967295u};
  EXPECT_EQ(top.label(0), "p4294967295");
  // The start is already the largest 32-bit number, so the sum stops there instead of wrapping.
  EXPECT_EQ(top.label(UINT64_MAX), "p4294967295");
  PageLabel prefixed{5, LabelStyle::Decimal, std::string("A-"), 3};
  // 3 + (6 - 5) = 4.
  EXPECT_EQ(prefixed.label(6), "A-4");
}

// Writes each range as first page, style, prefix and start, with "-" for an unset part. A tree
// that cannot be read gives "none", while an empty tree gives an empty list.
std::vector<std::string> read_labels(std::string_view tree) {
  MemSource src;
  src.put_text(1, "<< /PageLabels 2 0 R >>");
  src.put_text(2, tree);
  src.put_text(9, "<< /S /D /St 7 >>");
  auto labels = page_labels_with(src, *parse("<< /Root 1 0 R >>").as_dict());
  std::vector<std::string> out;
  if (!labels) return {"none"};
  for (const PageLabel& l : *labels)
    out.push_back(std::to_string(l.first_page) + ":" + (l.style ? std::string(label_style_name(*l.style)) : "-") +
                  ":" + l.prefix.value_or("-") + ":" + std::to_string(l.start_at));
  return out;
}

TEST(PageLabel, TreeReadingTable) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_labels("<< /Nums [0 << /S /r /St 4 >> 5 << /S /D /P (A-) /St 3 >>] >>"),
            (V{"0:roman-lower:-:4", "5:decimal:A-:3"}));
  // Ranges are sorted by page, so 3, 1, 0 come out as 0, 1, 3. The key -1 and the string value are
  // dropped. An unknown or string style is left unset, and a /St that is zero or real falls back
  // to 1.
  EXPECT_EQ(read_labels("<< /Nums [3 << /S /X >> 1 << /S /Dx /St 0 >> -1 << /S /D >> 2 (x) 0 << /S (D) /St 1.0 >>] >>"),
            (V{"0:-:-:1", "1:-:-:1", "3:-:-:1"}));
  // Both ranges for page 4 are kept in file order, and 2^32 is too large for a start, so it
  // becomes 1.
  EXPECT_EQ(read_labels("<< /Nums [4 9 0 R 4 << /S /A /St 4294967296 >>] >>"), (V{"4:decimal:-:7", "4:letters-upper:-:1"}));
  EXPECT_EQ(read_labels("<< /Nums [] >>"), V{});
  EXPECT_EQ(read_labels("(not a tree)"), V{"none"});
}

TEST(PageLabel, DocumentLabels) {
  // Object 1 is the catalog, 2 the page tree and 3 to 9 the seven pages, so valid indices are 0 to
  // 6.
  auto doc_with = [](std::string labels) {
    std::string pages = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R 7 0 R 8 0 R 9 0 R] /Count 7 >>";
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R " + labels + " >>", pages};
    for (int i = 0; i < 7; ++i) bodies.push_back("<< /Type /Page /Parent 2 0 R >>");
    return *Document::load_with_password(test::bytes_of(test::build_pdf(bodies)), "");
  };
  Document plain = doc_with("");
  EXPECT_FALSE(page_labels(plain));
  EXPECT_FALSE(page_label(plain, 0));

  Document empty = doc_with("/PageLabels << /Nums [] >>");
  // With a label tree but no range, a page shows its index plus one.
  EXPECT_EQ(page_label(empty, 6), "7");
  EXPECT_FALSE(page_label(empty, 7));

  // Pages 0 to 2 lie before the first range and get plain numbers. Of the two ranges at 3 the
  // later one wins, so page 4 is x plus the second letter. The range at 5 has no style and repeats
  // its prefix.
  Document late = doc_with("/PageLabels << /Nums [3 << /S /r >> 3 << /S /A /P (x) >> 5 << /P (end) >>] >>");
  std::vector<std::string> got;
  for (uint64_t i = 0; i < 7; ++i) got.push_back(*page_label(late, i));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3", "xA", "xB", "end", "end"}));
}

}  // namespace
}  // namespace quorvel::core
