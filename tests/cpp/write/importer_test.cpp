// The importer: references numbered once, streams copied with their
// filters (deflated only when unfiltered, never metadata), pages made
// self-contained, and a selection of pages copied without the rest.
#include <gtest/gtest.h>

#include "write/edit_fixture.h"
#include "core/immediate.h"
#include "write/importer.h"

namespace quorvel::write {
namespace {

using core::Array;
using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;
using test::load;

struct Out {
  core::Document doc;
  core::ByteVec bytes;
};

// The importer's copies of `roots` (source references) as a file whose
// catalog lists their targets under /R.
Out copied(core::Document& src, std::vector<ObjRef> roots, bool compress = true) {
  Writer w;
  w.options = WriteOptions{true, compress, false, 1, 7};
  Array targets;
  {
    Importer imp(w, src);
    for (ObjRef r : roots) targets.emplace_back(imp.reference(r));
    EXPECT_TRUE(imp.finish());
  }
  Dict cat;
  cat.insert(Name("Type"), Object::name("Catalog"));
  cat.insert(Name("R"), Object(std::move(targets)));
  ObjRef root = w.put(Object(std::move(cat)));
  auto bytes = *std::move(w).finish(root);
  return Out{load(bytes), bytes};
}

Object target(Out& o, size_t i) {
  auto cat = o.doc.get(*o.doc.trailer().get("Root")->as_ref());
  return *o.doc.get(*cat->as_dict()->get("R")->as_array()->at(i).as_ref());
}

TEST(Importer, CyclesAreCopiedOnceEach) {
  auto src = load(test::build_pdf({"<< /Type /Catalog >>", "<< /Other 3 0 R >>", "<< /Other 2 0 R >>"}));
  Out o = copied(src, {{2, 0}, {3, 0}});
  Object a = target(o, 0), b = target(o, 1);
  auto cat = o.doc.get(*o.doc.trailer().get("Root")->as_ref());
  ObjRef ra = *cat->as_dict()->get("R")->as_array()->at(0).as_ref();
  ObjRef rb = *cat->as_dict()->get("R")->as_array()->at(1).as_ref();
  EXPECT_EQ(*a.as_dict()->get("Other")->as_ref(), rb);
  EXPECT_EQ(*b.as_dict()->get("Other")->as_ref(), ra);
  EXPECT_EQ(o.doc.xref().entries.size(), 5u);  // free 0, the two, catalog, xref stream
}

TEST(Importer, StreamsKeepTheirFiltersAndLengths) {
  auto src = load(test::build_pdf({
      "<< /Type /Catalog >>",
      "<< /Length 3 /Filter /DCTDecode >>\nstream\n\xFF\xD8\xFF\nendstream",
      "<< /Length 99 >>\nstream\nq 1 0 0 1 0 0 cm Q\nendstream",
      "<< /Length 4 0 R /Type /Metadata /Subtype /XML >>\nstream\n<x/>\nendstream",
      "4",
  }));
  struct Case {
    ObjRef ref;
    bool compress;
    const char* data;     // the bytes stored in the output
    bool flate;
  };
  const Case cases[] = {
      {{2, 0}, true, "\xFF\xD8\xFF", false},
      {{3, 0}, false, "q 1 0 0 1 0 0 cm Q", false},
      {{4, 0}, true, "<x/>", false},  // metadata stays readable
  };
  for (const Case& c : cases) {
    Out o = copied(src, {c.ref}, c.compress);
    Object s = target(o, 0);
    ASSERT_TRUE(s.as_stream());
    const core::Bytes& bytes = s.as_stream()->data;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), c.data);
    EXPECT_EQ(s.as_stream()->dict.get("Length")->as_int(), static_cast<int64_t>(std::string(c.data).size()));
    EXPECT_EQ(s.as_stream()->dict.contains("Filter"), c.flate || c.ref.num == 2);
  }
  // The indirect length stays behind: objects 0, stream, catalog, xref stream.
  Out md = copied(src, {{4, 0}});
  EXPECT_EQ(md.doc.xref().entries.size(), 4u);
  Out deflated = copied(src, {{3, 0}}, true);
  Object s = target(deflated, 0);
  EXPECT_TRUE(s.as_stream()->dict.get("Filter")->is_name("FlateDecode"));
  auto data = core::Immediate(deflated.doc).stream_data(*s.as_stream());
  ASSERT_TRUE(data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->data()), data->size()), "q 1 0 0 1 0 0 cm Q");
}

TEST(Importer, RectArrayUsesTheShortestDecimals) {
  Array a = rect_array(core::Rect{0, 0, 612, 792});
  EXPECT_EQ(a[2].as_real(), 612.0);
  Array b = rect_array(core::Rect{0.1f, 0, 595.28f, 841.89f});
  EXPECT_EQ(b[0].as_real(), 0.1);
  EXPECT_EQ(b[2].as_real(), 595.28);
  EXPECT_EQ(b[3].as_real(), 841.89);
}

// Pages copied under a new node 1 of a writer; the file lists them as kids.
Out pages_copied(core::Document& src, const std::vector<size_t>& indices, bool select) {
  Writer w;
  w.options = WriteOptions{true, true, true, 1, 7};
  ObjRef node = w.reserve();
  Array kids;
  {
    Importer imp(w, src);
    std::vector<core::Page> recs;
    for (size_t i : indices) recs.push_back(*src.page(i));
    if (select) imp.select_pages(recs);
    for (const core::Page& rec : recs) {
      auto r = imp.page_with(rec, node);
      EXPECT_TRUE(r) << r.error().display();
      if (r) kids.emplace_back(*r);
    }
  }
  Dict pages;
  pages.insert(Name("Type"), Object::name("Pages"));
  pages.insert(Name("Count"), Object(static_cast<int64_t>(kids.size())));
  pages.insert(Name("Kids"), Object(std::move(kids)));
  EXPECT_TRUE(w.fill(node, Object(std::move(pages))));
  Dict cat;
  cat.insert(Name("Type"), Object::name("Catalog"));
  cat.insert(Name("Pages"), Object(node));
  ObjRef root = w.put(Object(std::move(cat)));
  auto bytes = *std::move(w).finish(root);
  return Out{load(bytes), bytes};
}

