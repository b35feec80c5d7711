// The lenient readers over an asynchronously opened document.
#include <gtest/gtest.h>

#include "aio/document/state.h"
#include "core/pdf_fixture.h"

using namespace quorvel;
using namespace quorvel::aio;

namespace {

// Bodies become objects 1, 2, 3 in order, so with the default trailer the first must be the
// catalogue. Returning the document by value lets a test call a reader directly on the result.
AsyncDocument open(const std::vector<std::string>& bodies, const std::string& trailer = "/Root 1 0 R") {
  auto d = AsyncDocument::from_bytes_with_password(core::Bytes(test::bytes_of(test::build_pdf(bodies, trailer))), "");
  EXPECT_TRUE(d) << d.error().display();
  return *d;
}

TEST(AioReaders, MetaStrings) {
  auto doc = open({"<< /Type /Catalog >>", "<< /Title /Name /Author <FEFF00480069> /Subject 3 0 R >>",
                   "(indirect)"},
                  "/Root 1 0 R /Info 2 0 R");
  auto info = doc.resolve(*doc.inner().trailer.get("Info"));
  ASSERT_TRUE(info && info->as_dict());
  // /Title holds a name, not a string, and so counts as absent.
  EXPECT_FALSE(doc.meta_string(*info->as_dict(), "Title"));
  // FEFF marks big-endian UTF-16; 0048 and 0069 are then "H" and "i".
  EXPECT_EQ(doc.meta_string(*info->as_dict(), "Author"), "Hi");
  // The value is a reference, which the reader follows to the string in object 3.
  EXPECT_EQ(doc.meta_string(*info->as_dict(), "Subject"), "indirect");
  EXPECT_FALSE(doc.meta_string(*info->as_dict(), "Keywords"));
}

TEST(AioReaders, PageLabels) {
  // Without /PageLabels there is no value at all, whereas an empty /Nums gives a list with nothing
  // in it.
  EXPECT_FALSE(open({"<< /Type /Catalog >>"}).page_labels());
  auto empty = open({"<< /Type /Catalog /PageLabels << /Nums [] >> >>"}).page_labels();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto labels = open({"<< /Type /Catalog /PageLabels << /Nums [5 << /S /r >> 0 << /S /Roman /P (A-) >> "
                      "3 2 0 R -1 << /S /D >>] >> >>",
                      "<< /S /D /St 0 >>"})
                    .page_labels();
  ASSERT_TRUE(labels);
  // The keys come as 5, 0, 3, -1. The negative one is dropped and the others are sorted to 0, 3,
  // 5.
  ASSERT_EQ(labels->size(), 3u);
  EXPECT_EQ((*labels)[0].first_page, 0u);
  // /Roman is not a style the reader knows, so the style stays unset while the range and its
  // prefix are kept.
  EXPECT_FALSE((*labels)[0].style);
  EXPECT_EQ((*labels)[0].prefix, "A-");
  EXPECT_EQ((*labels)[1].first_page, 3u);
  EXPECT_EQ((*labels)[1].style, core::LabelStyle::Decimal);
  // /St 0 is replaced by 1.
  EXPECT_EQ((*labels)[1].start_at, 1u);
  EXPECT_EQ((*labels)[2].first_page, 5u);
}

TEST(AioReaders, StructureTreeAndOptionalContent) {
  auto direct = open({"<< /Type /Catalog /StructTreeRoot << /Type /StructTreeRoot >> >>"}).structure_tree();
  ASSERT_TRUE(direct);
  // A root written inside the catalogue has no object number to report.
  EXPECT_FALSE(direct->root_ref);
  auto indirect = open({"<< /Type /Catalog /StructTreeRoot 2 0 R >>",
                        "<< /Type /StructTreeRoot /ParentTree << /Nums [4 (first) 4 (second)] >> >>"});
  auto tree = indirect.structure_tree();
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->root_ref, (core::ObjRef{2, 0}));
  ASSERT_TRUE(tree->parent_tree);
  // Key 4 appears twice, and the first value wins.
  EXPECT_EQ(tree->parent_tree->at(4), core::Object::string("first"));
  EXPECT_FALSE(open({"<< /Type /Catalog >>"}).structure_tree());

  EXPECT_FALSE(open({"<< /Type /Catalog >>"}).oc_state());
  auto oc = open({"<< /Type /Catalog /OCProperties << /OCGs [2 0 R] /D << /OFF [2 0 R] >> >> >>",
                  "<< /Type /OCG /Name (layer) >>"})
                .oc_state();
  ASSERT_TRUE(oc);
  // A group is looked up by its reference, the same one that /OFF lists.
  EXPECT_TRUE(oc->is_off(core::ObjRef{2, 0}));
}

}  // namespace
