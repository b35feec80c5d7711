/*
 * Builds small structure trees from in-memory objects and checks where elements and content are
 * placed in them. A tree is loaded from a MemSource, and a walk taken from it answers path and
 * ancestry queries while keeping caches, which store hands back to the tree. The path tests cover
 * kid indexes, the climb limit, cycles and failed reads. The fixture tests then add a page and
 * check the order, facts and filtering of placed items.
 */
#include <gtest/gtest.h>

#include "core/document.h"
#include "core/structure.h"
#include "mem_source.h"

namespace quorvel::core::structure {
namespace {

using test::arr;
using test::dict;
using test::MemSource;
using test::nm;
using test::ref;
using test::str;

Dict element(std::string_view type, Object parent, Object kids) {
  return dict({{"S", nm(type)}, {"P", std::move(parent)}, {"K", std::move(kids)}});
}

// Catalog 1, root 2 with the given kids and ParentTree pairs.
struct Tree {
  // Objects 1 and 2 must be put by root() before load(), whose trailer names object 1 as the
  // catalog. The walks read from this same source, so a test can still change or fail objects
  // after loading.
  MemSource src;
  void root(Object kids, Array nums = {}, Dict role_map = {}) {
    src.put(1, Object(dict({{"StructTreeRoot", ref(2)}})));
    src.put(2, Object(dict({{"Type", nm("StructTreeRoot")},
                            {"K", std::move(kids)},
                            {"RoleMap", Object(std::move(role_map))},
                            {"ParentTree", Object(dict({{"Nums", Object(std::move(nums))}}))}})));
  }
  StructureTree load() {
    auto t = StructureTree::load_with(src, dict({{"Root", ref(1)}}));
    EXPECT_TRUE(t);
    return std::move(*t);
  }
  // Elements 100.. down from the root, each the only kid of the one above.
  void chain(uint32_t depth) {
    // The last element's kid reference points at an object never put: chain(70) fills 100 to 169
    // and 169 names 170.
    root(ref(100));
    for (uint32_t i = 0; i < depth; ++i)
      src.put(100 + i, Object(element("Div", i == 0 ? ref(2) : ref(100 + i - 1), ref(100 + i + 1))));
  }
};

Path path(std::initializer_list<uint32_t> p) { return Path(p); }

TEST(StructPath, KidIndexes) {
  Tree t;
  // Indexes count every root kid, not just elements: the integer is 0, the OBJR 1, so element 10
  // gets {2} and 13 sits at 3.
  t.root(arr({Object(3), Object(dict({{"Type", nm("OBJR")}, {"Obj", ref(50)}})), ref(10), ref(13)}));
  t.src.put(10, Object(element("Sect", ref(2), ref(11))));            // single reference kid
  // Element 12 is listed twice and the first position counts, which gives {2, 0, 0}.
  t.src.put(11, Object(element("P", ref(10), arr({ref(12), ref(12)}))));
  t.src.put(12, Object(element("Span", ref(11), Object(1))));
  t.src.put(13, Object(element("P", ref(2), ref(15))));                // /K an indirect array
  t.src.put(15, arr({ref(14)}));
  t.src.put(14, Object(element("Span", ref(13), Object(0))));
  t.src.put(16, Object(dict({{"S", nm("P")}})));                       // no /P
  auto tree = t.load();
  auto w = tree.walk(t.src, nullptr);
  struct {
    uint32_t ref;
    // No path for 14, whose parent reaches it only through an indirect /K array, for 16 without
    // /P, for the root itself, or for the missing object 99.
    std::optional<Path> want;
  } cases[] = {{10, path({2})}, {11, path({2, 0})}, {12, path({2, 0, 0})}, {14, std::nullopt}, {16, std::nullopt},
               {2, std::nullopt}, {99, std::nullopt}};
  for (auto& c : cases) {
    SharedPath got = w.path_of(ObjRef{c.ref, 0});
    EXPECT_EQ(bool(got), bool(c.want)) << c.ref;
    if (got && c.want) {
      EXPECT_EQ(*got, *c.want) << c.ref;
    }
  }
  // Ancestry asks for less than a path: 16 has no parent but still yields itself, while an object
  // that cannot be read yields an empty list.
  auto anc = w.ancestry(ObjRef{16, 0});
  ASSERT_EQ(anc->size(), 1u);
  EXPECT_TRUE(w.ancestry(ObjRef{99, 0})->empty());
  anc = w.ancestry(ObjRef{12, 0});
  ASSERT_EQ(anc->size(), 3u);
  // Entries run from the outermost element down to the one asked for, without the root.
  EXPECT_EQ(anc->front().structure_type, "Sect");
  EXPECT_EQ(anc->back().reference, (ObjRef{12, 0}));
}

TEST(StructPath, ClimbBound) {
  Tree t;
  // Elements 100 to 169 have path lengths 1 to 70, so 163 is the last one within the limit of 64.
  t.chain(70);
  auto tree = t.load();
  auto w = tree.walk(t.src, nullptr);
  // Element 163 is 64 links below the root, 164 one more.
  SharedPath p = w.path_of(ObjRef{163, 0});
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 64u);
  // Below a cached element the climb stops there.
  SharedPath deeper = w.path_of(ObjRef{169, 0});
  ASSERT_TRUE(deeper);
  EXPECT_EQ(deeper->size(), 70u);
  EXPECT_EQ(w.path_of(ObjRef{164, 0})->size(), 65u);

