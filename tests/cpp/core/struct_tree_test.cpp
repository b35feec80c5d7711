/*
 * Checks how a structure tree is loaded from in-memory objects and how a walk over it reads them.
 * The loading tests cover catalogs that give no tree, role, class and parent maps, and the tables
 * of standard names. The walk tests share a fixture whose parent tree has a good, a wrongly typed
 * and an unreadable entry, and use read counts and cache contents to tell a cached answer from a
 * failed read. Walks that are stored back pass their caches on to the next one.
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

Dict trailer() { return dict({{"Root", ref(1)}}); }

std::optional<StructureTree> load(MemSource& src) { return StructureTree::load_with(src, trailer()); }

TEST(StructTree, LoadFailuresGiveNone) {
  struct Case {
    const char* what;
    std::optional<Object> catalog;
  } cases[] = {
      {"no catalog", std::nullopt},
      {"catalog not a dict", Object(3)},
      {"no StructTreeRoot", Object(dict({{"Type", nm("Catalog")}}))},
      {"StructTreeRoot an integer", Object(dict({{"StructTreeRoot", Object(4)}}))},
      {"StructTreeRoot unreadable", Object(dict({{"StructTreeRoot", ref(9)}}))},
  };
  for (auto& c : cases) {
    MemSource src;
    // Set for all cases, though only the last one refers to object 9. It separates a root that
    // fails to read from one of the wrong type.
    src.fail_on(9);
    if (c.catalog) src.put(1, *c.catalog);
    EXPECT_FALSE(load(src)) << c.what;
  }
  MemSource src;
  // A trailer without /Root gives no tree either.
  EXPECT_FALSE(StructureTree::load_with(src, Dict()));
}

TEST(StructTree, LoadsMapsAndParentTree) {
  MemSource src;
  src.put(1, Object(dict({{"StructTreeRoot", ref(2)}})));
  src.put(2, Object(dict({{"Type", nm("StructTreeRoot")},
                          {"RoleMap", ref(3)},
                          {"ClassMap", Object(dict({{"C1", ref(7)}}))},
                          {"ParentTree", ref(4)}})));
  // Mapping goes on past a standard name, so Heading1 becomes H1 and then P. A and B form a loop,
  // in which case the name asked for comes back unchanged.
  src.put(3, Object(dict({{"Heading1", nm("H1")}, {"H1", nm("P")}, {"Str", str("P")}, {"A", nm("B")},
                          {"B", nm("A")}, {"Same", nm("Same")}})));
  // The key 3 appears in two leaves: the first met wins.
  src.put(4, Object(dict({{"Kids", arr({ref(5), ref(6)})}})));
  // Negative keys are kept, so the merged tree has the three keys -1, 3 and 8.
  src.put(5, Object(dict({{"Nums", arr({Object(3), arr({ref(20)}), Object(-1), ref(21)})}})));
  src.put(6, Object(dict({{"Nums", arr({Object(3), arr({ref(22)}), Object(8), ref(23)})}})));
  auto t = load(src);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->root_ref, (ObjRef{2, 0}));
  EXPECT_EQ(t->role_map.size(), 5u);  // the string value is skipped
  struct {
    std::string_view in, out;
  } roles[] = {{"Heading1", "P"}, {"H1", "P"}, {"A", "A"}, {"B", "B"}, {"Same", "Same"}, {"Str", "Str"}, {"X", "X"}};
  for (auto r : roles) EXPECT_EQ(t->mapped_type(r.in), r.out) << r.in;
  ASSERT_EQ(t->class_map.size(), 1u);
  // Class values stay references; object 7 was never put, and loading does not need it.
  EXPECT_EQ(t->class_map.at("C1"), ref(7));
  ASSERT_EQ(t->parent_tree->size(), 3u);
  EXPECT_EQ(t->parent_tree->at(3), arr({ref(20)}));
  EXPECT_TRUE(t->parent_tree->contains(-1));

  StructureTree c = t->clone();
  // Equal pointers show that a clone shares the root and the parent tree instead of copying them.
  EXPECT_EQ(c.root.get(), t->root.get());
  EXPECT_EQ(c.parent_tree.get(), t->parent_tree.get());
  EXPECT_EQ(c.mapped_type("Heading1"), "P");
}

TEST(StructTree, DirectAndStreamRoots) {
  MemSource src;
  // Absent maps are no failure: role_map is empty, and parent_tree points to an empty map rather
  // than being null, so callers may dereference it.
  src.put(1, Object(dict({{"StructTreeRoot", Object(dict({{"K", Object(1)}}))}})));
  auto t = load(src);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->root_ref);
  EXPECT_TRUE(t->role_map.empty());
  EXPECT_TRUE(t->parent_tree->empty());
  // A stream in place of the root dictionary is accepted and its dictionary is used.
  Stream s;
  s.dict = dict({{"Type", nm("StructTreeRoot")}});
  src.put(1, Object(dict({{"StructTreeRoot", ref(2)}})));
  src.put(2, Object(s));
  t = load(src);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->root->get("Type")->is_name("StructTreeRoot"));
}

TEST(StructTree, StandardNames) {
  struct {
    std::string_view name;
    uint8_t value;
  } types[] = {{"Document", 0}, {"P", 12}, {"H6", 19}, {"Form", 48}, {"p", 255}, {"H7", 255}, {"", 255}};
  for (auto c : types) EXPECT_EQ(StandardType::from_name(c.name).value, c.value) << c.name;
  EXPECT_EQ(StandardType{46}.name(), "Figure");
  struct {
    std::string_view name;
    uint8_t value;
  } owners[] = {{"List", 1}, {"Table", 3}, {"HTML-3.20", 5}, {"OEB-1.00", 7}, {"list", 255}, {"Table ", 255}, {"", 255}};
  for (auto c : owners) EXPECT_EQ(StandardOwner::from_name(c.name).value, c.value) << c.name;
}

struct WalkFixture : ::testing::Test {
  MemSource src;
  std::optional<StructureTree> tree;
  void SetUp() override {
    src.put(1, Object(dict({{"StructTreeRoot", ref(2)}})));
    // Key 0 leads to an array, key 1 holds a dictionary, and key 2 leads to object 11, which fails
    // to read. Loading still succeeds, as parent-tree values are not read until a walk asks for
    // them.
    src.put(2, Object(dict({{"Type", nm("StructTreeRoot")}, {"ParentTree", Object(dict({{"Nums", arr({
        Object(0), ref(10), Object(1), Object(Dict()), Object(2), ref(11)})}}))}})));
    src.put(10, arr({ref(30), Object(Null{})}));
    src.fail_on(11);
    tree = load(src);
    ASSERT_TRUE(tree);
  }
  // Only the reference is set, which is what the walk's page comparisons in these tests use.
  PageRec page(uint32_t num) {
    PageRec p;
    p.page_ref = ObjRef{num, 0};
    return p;
  }
};

TEST_F(WalkFixture, DictCachesAnswersNotFailures) {
  Stream form;
  form.dict = dict({{"StructParents", Object(9)}});
  src.put(40, Object(form));
  src.put(41, Object(5));
  // For object 40, a stream, dict() returns the stream's dictionary.
  auto w = tree->walk(src, nullptr);
  ASSERT_TRUE(w.dict(ObjRef{40, 0}));
  EXPECT_EQ(w.dict(ObjRef{40, 0})->get("StructParents")->as_int(), 9);
  EXPECT_FALSE(w.dict(ObjRef{41, 0}));
  // Taken after the first query of 41. That object was read and is no dictionary, a lasting
  // answer, so the second query must cost no read.
  size_t before = src.reads();
  EXPECT_FALSE(w.dict(ObjRef{41, 0}));
  EXPECT_EQ(src.reads(), before);  // cached none
  // Object 42 is absent, which counts as a failed read: each of the two queries goes back to the
  // source.
  EXPECT_FALSE(w.dict(ObjRef{42, 0}));
  EXPECT_FALSE(w.dict(ObjRef{42, 0}));
  EXPECT_EQ(src.reads(), before + 2);  // a failed read is tried again
  EXPECT_TRUE(w.is_root(ObjRef{2, 0}));
  // An object counts as a root by its /Type as well, even when it is not the root this tree was
  // loaded from.
  src.put(43, Object(dict({{"Type", nm("StructTreeRoot")}})));
  EXPECT_TRUE(w.is_root(ObjRef{43, 0}));
  EXPECT_FALSE(w.is_root(ObjRef{40, 0}));
  src.put(44, str("hi"));
  EXPECT_EQ(w.text_string(ref(44)), "hi");
  // A name is not text, even with the same letters as the string that was accepted.
  EXPECT_FALSE(w.text_string(nm("hi")));
  // Handing the caches back is what lets w2 answer for object 40 without a read.
  tree->store(std::move(w));
  auto w2 = tree->walk(src, nullptr);
  before = src.reads();
  EXPECT_TRUE(w2.dict(ObjRef{40, 0}));
  EXPECT_EQ(src.reads(), before);  // the stored cache came back
  tree->store(std::move(w2));
}

TEST_F(WalkFixture, ParentArrays) {
  auto w = tree->walk(src, nullptr);
  auto a = w.parent_array(0);
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)[0], ref(30));  // elements stay unresolved
  EXPECT_FALSE(w.parent_array(1));  // a dictionary
  EXPECT_FALSE(w.parent_array(7));  // absent
  EXPECT_FALSE(w.parent_array(2));  // unreadable: not cached
  // A wrong type and a missing key are lasting answers and are cached, while the unreadable entry
  // 2 stays open for another try.
  EXPECT_TRUE(w.caches().parent_arrays.contains(1));
  EXPECT_TRUE(w.caches().parent_arrays.contains(7));
  EXPECT_FALSE(w.caches().parent_arrays.contains(2));
}

TEST_F(WalkFixture, MarkedContentReferences) {
  Stream form9, form_none, form_neg;
  // Object 50 gets number 9, 51 none and 52 a negative one, for the /Stm cases below.
  form9.dict = dict({{"StructParents", Object(9)}});
  form_neg.dict = dict({{"StructParents", Object(-1)}});
  src.put(50, Object(form9));
  src.put(51, Object(form_none));
  src.put(52, Object(form_neg));
  PageRec x = page(60), y = page(61);
  Dict plain = dict({{"Type", nm("MCR")}, {"MCID", Object(5)}});
  // This /Pg is not a reference and so names no page; the element's page is used instead.
  Dict direct_pg = dict({{"MCID", Object(5)}, {"Pg", Object(Dict())}});
  Dict own_pg = dict({{"MCID", Object(5)}, {"Pg", ref(61)}});
  struct Case {
    const char* what;
    // When kid is null the loop uses owned, which lets a case write its dictionary in place.
    const Dict* kid;
    Dict owned;
    const PageRec* page;
    std::optional<ObjRef> element_page;
    MarkedContentId id;
    bool match;
  };
  // The page of the holding element, used when the reference has no usable /Pg of its own.
  std::optional<ObjRef> on_x = ObjRef{60, 0};
  // Without /Stm, the kid's page, or else the element's, must equal the walk's page if there is
  // one. With /Stm, the stream's number must equal the id's first part: 9 matches {9, 5} but not
  // {8, 5}. A stream that has no number or cannot be read does not rule out a match, while -1
  // does. The huge value is 2^32 + 5 and must not wrap to 5.
  Case cases[] = {
      {"other page", &plain, {}, &y, on_x, {0, 5}, false},
      {"same page", &plain, {}, &x, on_x, {0, 5}, true},
      {"walk without page", &plain, {}, nullptr, on_x, {0, 5}, true},
      {"direct Pg falls back", &direct_pg, {}, &y, on_x, {0, 5}, false},
      {"own Pg wins", &own_pg, {}, &y, on_x, {0, 5}, true},
      {"other mcid", &plain, {}, &x, on_x, {0, 4}, false},
      {"huge mcid", nullptr, dict({{"MCID", Object(int64_t{4294967301})}}), nullptr, {}, {0, 5}, false},
      {"real mcid", nullptr, dict({{"MCID", Object(5.0)}}), nullptr, {}, {0, 5}, false},
      {"no mcid", nullptr, dict({{"Obj", ref(3)}}), nullptr, {}, {0, 5}, false},
      {"stm 9 matches 9", nullptr, dict({{"MCID", Object(5)}, {"Stm", ref(50)}}), nullptr, {}, {9, 5}, true},
      {"stm 9 not 8", nullptr, dict({{"MCID", Object(5)}, {"Stm", ref(50)}}), nullptr, {}, {8, 5}, false},
      {"stm without number", nullptr, dict({{"MCID", Object(5)}, {"Stm", ref(51)}}), nullptr, {}, {8, 5}, true},
      {"stm -1", nullptr, dict({{"MCID", Object(5)}, {"Stm", ref(52)}}), nullptr, {}, {0, 5}, false},
      {"stm unreadable", nullptr, dict({{"MCID", Object(5)}, {"Stm", ref(11)}}), nullptr, {}, {0, 5}, true},
  };
  for (auto& c : cases) {
    // The walk carries the page, so each case needs its own; storing it afterwards keeps what was
    // already read.
    auto w = tree->walk(src, c.page);
    EXPECT_EQ(w.is_reference_for(c.kid ? *c.kid : c.owned, c.id, c.element_page), c.match) << c.what;
    tree->store(std::move(w));
  }
}

TEST_F(WalkFixture, AttributeObjects) {
  Dict a = dict({{"O", nm("Layout")}, {"Placement", nm("Block")}});
  // /O must be a name; this string gives an attribute object with an empty owner.
  Dict b = dict({{"O", str("Table")}});
  src.put(70, Object(b));
  src.put(71, Object(Stream{}));
  ObjRef e{80, 0};
  struct Case {
    const char* what;
    Object value;
    std::vector<std::pair<std::string, int64_t>> want;  // owner, revision
  } cases[] = {
      {"A 3 B", arr({Object(a), Object(3), ref(70)}), {{"Layout", 3}, {"", 0}}},
      {"2 A", arr({Object(2), Object(a)}), {{"Layout", 0}}},
      {"A 1 2", arr({Object(a), Object(1), Object(2)}), {{"Layout", 2}}},
      {"stream skipped", arr({ref(71), ref(11), Object(a)}), {{"Layout", 0}}},
      {"direct dict", Object(a), {{"Layout", 0}}},
      {"name", nm("Layout"), {}},
  };
  for (auto& c : cases) {
    auto w = tree->walk(src, nullptr);
    std::vector<AttributeObject> got;
    w.direct_attributes(c.value, e, got);
    // Must stop the test on a mismatch, since the loop indexes want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].owner, c.want[i].first) << c.what;
      EXPECT_EQ(got[i].revision, c.want[i].second) << c.what;
      EXPECT_EQ(got[i].element, e);
    }
    tree->store(std::move(w));
  }
}

}  // namespace
}  // namespace quorvel::core::structure