TEST(ImporterPages, InheritedAttributesComeOntoThePage) {
  // Page 1 inherits /Rotate 90 and the media box; page 2 has its own crop box
  // equal to the media box and no rotation.
  auto src = load(test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /Rotate 90 /MediaBox [0 0 200 300] /Resources << /X 5 0 R >> >>",
      "<< /Type /Page /Parent 2 0 R /Annots [6 0 R] >>",
      "<< /Type /Page /Parent 2 0 R /Rotate 0 /CropBox [0 0 200 300] /MediaBox [0 0 200 300] >>",
      "(res)",
      "<< /Type /Annot /Subtype /Text /Rect [0 0 1 1] /P 3 0 R >>",
  }));
  Out o = pages_copied(src, {0, 1, 0}, false);
  ASSERT_EQ(o.doc.page_count(), 3u);
  auto p1 = o.doc.page(0);
  EXPECT_EQ(p1->rotation, 90);
  EXPECT_TRUE(p1->dict.contains("Rotate") && p1->dict.contains("MediaBox"));
  EXPECT_FALSE(p1->dict.contains("CropBox"));
  EXPECT_EQ(o.doc.resolve(*p1->resources.get("X"))->as_string()->size(), 3u);
  auto annot = o.doc.get(*p1->dict.get("Annots")->as_array()->at(0).as_ref());
  EXPECT_EQ(*annot->as_dict()->get("P")->as_ref(), *p1->page_ref);
  auto p2 = o.doc.page(1);
  EXPECT_EQ(p2->dict.get("Rotate")->as_int(), 0);  // its own entry stays
  EXPECT_EQ(p2->rotation, 0);
  // The same page twice: two objects, the first through its override.
  auto p3 = o.doc.page(2);
  EXPECT_NE(*p3->page_ref, *p1->page_ref);
  EXPECT_EQ(p3->rotation, 90);
}

TEST(ImporterPages, APageOfAnotherDocumentIsRefused) {
  auto a = load(test::pages_pdf(1));
  auto b = load(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 5 5] >>"}));
  // A copy of the record, and the record where it lies in the other
  // document's own page list.
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed ? "listed" : "copy");
    Writer w;
    Importer imp(w, b);
    auto r = listed ? imp.page_in(Importer::PageIn{&a.pages()[0], 0}, w.reserve())
                    : imp.page_with(*a.page(0), w.reserve());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "page 1 does not come from the source being copied: object 3 0 R there is a different object");
  }
}

TEST(ImporterPages, SelectionNullsTheRestOfTheTree) {
  // Page 1 links to pages 2 and 3 and has a bead; a field has widgets on
  // pages 1 and 3. Copy pages 1 and 2 only.
  auto src = load(test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 10 10] >>",
      "<< /Type /Page /Parent 2 0 R /Annots [6 0 R 7 0 R 9 0 R] /B [11 0 R] >>",
      "<< /Type /Page /Parent 2 0 R >>",
      "<< /Type /Page /Parent 2 0 R /Annots [10 0 R] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [4 0 R /Fit] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /Dest [5 0 R /Fit] >>",
      "<< /FT /Tx /T (f) /Kids [9 0 R 10 0 R] >>",
      "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /Parent 8 0 R /P 3 0 R >>",
      "<< /Type /Annot /Subtype /Widget /Rect [0 0 1 1] /Parent 8 0 R /P 5 0 R >>",
      "<< /Type /Bead /P 3 0 R /N 12 0 R /V 12 0 R >>",
      "<< /Type /Bead /P 5 0 R /N 11 0 R /V 11 0 R >>",
  }));
  for (bool select : {false, true}) {
    Out o = pages_copied(src, {0, 1}, select);
    size_t page_objects = 0, tree_nodes = 0;
    for (const auto& [num, e] : o.doc.xref().entries) {
      auto obj = o.doc.get(num, 0);
      const Dict* d = obj ? obj->dict_of() : nullptr;
      const Object* type = d ? d->get("Type") : nullptr;
      page_objects += type && type->is_name("Page");
      tree_nodes += type && type->is_name("Pages");
    }
    if (!select) {
      // Without the selection the links pull the whole source tree in.
      EXPECT_GT(tree_nodes, 1u);
      continue;
    }
    EXPECT_EQ(page_objects, 2u);
    EXPECT_EQ(tree_nodes, 1u);
    auto p1 = o.doc.page(0), p2 = o.doc.page(1);
    const Array& annots = *p1->dict.get("Annots")->as_array();
    auto link2 = o.doc.get(*annots[0].as_ref());
    EXPECT_EQ(*link2->as_dict()->get("Dest")->as_array()->at(0).as_ref(), *p2->page_ref);
    auto link3 = o.doc.get(*annots[1].as_ref());
    EXPECT_TRUE(link3->as_dict()->get("Dest")->as_array()->at(0).is_null());
    auto bead = o.doc.get(*p1->dict.get("B")->as_array()->at(0).as_ref());
    auto other = o.doc.get(*bead->as_dict()->get("N")->as_ref());
    EXPECT_TRUE(other->as_dict()->get("P")->is_null());
  }
}

}  // namespace
}  // namespace quorvel::write