  // The first walk was not stored back, so this one starts without its paths and 164 has to climb
  // all the way.
  auto fresh = tree.walk(t.src, nullptr);
  EXPECT_FALSE(fresh.path_of(ObjRef{164, 0}));
  // The bound alone condemns only the element asked for.
  ASSERT_TRUE(fresh.path_of(ObjRef{163, 0}));
  EXPECT_EQ(fresh.path_of(ObjRef{164, 0}), nullptr);  // its mark stays
  auto anc = w.ancestry(ObjRef{169, 0});
  // Ancestry is cut at 64 entries rather than refused, and the outermost ones are dropped: 169 -
  // 63 = 106 comes first.
  ASSERT_EQ(anc->size(), 64u);
  EXPECT_EQ(anc->back().reference, (ObjRef{169, 0}));
  EXPECT_EQ(anc->front().reference, (ObjRef{106, 0}));
}

TEST(StructPath, AnswerDoesNotDependOnQueryOrder) {
  for (bool deep_first : {true, false}) {
    Tree t;
    t.chain(70);
    auto tree = t.load();
    auto w = tree.walk(t.src, nullptr);
    // This climb gives up at the limit after passing 130. It must leave no failure mark on 130,
    // which lies only 31 elements deep.
    if (deep_first) w.path_of(ObjRef{169, 0});
    EXPECT_TRUE(w.path_of(ObjRef{130, 0})) << deep_first;
  }
}

TEST(StructPath, ParentCycle) {
  Tree t;
  t.root(ref(10));
  // 10 and 11 name each other as parent, so a climb from 12 goes 12, 10, 11 and back to 10 without
  // meeting the root.
  t.src.put(10, Object(element("P", ref(11), Object(0))));
  t.src.put(11, Object(element("Div", ref(10), ref(10))));
  t.src.put(12, Object(element("Span", ref(10), Object(0))));
  auto tree = t.load();
  auto w = tree.walk(t.src, nullptr);
  EXPECT_FALSE(w.path_of(ObjRef{12, 0}));
  EXPECT_EQ(w.caches().paths.at(ObjRef{11, 0}), nullptr);  // a real failure marks the chain
  auto anc = w.ancestry(ObjRef{12, 0});
  EXPECT_EQ(anc->size(), 3u);  // no repeats
}

TEST(StructPath, SourceFailuresAreNotCached) {
  Tree t;
  t.chain(5);
  // Replaces chain element 103 but keeps its parent 102, so its path is still index 0 at each of
  // four levels.
  Dict el = element("P", ref(102), Object(0));
  el.insert(Name("Alt"), ref(90));
  t.src.put(103, Object(el));
  t.src.put(90, str("alt"));
  auto tree = t.load();
  auto w = tree.walk(t.src, nullptr);
  t.src.fail_on(101);
  // The read error must give no path yet leave no mark, since the same walk has to succeed once
  // 101 is healed.
  EXPECT_FALSE(w.path_of(ObjRef{103, 0}));
  EXPECT_EQ(w.ancestry(ObjRef{103, 0})->size(), 2u);  // 103 and 102, cut at 101
  t.src.heal(101);
  SharedPath p = w.path_of(ObjRef{103, 0});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, path({0, 0, 0, 0}));
  EXPECT_EQ(w.ancestry(ObjRef{103, 0})->size(), 4u);
  t.src.fail_on(90);
  auto w2 = tree.walk(t.src, nullptr);
  // A failed /Alt read drops only that text, not the entry, and is tried again on the next query.
  EXPECT_FALSE(w2.ancestry(ObjRef{103, 0})->back().alt);
  t.src.heal(90);
  EXPECT_EQ(w2.ancestry(ObjRef{103, 0})->back().alt, "alt");
}

