// Structure-tree reading order over tagged documents built here.

#include <gtest/gtest.h>

#include "core/immediate.h"
#include "core/pdf_fixture.h"
#include "core/structure.h"
#include "text/extract/walk.h"
#include "text/lib.h"

namespace quorvel::text::extract {
namespace {

// Builds a one-page document whose bodies are numbered from 1 in list order, which the references
// rely on. The tree reads Document (6), then Sect (8) with Para (10), then Custom (9). Para lists
// MCIDs 2 and 0 and Custom lists 1, so the tree order is 2, 0, 1. The parent tree has the single
// key 0, whose array maps each MCID to its element. The first argument goes into the page
// dictionary as it stands, so callers can omit or distort /StructParents.
std::string tagged(std::string_view struct_parents, std::string_view content, bool with_tree = true) {
  std::vector<std::string> bodies = {
      with_tree ? "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>" : "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R " + std::string(struct_parents) + " >>",
      test::stream_body("", content),
      "<< /Type /StructTreeRoot /K 6 0 R /ParentTree 7 0 R /RoleMap << /Para /P >> >>",
      "<< /Type /StructElem /S /Document /P 5 0 R /K [8 0 R 9 0 R] >>",
      "<< /Nums [0 [10 0 R 9 0 R 10 0 R]] >>",
      "<< /Type /StructElem /S /Sect /P 6 0 R /K [10 0 R] >>",
      "<< /Type /StructElem /S /Custom /P 6 0 R /Pg 3 0 R /K 1 /Lang (fr) /Alt (from the element) >>",
      "<< /Type /StructElem /S /Para /P 8 0 R /Pg 3 0 R /K [2 0] >>",
  };
  return test::build_pdf(bodies);
}

// Painted in the order 0, 1, 2, which differs from the tree's 2, 0, 1, so a sort that did nothing
// would show. The tail lies outside any sequence, and only MCID 1 carries an /Alt of its own.
constexpr const char* kContent =
    "/F 10 Tf /P <</MCID 0>> BDC (one) Tj EMC /P <</MCID 1 /Alt (own)>> BDC (two) Tj EMC "
    "/P <</MCID 2>> BDC (three) Tj EMC (tail) Tj";

struct Result {
  SpansAndRulings r;
  std::vector<std::string> texts;
};

// Loads the document, orders its only page and collects the texts in the resulting order. A null
// tree is passed when the caller asks for it or when the document has none.
Result order(const std::string& pdf, bool pass_tree = true) {
  auto doc = core::Document::load_with_password(test::bytes_of(pdf), "");
  EXPECT_TRUE(doc);
  core::Immediate src(*doc);
  auto tree = core::structure::structure_tree(*doc);
  Result out{structure_tree_order_with(src, doc->pages()[0], 0, nullptr, nullptr,
                                       pass_tree && tree ? &*tree : nullptr),
             {}};
  for (auto& s : out.r.spans) out.texts.push_back(s.text);
  return out;
}

using Texts = std::vector<std::string>;

TEST(StructureOrder, SortsByTreePosition) {
  Result r = order(tagged("/StructParents 0", kContent));
  // The tail has no place in the tree, so it stays behind "three", the span it followed in the
  // content, and moves to the front with it.
  EXPECT_EQ(r.texts, (Texts{"three", "tail", "one", "two"}));
  EXPECT_EQ(r.r.report.order, ReadingOrder::StructureTree);
  const TextSpan& three = r.r.spans[0];
  ASSERT_TRUE(three.structure);
  // The element's own type is Para; the role map turns it into P.
  EXPECT_EQ(three.structure->standard_type.name(), "P");
  // The path lists the ancestors from the outside in and ends with the element itself: Document,
  // Sect, then object 10.
  ASSERT_EQ(three.structure->path.size(), 3u);
  EXPECT_EQ(three.structure->path[0].standard_type.name(), "Document");
  EXPECT_EQ(three.structure->path[1].standard_type.name(), "Sect");
  EXPECT_EQ(three.structure->path[2].reference, (core::ObjRef{10, 0}));
  EXPECT_FALSE(r.r.spans[1].structure);  // tail has no identity
  const TextSpan& two = r.r.spans[3];
  ASSERT_TRUE(two.structure);
  // Custom has no role map entry, so it resolves to no standard type and is also left out of the
  // path.
  EXPECT_EQ(two.structure->standard_type.value, core::structure::StandardType::kNone);
  EXPECT_EQ(two.structure->path.size(), 1u);  // only the Document maps to a standard type
  EXPECT_EQ(two.alt, "own");                  // its own /Alt stays
  EXPECT_EQ(two.lang, "fr");                  // the element's /Lang fills the gap
  // Neither the element of "one" nor its ancestors give a language, so the /Lang of the
  // neighbouring Custom element must not leak into it.
  EXPECT_FALSE(r.r.spans[2].lang);
}

TEST(StructureOrder, FallsBackToContentOrder) {
  const Texts content{"one", "two", "three", "tail"};
  Result no_tree = order(tagged("/StructParents 0", kContent), false);
  EXPECT_EQ(no_tree.texts, content);
  EXPECT_EQ(no_tree.r.report.order, ReadingOrder::Content);
  EXPECT_FALSE(no_tree.r.spans[0].structure);
  // None of these is a usable key: absent, 2^32, negative, a real number, and a reference to
  // object 11 when the document has ten bodies. All of them must leave the content order and
  // report it.
  for (const char* sp : {"", "/StructParents 4294967296", "/StructParents -1", "/StructParents 0.0",
                         "/StructParents 11 0 R"}) {
    Result r = order(tagged(sp, kContent));
    EXPECT_EQ(r.texts, content) << sp;
    EXPECT_EQ(r.r.report.order, ReadingOrder::Content) << sp;
  }
  // Identities the tree does not hold: content order, but it was placed.
  Result missing = order(tagged("/StructParents 5", kContent));
  EXPECT_EQ(missing.texts, content);
  // Key 5 is well formed but absent from the parent tree, so no span finds an element. The report
  // still names the structure tree, so callers cannot take that value as proof that any span has a
  // structure.
  EXPECT_EQ(missing.r.report.order, ReadingOrder::StructureTree);
  EXPECT_FALSE(missing.r.spans[0].structure);
  // One sequence in three spans keeps them together and in order.
  Result same = order(tagged("/StructParents 0",
                             "/F 1 Tf /P <</MCID 0>> BDC (a) Tj (b) Tj (c) Tj EMC /P <</MCID 2>> BDC (z) Tj EMC"));
  // MCID 2 comes before MCID 0 in the tree, so "z" leads. The three spans of MCID 0 tie, and the
  // sort must keep them in painting order.
  EXPECT_EQ(same.texts, (Texts{"z", "a", "b", "c"}));
  EXPECT_EQ(same.r.spans[1].structure, same.r.spans[3].structure);
}

// The requested order decides, not the presence of a tree: the same tree goes into both calls, and
// the content order neither sorts by it nor attaches structures.
TEST(StructureOrder, EntryPointDispatch) {
  auto doc = core::Document::load_with_password(test::bytes_of(tagged("/StructParents 0", kContent)), "");
  ASSERT_TRUE(doc);
  core::Immediate src(*doc);
  auto tree = core::structure::structure_tree(*doc);
  ASSERT_TRUE(tree);
  auto via = page_spans_and_rulings_with(src, doc->pages()[0], 0, nullptr, nullptr, &*tree, ReadingOrder::StructureTree);
  EXPECT_EQ(via.report.order, ReadingOrder::StructureTree);
  EXPECT_EQ(via.spans.front().text, "three");
  auto content = page_spans_and_rulings_with(src, doc->pages()[0], 0, nullptr, nullptr, &*tree, ReadingOrder::Content);
  EXPECT_EQ(content.spans.front().text, "one");
  EXPECT_FALSE(content.spans.front().structure);
}

// Only the structure-tree order reads the tree at all.
TEST(StructureOrder, StructureFor) {
  auto doc = core::Document::load_with_password(test::bytes_of(tagged("/StructParents 0", kContent)), "");
  ASSERT_TRUE(doc);
  // Wraps a real source and counts every request before forwarding it, so the test can tell a tree
  // that was never looked for from one that was looked for and not found.
  struct Counting : core::ObjectSource {
    explicit Counting(core::Document& d) : inner(d) {}
    core::Immediate inner;
    size_t calls = 0;
    core::Result<core::Object> get(core::ObjRef r) override {
      ++calls;
      return inner.get(r);
    }
    core::Result<core::Object> resolve(const core::Object& o) override {
      ++calls;
      return inner.resolve(o);
    }
    core::Result<core::Bytes> stream_data(const core::Stream& s) override {
      ++calls;
      return inner.stream_data(s);
    }
  } src(*doc);
  for (ReadingOrder o : {ReadingOrder::Content, ReadingOrder::Geometric}) {
    EXPECT_FALSE(structure_for(src, doc->trailer(), o));
  }
  // Has to be checked before the structure-tree call below, which does read objects and raises the
  // count.
  EXPECT_EQ(src.calls, 0u);
  auto tree = structure_for(src, doc->trailer(), ReadingOrder::StructureTree);
  EXPECT_TRUE(tree);
  EXPECT_GT(src.calls, 0u);
  // Asking for the structure-tree order on a document whose catalog names no tree gives an empty
  // result rather than an empty tree.
  auto untagged = core::Document::load_with_password(test::bytes_of(tagged("", kContent, false)), "");
  ASSERT_TRUE(untagged);
  core::Immediate plain(*untagged);
  EXPECT_FALSE(structure_for(plain, untagged->trailer(), ReadingOrder::StructureTree));
}

}  // namespace
}  // namespace quorvel::text::extract
