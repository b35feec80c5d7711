/*
 * Checks how spans carrying structure-tree tags become paragraphs, headings, lists, quotes and
 * tables. Most tests build a Doc line by line, then blocks() hands pointers to its spans to
 * push_tagged_blocks, and the result is compared as a short shape string or field by field. A tag
 * is a name with an element number, and the number tells two elements of one kind apart. List and
 * table attributes name the element they belong to by the same number.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "output/block_shape.h"
#include "output/renderers/plain_text.h"
#include "output/segments/tagged.h"
#include "output/span_fixture.h"

using namespace quorvel;
using namespace quorvel::output;
using namespace quorvel::output::fixture;

namespace {
using Path = std::vector<std::pair<std::string, uint32_t>>;
const SizeStats kTenPointStats{{}, 10.0f};

// A run of tagged lines, each one span, 12 apart from the top.
struct Doc {
  std::deque<text::TextSpan> spans;
  float y = 700;
  // gap is the distance down to the next line, not from the previous one: y moves after the span
  // is placed.
  Doc& add(std::string text, Path path, std::vector<core::structure::AttributeObject> attrs = {}, float gap = 12) {
    spans.push_back(tagged(span(text, 72, y), std::move(path), std::move(attrs)));
    y -= gap;
    return *this;
  }
  Doc& untagged(std::string text) {
    spans.push_back(span(text, 72, y));
    y -= 12;
    return *this;
  }
  std::vector<Block> blocks() const {
    std::vector<SpanRef> refs;
    for (const auto& s : spans) refs.push_back(&s);
    std::vector<Block> out;
    push_tagged_blocks(refs, kTenPointStats, {}, out);
    return out;
  }
};

Path sect(std::vector<std::pair<std::string, uint32_t>> inner) {
  Path p{{"Document", 1}, {"Sect", 2}};
  p.insert(p.end(), inner.begin(), inner.end());
  return p;
}

// at and std::get throw on a missing block or one of another kind, so a wrong shape fails the test
// rather than reading bad memory.
std::vector<ListItem> items_of(const std::vector<Block>& blocks, size_t at = 0) { return std::get<List>(blocks.at(at)).items; }
}  // namespace

TEST(TaggedBlocks, ParagraphsHeadingsAndLooseText) {
  Doc d;
  d.add("A paragraph line", sect({{"P", 3}})).add("and its second", sect({{"P", 3}}));
  d.add("A heading", sect({{"H2", 4}}));
  d.untagged("loose text").untagged("more loose text");
  EXPECT_EQ(block_shape(d.blocks()), "p:2 h2:1 p:2");

  Doc two;
  two.add("first", sect({{"P", 3}})).add("second", sect({{"P", 4}}));
  EXPECT_EQ(block_shape(two.blocks()), "p:1 p:1");
  Doc gap;
  // The shared P number holds the two lines together even 80 units apart, while the case above
  // splits neighbouring lines on the number alone.
  gap.add("first", sect({{"P", 3}}), {}, 80).add("far below", sect({{"P", 3}}));
  EXPECT_EQ(block_shape(gap.blocks()), "p:2");
  Doc quote;
  quote.add("said", sect({{"BlockQuote", 3}, {"P", 4}}));
  EXPECT_EQ(block_shape(quote.blocks()), "q:1");
}

TEST(TaggedBlocks, HeadingLevelsOfH) {
  // The level of a plain H comes from the sectioning elements above it: Part and two Sects give 3,
  // Document alone gives 1, and seven Sects stop at 6.
  struct Case {
    Path path;
    uint8_t level;
  } cases[] = {
      {{{"Document", 1}, {"Part", 2}, {"Sect", 3}, {"Sect", 4}, {"H", 5}}, 3},
      {{{"Document", 1}, {"H", 5}}, 1},
      {{{"Document", 1}, {"Sect", 2}, {"Sect", 3}, {"Sect", 4}, {"Sect", 6}, {"Sect", 7}, {"Sect", 8}, {"Sect", 9}, {"H", 10}}, 6},
  };
  for (const auto& c : cases) {
    Doc d;
    d.add("Title", c.path);
    auto b = d.blocks();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(std::get<Heading>(b[0]).level, c.level);
  }
}

TEST(TaggedBlocks, CaptionsContentsAndFigures) {
  Doc d;
  d.add("Chapter one", {{"TOC", 1}, {"TOCI", 2}, {"Reference", 3}, {"Link", 4}});
  d.add("Chapter two", {{"TOC", 1}, {"TOCI", 5}, {"Reference", 6}});
  d.add("Figure caption", {{"Figure", 7}, {"Caption", 8}});
  d.add("inside a figure", {{"Figure", 9}});
  EXPECT_EQ(block_shape(d.blocks()), "p:1 p:1 p:1 p:1");
  EXPECT_TRUE(tagged_block_span(d.spans[3]));
  EXPECT_FALSE(tagged_block_span(tagged(span("x", 0, 0), {{"Sect", 1}, {"Span", 2}, {"Link", 3}})));
}

TEST(TaggedBlocks, ListNumbering) {
  auto list = [](std::vector<core::structure::AttributeObject> attrs, std::vector<std::string> labels,
                 std::vector<std::string> bodies) {
    Doc d;
    for (size_t i = 0; i < bodies.size(); ++i) {
      // Items are numbered in tens: the first has LI 10, Lbl 11 and LBody 12, the second starts at
      // LI 20.
      uint32_t li = 10 + 10 * static_cast<uint32_t>(i);
      std::string first = labels.empty() ? bodies[i] : labels[i] + " " + bodies[i];
      if (!labels.empty()) {
        d.spans.push_back(tagged(span(labels[i], 72, d.y), sect({{"L", 3}, {"LI", li}, {"Lbl", li + 1}}), attrs));
        // The body's leading space counts towards marker_chars below, so the label i. gives 3 and
        // iii. gives 5.
        d.spans.push_back(tagged(span(" " + bodies[i], 90, d.y), sect({{"L", 3}, {"LI", li}, {"LBody", li + 2}}), attrs));
      } else {
        d.spans.push_back(tagged(span(bodies[i], 72, d.y), sect({{"L", 3}, {"LI", li}, {"LBody", li + 2}}), attrs));
      }
      d.y -= 12;
    }
    return d.blocks();
  };
  auto numbering = [](const char* style) { return attribute("List", 3, "ListNumbering", core::Object::name(style)); };
  auto markers = [](const std::vector<Block>& b) {
    std::vector<std::pair<Marker, size_t>> out;
    for (const auto& i : items_of(b)) out.push_back({i.marker, i.marker_chars});
    return out;
  };
  using M = std::vector<std::pair<Marker, size_t>>;
  EXPECT_EQ(markers(list({numbering("LowerRoman")}, {"i.", "ii.", "iii."}, {"a", "b", "c"})),
            (M{{Marker::ordered(1), 3}, {Marker::ordered(2), 4}, {Marker::ordered(3), 5}}));
  // i. is no decimal number, so the marker falls back to a bullet, yet the label's characters are
  // still counted.
  EXPECT_EQ(markers(list({numbering("Decimal")}, {"i.", "ii.", "iii."}, {"a", "b", "c"})),
            (M{{Marker::unordered(), 3}, {Marker::unordered(), 4}, {Marker::unordered(), 5}}));
  // Without labels the numbers come from the items' positions, and there are no marker characters
  // to count.
  EXPECT_EQ(markers(list({numbering("Decimal")}, {}, {"apple", "pear", "plum"})),
            (M{{Marker::ordered(1), 0}, {Marker::ordered(2), 0}, {Marker::ordered(3), 0}}));
  // The bullet is three bytes in UTF-8 but counts as one character, which with the space makes 2.
  EXPECT_EQ(markers(list({}, {"\xe2\x80\xa2", "\xe2\x80\xa2"}, {"word", "more"})),
            (M{{Marker::unordered(), 2}, {Marker::unordered(), 2}}));
  // A "ListNumbering" that is no name is passed over; a bullet style gives none.
  EXPECT_EQ(markers(list({attribute("List", 3, "ListNumbering", core::Object(int64_t{1}))}, {}, {"x"})),
            (M{{Marker::unordered(), 0}}));
  // A readable number in the label wins over the bullet style.
  EXPECT_EQ(markers(list({numbering("Disc")}, {"3."}, {"x"})), (M{{Marker::ordered(3), 3}}));
}

TEST(TaggedBlocks, LabelNotStartingTheLine) {
  Doc d;
  // The label is drawn after the body text on the line.
  d.spans.push_back(tagged(span("body first", 72, 700), sect({{"L", 3}, {"LI", 4}, {"LBody", 6}})));
  d.spans.push_back(tagged(span("3.", 200, 700), sect({{"L", 3}, {"LI", 4}, {"Lbl", 5}})));
  auto items = items_of(d.blocks());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].marker, Marker::ordered(3));
  // The line starts with body text, so no leading characters belong to the marker although its
  // number was read.
  EXPECT_EQ(items[0].marker_chars, 0u);
}

TEST(TaggedBlocks, SplitListsKeepNumbering) {
  auto numbering = attribute("List", 3, "ListNumbering", core::Object::name("Decimal"));
  Doc d;
  d.add("one", sect({{"L", 3}, {"LI", 4}}), {numbering});
  d.add("two", sect({{"L", 3}, {"LI", 5}}), {numbering});
  // Inside the L but in no LI, so this line becomes a paragraph and cuts the list in two; the
  // second part still goes on at 3.
  d.add("between", sect({{"L", 3}}), {numbering});
  d.add("three", sect({{"L", 3}, {"LI", 6}}), {numbering});
  auto b = d.blocks();
  EXPECT_EQ(block_shape(b), "l2:2 p:1 l1:1");
  EXPECT_EQ(items_of(b, 2)[0].marker, Marker::ordered(3));
}

TEST(TaggedBlocks, Tables) {
  auto cell_attr = [](uint32_t el, const char* key, core::Object v) { return attribute("Table", el, key, std::move(v)); };
  Doc d;
  d.add("A caption", sect({{"Table", 3}, {"Caption", 4}}));
  d.spans.push_back(tagged(span("head", 72, d.y), sect({{"Table", 3}, {"TR", 5}, {"TH", 6}}), {cell_attr(6, "ColSpan", int64_t{3})}));
  d.y -= 12;
  // Odd span values in this row: 0 gives 1, 1000 is capped at 255, and the real number 2.0 is not
  // taken as a span and gives 1.
  d.spans.push_back(tagged(span("a", 72, d.y), sect({{"Table", 3}, {"TR", 7}, {"TD", 8}}), {cell_attr(8, "ColSpan", int64_t{0})}));
  d.spans.push_back(tagged(span("b", 150, d.y), sect({{"Table", 3}, {"TR", 7}, {"TD", 9}}), {cell_attr(9, "RowSpan", int64_t{1000})}));
  d.spans.push_back(tagged(span("c", 250, d.y), sect({{"Table", 3}, {"TR", 7}, {"TD", 10}}), {cell_attr(10, "ColSpan", 2.0)}));
  d.y -= 12;
  d.spans.push_back(tagged(span("two", 72, d.y), sect({{"Table", 3}, {"TR", 11}, {"TD", 12}})));
  // Same TD as the line above, so the two lines join into one cell with a space between them.
  d.spans.push_back(tagged(span("lines", 72, d.y - 12), sect({{"Table", 3}, {"TR", 11}, {"TD", 12}})));
  auto b = d.blocks();
  ASSERT_EQ(block_shape(b), "p:1 t3x3");
  const auto& t = std::get<Table>(b[1]);
  EXPECT_EQ(t.rows[0][0].colspan, 3);
  EXPECT_EQ(t.rows[1][0].colspan, 1);
  EXPECT_EQ(t.rows[1][1].rowspan, 255);
  EXPECT_EQ(t.rows[1][2].colspan, 1);
  EXPECT_EQ(t.rows[2][0].line->inlines, (std::vector<Inline>{plain("two"), plain(" "), plain("lines")}));
  // The caption at 700 lies outside the table's box, whose top comes from the head row at 688.
  EXPECT_EQ(t.bbox.y1, 688.0f + 10.0f);  // the head row: baseline plus size
}