TEST(StructPath, DirectRootHasNoPaths) {
  MemSource src;
  // The root is a direct dictionary and so has no reference. Object 2 looks like a root and lists
  // 10, but climbing to it must not count as reaching this tree's root.
  src.put(1, Object(dict({{"StructTreeRoot", Object(dict({{"Type", nm("StructTreeRoot")}, {"K", ref(10)}}))}})));
  src.put(10, Object(dict({{"S", nm("P")}, {"P", ref(2)}})));
  src.put(2, Object(dict({{"Type", nm("StructTreeRoot")}, {"K", ref(10)}})));
  auto tree = StructureTree::load_with(src, dict({{"Root", ref(1)}}));
  ASSERT_TRUE(tree);
  auto w = tree->walk(src, nullptr);
  EXPECT_FALSE(w.path_of(ObjRef{10, 0}));
}

TEST(StructPath, ClassAttributes) {
  Tree t;
  t.root(ref(10));
  t.src.put(1, Object(dict({{"StructTreeRoot", ref(2)}})));
  // Overwrites the root put by t.root(), which takes no ClassMap.
  t.src.put(2, Object(dict({{"Type", nm("StructTreeRoot")},
                            {"K", ref(10)},
                            {"ClassMap", Object(dict({{"Known", Object(dict({{"O", nm("List")}}))}}))}})));
  Dict el = element("LI", ref(2), Object(0));
  // A number after a class name is its revision. Known gets 2; Unknown is not in the ClassMap and
  // disappears together with its 3.
  el.insert(Name("C"), arr({nm("Known"), Object(2), nm("Unknown"), Object(3)}));
  el.insert(Name("A"), Object(dict({{"O", nm("Table")}})));
  t.src.put(10, Object(el));
  auto tree = t.load();
  auto w = tree.walk(t.src, nullptr);
  auto anc = w.ancestry(ObjRef{10, 0});
  ASSERT_EQ(anc->size(), 1u);
  auto& attrs = anc->front().attributes;
  ASSERT_EQ(attrs.size(), 2u);
  // Attributes from /C come before those from /A, and one with no number has revision 0.
  EXPECT_EQ(attrs[0].owner, "List");
  EXPECT_EQ(attrs[0].revision, 2);
  EXPECT_EQ(attrs[1].owner, "Table");
  EXPECT_EQ(attrs[1].revision, 0);
}

// Root -> 10 Sect (Lang, Alt) -> [11 Heading (Alt), 12 P]; page 60.
struct PlaceFixture : ::testing::Test {
  Tree t;
  std::optional<StructureTree> tree;
  PageRec page;
  void SetUp() override {
    // Key 0 is the page's array, indexed by MCID: 0 and 3 lead to P, 1 and 4 to Heading, 2 is
    // null, 5 leads to Span. Keys 4 and 5 are for single objects.
    t.root(ref(10), {Object(0), arr({ref(12), ref(11), Object(Null{}), ref(12), ref(11), ref(13)}), Object(4), ref(12),
                     Object(5), ref(11)},
           dict({{"Heading", nm("H1")}}));
    Dict sect = element("Sect", ref(2), arr({ref(11), Object(3), ref(12)}));
    sect.insert(Name("Lang"), str("en"));
    sect.insert(Name("Alt"), str("outer"));
    t.src.put(10, Object(sect));
    Dict head = element("Heading", ref(10), arr({Object(1), Object(4)}));
    head.insert(Name("Alt"), str(""));
    t.src.put(11, Object(head));
    // P: MCR reference first, then the same MCID as an integer; an OBJR.
    t.src.put(20, Object(dict({{"MCID", Object(3)}})));
    t.src.put(12, Object(element("P", ref(10), arr({ref(20), Object(3), Object(0),
                                                     Object(dict({{"Obj", ref(30)}}))}))));
    // The parent tree and its own /P both lead to this Span, but without a place among the Sect's
    // kids it has no path, so MCID 5 cannot be placed.
    t.src.put(13, Object(element("Span", ref(10), Object(5))));  // not a kid of the Sect
    // Only 30 can be placed: key 4 leads to P, which holds its OBJR. Key 5 sends 31 to Heading,
    // which has no kid for it, and -4 is not a key.
    t.src.put(30, Object(dict({{"StructParent", Object(4)}})));
    t.src.put(31, Object(dict({{"StructParent", Object(5)}})));
    t.src.put(32, Object(dict({{"StructParent", Object(-4)}})));
    page.page_ref = ObjRef{60, 0};
    // Listing 30 twice must give one item, and the direct annotation has no object number to be
    // identified by.
    page.dict = dict({{"StructParents", Object(0)}, {"Annots", arr({ref(30), ref(30), ref(31), ref(32),
                                                                     Object(dict({{"StructParent", Object(4)}}))})}});
    tree = t.load();
  }
};

