#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/document.h"
#include "core/immediate.h"
#include "core/stream_data.h"
#include "core/structure.h"
#include "pdf_fixture.h"

namespace quorvel::core::structure {
namespace {

std::optional<ByteVec> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The MCIDs that a page's content marks.
std::set<uint32_t> content_mcids(Document& doc, const Page& page) {
  Immediate src(doc);
  auto data = page_content_with(src, page);
  std::set<uint32_t> out;
  if (!data) return out;
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  for (size_t at = text.find("/MCID"); at != std::string_view::npos; at = text.find("/MCID", at + 1)) {
    size_t i = at + 5;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r')) ++i;
    uint32_t v = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9; ++i, ++digits) v = v * 10 + (text[i] - '0');
    if (digits) out.insert(v);
  }
  return out;
}

// Tagged files from real producers: every marked sequence is placed, with
// the /S that its parent-tree element carries.
TEST(StructCorpus, TaggedFilesPlaceEverySequence) {
  const std::filesystem::path dir = std::filesystem::path(QUORVEL_CORPUS_DIR) / "qpdf-qtest";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus directory absent: " << dir;
  size_t checked = 0;
  for (const char* name : {"field-types.pdf", "appearances-a.pdf", "button-set.pdf", "annotation-no-resources.pdf"}) {
    auto bytes = read_file(dir / name);
    if (!bytes) continue;
    auto doc = Document::load_with_password(std::move(*bytes), "");
    ASSERT_TRUE(doc) << name;
    auto tree = structure_tree(*doc);
    ASSERT_TRUE(tree) << name;
    for (size_t i = 0; i < doc->page_count(); ++i) {
      auto page = doc->page(i);
      ASSERT_TRUE(page) << name;
      auto items = content_items(*doc, *page);
      std::set<uint32_t> placed;
      for (size_t r = 0; r < items.size(); ++r) {
        EXPECT_EQ(items[r].rank, r) << name;
        const MarkedContentId* id = items[r].item.marked();
        if (!id) continue;
        placed.insert(id->mcid);
        // The holding element's /S, read straight from the document.
        const Object& entry = (*tree->parent_tree->at(id->struct_parents).as_array())[id->mcid];
        auto el = doc->resolve(entry);
        ASSERT_TRUE(el && el->as_dict()) << name;
        EXPECT_EQ(items[r].structure_type, el->as_dict()->get("S")->as_name()->str()) << name;
      }
      EXPECT_EQ(placed, content_mcids(*doc, *page)) << name << " page " << i;
      checked += placed.size();
    }
  }
  if (checked == 0) GTEST_SKIP() << "no tagged corpus files found in " << dir;
}

// A small tagged file: a paragraph and a figure annotation under a Document.
TEST(StructCorpus, BuiltFileContentItems) {
  std::string content = "/P <</MCID 0>> BDC (a) Tj EMC /Span <</MCID 1>> BDC (b) Tj EMC";
  auto pdf = test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 5 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R /StructParents 0 /Annots [8 0 R] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /StructTreeRoot /K 6 0 R /ParentTree << /Nums [0 [7 0 R 9 0 R] 1 7 0 R] >> /RoleMap << /Para /P >> >>",
      "<< /S /Document /P 5 0 R /K [9 0 R 7 0 R] /Lang (de) >>",
      "<< /S /Para /P 6 0 R /Pg 3 0 R /K [0 << /Type /OBJR /Obj 8 0 R >>] >>",
      "<< /Type /Annot /Subtype /Link /Rect [0 0 1 1] /StructParent 1 >>",
      "<< /S /Span /P 6 0 R /Pg 3 0 R /K 1 >>",
  });
  auto doc = Document::load_with_password(test::bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  auto page = doc->page(0);
  ASSERT_TRUE(page);
  auto items = content_items(*doc, *page);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].item, ContentItem::marked_content({0, 1}));
  EXPECT_EQ(items[0].structure_type, "Span");
  EXPECT_EQ(items[1].item, ContentItem::marked_content({0, 0}));
  EXPECT_EQ(items[1].mapped_type, "P");
  EXPECT_EQ(items[1].lang, "de");
  EXPECT_EQ(items[2].item, ContentItem::whole_object({8, 0}));
  ASSERT_EQ(items[2].path.size(), 2u);
  EXPECT_EQ(items[2].path[0].standard_type.name(), "Document");
  EXPECT_EQ(items[2].path[1].standard_type.name(), "P");
}

}  // namespace
}  // namespace quorvel::core::structure
