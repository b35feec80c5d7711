/*
 * Covers destinations from three sides: parsing a single array, resolving references inside one,
 * and finding destinations by name. Parsing yields either a full Destination or none, and an
 * operand of the wrong type rejects the whole array. For names, named_source() supplies a name
 * tree and a /Dests dictionary with overlapping keys, so the tests can tell which of the two
 * answered by the page number that page_of() returns.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/catalog/destination.h"
#include "core/mem_source.h"

namespace quorvel::core {
namespace {

using test::MemSource;
using test::parse;
using test::trailer;

std::optional<Destination> parsed(std::string_view text) {
  Object o = parse(text);
  // The array pointer points into o, so o must stay alive until the parse is done. Text that is
  // not an array gives no destination.
  const Array* a = o.as_array();
  return a ? Destination::parse(*a) : std::nullopt;
}

// Fills a column of the table below that is expected to be empty, so that later columns can still
// be given by position.
std::optional<float> none() { return std::nullopt; }

TEST(Destination, ParseTable) {
  struct Case {
    std::string_view text;
    bool valid;
    FitKind fit = FitKind::Fit;
    std::optional<float> left, top, right, bottom, zoom;
  };
  // Expected columns are left, top, right, bottom, zoom, but /FitR operands come as left, bottom,
  // right, top: 0 0 100 100 means top 100 and bottom 0. /FitR needs all four, while /XYZ, /FitH
  // and /FitBH may omit theirs. Surplus operands are ignored, and a zoom of 0 counts as absent.
  const Case cases[] = {
      {"[3 0 R /XYZ null 700 0]", true, FitKind::XYZ, none(), 700.0f, none(), none(), none()},
      {"[3 0 R /XYZ]", true, FitKind::XYZ},
      {"[3 0 R /XYZ 10 20 1.5]", true, FitKind::XYZ, 10.0f, 20.0f, none(), none(), 1.5f},
      {"[3 0 R /XYZ /Left 1 2]", false},
      {"[0 /Fit]", true, FitKind::Fit},
      {"[-1 /Fit]", false},
      {"[4294967296 /Fit]", false},
      {"[(page) /Fit]", false},
      {"[3 0 R /FitR 0 0 100 100]", true, FitKind::FitR, 0.0f, 100.0f, 100.0f, 0.0f},
      {"[3 0 R /FitR 0 0 100]", false},
      {"[3 0 R /FitR 0 null 100 100]", false},
      {"[3 0 R /fit]", false},
      {"[3 0 R /FitZ]", false},
      {"[3 0 R (Fit)]", false},
      {"[3 0 R /FitH 500 99 99]", true, FitKind::FitH, none(), 500.0f},
      {"[3 0 R /FitBH]", true, FitKind::FitBH},
      {"[3 0 R /FitV 7]", true, FitKind::FitV, 7.0f},
      {"[3 0 R /FitBV (x)]", false},
      {"[3 0 R /FitB 1 2 3]", true, FitKind::FitB},
      {"[3 0 R]", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = parsed(c.text);
    ASSERT_EQ(d.has_value(), c.valid);
    // Rows marked invalid leave the other columns at their defaults, which must not be compared.
    if (!d) continue;
    EXPECT_EQ(d->fit, c.fit);
    EXPECT_EQ(d->left, c.left);
    EXPECT_EQ(d->top, c.top);
    EXPECT_EQ(d->right, c.right);
    EXPECT_EQ(d->bottom, c.bottom);
    EXPECT_EQ(d->zoom, c.zoom);
  }
  EXPECT_EQ(*parsed("[3 0 R /Fit]")->page_ref(), (ObjRef{3, 0}));
  // 2^32 - 1 is the largest page number that fits; 2^32 is refused in the table above.
  EXPECT_EQ(std::get<uint32_t>(parsed("[4294967295 /Fit]")->page), 4294967295u);
}

TEST(Destination, OperandBeyondFloatRangeIsInfinite) {
  auto d = parsed("[3 0 R /XYZ 1000000000000000000000000000000000000000.0 -1000000000000000000000000000000000000000.0 null]");
  ASSERT_TRUE(d);
  // The operands exceed the largest float, about 3.4e38, and become infinite with their sign kept
  // instead of making the destination invalid.
  EXPECT_EQ(*d->left, std::numeric_limits<float>::infinity());
  EXPECT_EQ(*d->top, -std::numeric_limits<float>::infinity());
}

TEST(Destination, OperandsResolvedPageKept) {
  MemSource src;
  src.put_text(5, "[7 0 R /XYZ 8 0 R 9 0 R null]");
  src.put_text(7, "(not a page)");
  src.put_text(8, "12");
  // 9 is missing: it resolves to null, an absent operand.
  auto d = destination_with(src, test::ref(5));
  ASSERT_TRUE(d);
  // The page reference is kept without a look at its target, which here is a string and not a
  // page.
  EXPECT_EQ(*d->page_ref(), (ObjRef{7, 0}));
  EXPECT_EQ(d->left, 12.0f);
  EXPECT_FALSE(d->top);
  // A failed read differs from a missing object: it gives no destination at all, not one with an
  // empty left.
  src.fail_on(8);
  EXPECT_FALSE(destination_with(src, test::ref(5)));
  // A dictionary around the array is not unwrapped here; destination_value_with does that.
  EXPECT_FALSE(destination_with(src, parse("<< /D [1 0 R /Fit] >>")));
}

// Catalogue 1 with a /Names /Dests tree (object 3) and an old /Dests dictionary (object 4).
MemSource named_source() {
  MemSource src;
  src.put_text(1, "<< /Names << /Dests 3 0 R >> /Dests 4 0 R >>");
  src.put_text(3, "<< /Kids [5 0 R 6 0 R] >>");
  // The name dup is in both leaves with different pages, and bad has an unknown fit, so its array
  // does not parse.
  src.put_text(5, "<< /Limits [(a) (m)] /Names [(a) [10 0 R /Fit] (dup) [10 0 R /FitH 1] (bad) [10 0 R /Nope]] >>");
  src.put_text(6,
               "<< /Names [(dup) [11 0 R /FitH 2] (wrapped) << /D [12 0 R /Fit] >> (toname) /a "
               "<FEFF0041> [13 0 R /Fit]] >>");
  src.put_text(4,
               "<< /old [20 0 R /Fit] /a [21 0 R /Fit] /bad [22 0 R /Fit] /b /old /chapter1 << /D [23 0 R /Fit] >> >>");
  return src;
}

std::string page_of(const std::optional<Destination>& d) {
  if (!d) return "none";
  // Expects a destination whose page is a reference, since it reads the object number from
  // page_ref().
  return std::to_string(d->page_ref()->num);
}

TEST(Destination, NamedLookupTreeFirstThenCatalogue) {
  MemSource src = named_source();
  Dict t = trailer();
  auto look = [&](std::string_view n) { return page_of(named_destination_with(src, t, as_bytes(n))); };
  EXPECT_EQ(look("a"), "10");    // the tree wins over /Dests /a
  EXPECT_EQ(look("dup"), "10");  // the first of two leaves
  EXPECT_EQ(look("bad"), "22");  // invalid in the tree: the catalogue's entry
  EXPECT_EQ(look("wrapped"), "12");
  EXPECT_EQ(look("toname"), "none");  // values are never followed as names
  EXPECT_EQ(look("b"), "none");
  EXPECT_EQ(look("old"), "20");
  EXPECT_EQ(look("missing"), "none");
  // 0xFF can never occur in UTF-8. Such a name simply finds nothing.
  const uint8_t not_utf8[] = {0xFF, 'o'};
  EXPECT_FALSE(named_destination_with(src, t, not_utf8));
  // Any destination value: a name, a string or a dictionary holding one.
  EXPECT_EQ(page_of(destination_value_with(src, t, parse("/old"))), "20");
  EXPECT_EQ(page_of(destination_value_with(src, t, parse("<< /D (chapter1) >>"))), "23");
  EXPECT_EQ(page_of(destination_value_with(src, t, parse("<< /D [30 0 R /Fit] >>"))), "30");
  EXPECT_EQ(page_of(destination_value_with(src, t, parse("7"))), "none");
}

TEST(Destination, NamedListSortedDuplicatesKeptTreeHidesCatalogue) {
  MemSource src = named_source();
  auto list = named_destinations_with(src, trailer());
  std::vector<std::string> names, pages;
  // Names stay raw bytes, so the UTF-16 one, starting with 0xFE, sorts after all the ASCII ones.
  for (auto& [n, d] : list) {
    names.emplace_back(n.begin(), n.end());
    pages.push_back(page_of(d));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "bad", "chapter1", "dup", "dup", "old", "wrapped", std::string("\xFE\xFF\x00\x41", 4)}));
  // Both dup entries are listed, pages 10 and 11, while a appears once with the tree's page 10 and
  // not the catalogue's 21. bad comes from the catalogue, as in a lookup, and toname and b are
  // absent because their values are names.
  EXPECT_EQ(pages, (std::vector<std::string>{"10", "22", "23", "10", "11", "20", "12", "13"}));
  MemSource empty;
  empty.put_text(1, "<< >>");
  EXPECT_TRUE(named_destinations_with(empty, trailer()).empty());
}

}  // namespace
}  // namespace quorvel::core