TEST_F(PlaceFixture, RanksAndFacts) {
  auto items = tree->content_items_with(t.src, page);
  // Sequences 0 (P kid 2), 1 (Heading kid 0), 3 (P kid 1), 4 (Heading kid 1), object 30 (P kid 3).
  struct Want {
    ContentItem item;
    std::string type;
  } want[] = {
      {ContentItem::marked_content({0, 1}), "Heading"}, {ContentItem::marked_content({0, 4}), "Heading"},
      {ContentItem::marked_content({0, 3}), "P"},       {ContentItem::marked_content({0, 0}), "P"},
      {ContentItem::whole_object({30, 0}), "P"},
  };
  ASSERT_EQ(items.size(), std::size(want));
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].rank, i);
    EXPECT_EQ(items[i].item, want[i].item) << i;
    EXPECT_EQ(items[i].structure_type, want[i].type) << i;
  }
  EXPECT_EQ(items[0].mapped_type, "H1");
  EXPECT_EQ(items[0].standard_type.name(), "H1");
  EXPECT_EQ(items[0].alt, "");  // an empty /Alt stops the scan
  EXPECT_EQ(items[0].lang, "en");
  // P has no /Alt, so the scan goes on to the Sect; the Heading's empty one already counted as an
  // answer.
  EXPECT_EQ(items[2].alt, "outer");
  ASSERT_EQ(items[0].path.size(), 2u);
  EXPECT_EQ(items[0].path[0].standard_type.name(), "Sect");
  EXPECT_EQ(items[0].path[1].reference, (ObjRef{11, 0}));
}

TEST_F(PlaceFixture, MarkedContentKidsAndPages) {
  auto w = tree->walk(t.src, &page);
  SharedDict p = w.dict(ObjRef{12, 0});
  ASSERT_TRUE(p);
  EXPECT_EQ(w.mcid_index(*p, {0, 3}), 1u);  // the integer wins over the earlier reference
  Dict only_ref = element("P", ref(10), arr({Object(7), ref(20)}));
  // With no plain integer 3 present, the reference to {MCID 3} matches at index 1.
  EXPECT_EQ(w.mcid_index(only_ref, {0, 3}), 1u);
  Dict other_page = element("P", ref(10), arr({Object(3)}));
  other_page.insert(Name("Pg"), ref(61));
  EXPECT_FALSE(w.mcid_index(other_page, {0, 3}));
  // 4294967299 is 2^32 + 3, which would become 3 if cut to 32 bits, so the range must be checked
  // before comparing.
  Dict big = element("P", ref(10), arr({Object(int64_t{4294967299}), Object(-1)}));
  EXPECT_FALSE(w.mcid_index(big, {0, 3}));
  tree->store(std::move(w));
  auto no_page = tree->walk(t.src, nullptr);
  // Without a page the walk does not filter by /Pg, so the element on page 61 now matches.
  EXPECT_EQ(no_page.mcid_index(other_page, {0, 3}), 0u);
  tree->store(std::move(no_page));
}

TEST_F(PlaceFixture, BatchesDropDuplicatesAndUnplaceable) {
  // Dropped are the repeat of MCID 3, the null slot 2, the unlisted Span's 5 and the absent key 9.
  // Ranks follow structure order within the batch: MCID 3 has rank 1 here but 2 among the page's
  // full items.
  auto got = tree->place_with({{0, 3}, {0, 3}, {0, 2}, {0, 5}, {9, 0}, {0, 1}}, &page, t.src);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at({0, 1}).rank, 0u);
  EXPECT_EQ(got.at({0, 3}).rank, 1u);
  EXPECT_TRUE(tree->place_with({}, &page, t.src).empty());
  auto again = tree->place_items_with({ContentItem::whole_object({30, 0}), ContentItem::whole_object({31, 0})},
                                      &page, t.src);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again.begin()->second.rank, 0u);
}

}  // namespace
}  // namespace quorvel::core::structure
