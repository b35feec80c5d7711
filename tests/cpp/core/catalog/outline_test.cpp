/*
 * Checks how the bookmark tree is read from its linked objects into nested items. The reader
 * follows /First down and /Next sideways, so the tests aim at loops, shared objects, broken links
 * and the limits on depth and count. Other tests read a single item's fields directly and turn a
 * flat list of depths into a tree. Results are mostly compared as a compact bracket string.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/catalog/outline.h"
#include "core/mem_source.h"

namespace quorvel::core::outline {
namespace {

using test::MemSource;
using test::parse;

Dict trailer() { return *parse("<< /Root 1 0 R >>").as_dict(); }

// Titles with children in brackets: A[B C] D.
std::string shape(const std::vector<OutlineItem>& items) {
  std::string out;
  for (const OutlineItem& i : items) {
    if (!out.empty()) out += ' ';
    out += i.title;
    if (!i.children.empty()) out += '[' + shape(i.children) + ']';
  }
  return out;
}

// The argument is pasted in as PDF text, so it may be a reference or a plain null.
MemSource with_outline(std::string_view first) {
  MemSource src;
  src.put_text(1, "<< /Outlines 2 0 R >>");
  src.put_text(2, "<< /First " + std::string(first) + " >>");
  return src;
}

TEST(Outline, NestingInPanelOrderAndCycles) {
  MemSource src = with_outline("10 0 R");
  src.put_text(10, "<< /Title (A) /Next 11 0 R >>");
  src.put_text(11, "<< /Title (B) /Next 12 0 R /First 20 0 R /Count 2 >>");
  src.put_text(20, "<< /Title (B1) /Next 21 0 R >>");
  src.put_text(21, "<< /Title (B2) /Next 20 0 R /First 11 0 R >>");  // back to B1 and to the parent
  src.put_text(12, "<< /Title (C) /Next 10 0 R >>");                  // back to the first item
  auto items = outline_with(src, trailer());
  // B's child list ends at B2, because its links lead to B1 and B, both already read. C's link
  // back to A is ignored the same way.
  EXPECT_EQ(shape(items), "A B[B1 B2] C");
  // A positive /Count means the item is shown expanded.
  EXPECT_TRUE(items[1].open);
}

TEST(Outline, MissingPiecesGiveEmpty) {
  MemSource none;
  none.put_text(1, "<< >>");
  EXPECT_TRUE(outline_with(none, trailer()).empty());
  MemSource no_first = with_outline("null");
  no_first.put_text(2, "<< /Count 0 >>");
  EXPECT_TRUE(outline_with(no_first, trailer()).empty());
  // An unreadable item loses its siblings and children.
  MemSource bad = with_outline("10 0 R");
  bad.put_text(10, "<< /Title (A) /Next 11 0 R >>");
  bad.put_text(11, "(not an item)");
  EXPECT_EQ(shape(outline_with(bad, trailer())), "A");
}

TEST(Outline, DepthCutBelowSixtyFour) {
  MemSource src = with_outline("100 0 R");
  // Makes 71 levels, 0 to 70, to pass the limit, each with a /Next to the same object 300.
  for (uint32_t d = 0; d <= 70; ++d)
    src.put_text(100 + d, "<< /Title (" + std::to_string(d) + ") /First " + std::to_string(101 + d) +
                              " 0 R /Next 300 0 R >>");
  src.put_text(300, "<< /Title (sibling) >>");
  auto items = outline_with(src, trailer());
  // Follows the first child at each level, counting steps; the top item is depth 0.
  const OutlineItem* at = &items[0];
  int depth = 0;
  while (!at->children.empty()) {
    at = &at->children[0];
    ++depth;
  }
  EXPECT_EQ(depth, kMaxDepth);
  EXPECT_EQ(at->title, "64");
  // The sibling is shared, so it is read once: after item 0's subtree.
  ASSERT_EQ(items.size(), 1u);
  // The top two levels hold no copy of object 300, although both name it through /Next.
  EXPECT_EQ(items[0].children.size(), 1u);
}

TEST(Outline, ItemCountCap) {
  MemSource src = with_outline("1000 0 R");
  // The chain is ten items longer than the cap. Its items have no title but still count, and the
  // surplus is cut without an error.
  for (uint32_t i = 0; i < kMaxItems + 10; ++i)
    src.put(1000 + i, Object(test::dict({{"Next", test::ref(1001 + i)}})));
  EXPECT_EQ(outline_with(src, trailer()).size(), kMaxItems);
}

TEST(Outline, ItemFields) {
  MemSource src;
  src.put_text(1, "<< /Dests << /chapter1 [40 0 R /Fit] >> >>");
  src.put_text(5, "[0.25 0.5 0.75]");
  Dict t = trailer();
  auto item = [&](std::string_view text) { return read_item(src, t, *parse(text).as_dict()); };
  struct Flags {
    std::string_view text;
    bool italic, bold, open;
  };
  // In /F bit 1 is italic and bit 2 bold: 3 sets both, 4 neither. A real number is ignored in /F
  // and /Count alike, so 2.0 does not open an item.
  for (const Flags& f : {Flags{"<< /F 3 /Count 2 >>", true, true, true}, Flags{"<< /F 4 /Count -3 >>", false, false, false},
                         Flags{"<< /F 1 /Count 2.0 >>", true, false, false}, Flags{"<< /F 2.0 /Count 0 >>", false, false, false}}) {
    SCOPED_TRACE(f.text);
    OutlineItem i = item(f.text);
    EXPECT_EQ(i.italic, f.italic);
    EXPECT_EQ(i.bold, f.bold);
    EXPECT_EQ(i.open, f.open);
  }
  using C = std::array<float, 3>;
  // Components are clamped to 0..1, so 1.5 becomes 1 and -0.2 becomes 0.
  EXPECT_EQ(item("<< /C [1.5 -0.2 0.5] >>").color, (C{1.0f, 0.0f, 0.5f}));
  // A wrong count or a member that is no number gives black. Object 5 is an array, so it fails as
  // a component but works below as the whole colour.
  for (std::string_view bad : {"<< /C [1 0] >>", "<< /C [1 0 0 0] >>", "<< >>", "<< /C [1 0 (x)] >>", "<< /C [5 0 R 0 0] >>"})
    EXPECT_EQ(item(bad).color, (C{0.0f, 0.0f, 0.0f})) << bad;
  EXPECT_EQ(item("<< /C 5 0 R >>").color, (C{0.25f, 0.5f, 0.75f}));

  // Returns -1 when the item has no destination; otherwise the destination must name its page by
  // reference.
  auto dest_page = [&](std::string_view text) -> int {
    auto d = item(text).destination;
    return d ? static_cast<int>(d->page_ref()->num) : -1;
  };
  EXPECT_EQ(dest_page("<< /Dest [3 0 R /Fit] /A << /S /URI /URI (http://x) >> >>"), 3);
  EXPECT_EQ(dest_page("<< /A << /S /GoTo /D (chapter1) >> >>"), 40);
  // Only the first action counts; the one chained by /Next is not tried.
  EXPECT_EQ(dest_page("<< /A << /S /GoTo /D [7 0 R /Fit] /Next << /S /GoTo /D [8 0 R /Fit] >> >> >>"), 7);
  // /GoToR points into another file, so it gives no destination in this one.
  EXPECT_EQ(dest_page("<< /A << /S /GoToR /F (x.pdf) /D [0 /Fit] >> >>"), -1);
  // A /Dest that names nothing still blocks the fallback to /A.
  EXPECT_EQ(dest_page("<< /Dest /nowhere /A << /S /GoTo /D [7 0 R /Fit] >> >>"), -1);
  EXPECT_EQ(dest_page("<< /Dest << /D (chapter1) >> >>"), 40);

  EXPECT_EQ(item("<< /Title <FEFF00E9> >>").title, "\xC3\xA9");
  EXPECT_EQ(item("<< /Title /Name >>").title, "");
  EXPECT_EQ(item("<< /SE 12 0 R >>").structure_element, (ObjRef{12, 0}));
  // A direct dictionary has no reference to keep.
  EXPECT_FALSE(item("<< /SE << /S /P >> >>").structure_element);
}

TEST(Outline, NestAttachesToNearestShallowerItem) {
  std::vector<FlatItem> flat;
  // D returns to depth 1 after C at 2, so it joins A's children beside B. F follows E, the nearest
  // item above it in depth.
  for (auto [d, t] : std::initializer_list<std::pair<int, const char*>>{{0, "A"}, {1, "B"}, {2, "C"}, {1, "D"}, {0, "E"}, {1, "F"}}) {
    OutlineItem i;
    i.title = t;
    flat.emplace_back(d, std::move(i));
  }
  EXPECT_EQ(shape(nest(std::move(flat))), "A[B[C] D] E[F]");
}

}  // namespace
}  // namespace quorvel::core::outline
