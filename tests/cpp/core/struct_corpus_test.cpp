/*
 * Checks that marked content and annotations in PDF files land on the right structure elements, on
 * files from a corpus directory, a small PDF built in memory and a fresh LibreOffice export. Bytes
 * go through Document and structure_tree, then content_items gives the placed items of a page. The
 * results are compared with an independent source: the parent tree looked up by hand, MCIDs
 * searched in the content text, or object types printed by qpdf. Where the corpus or the external
 * tools are absent, the test is skipped, not failed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <unistd.h>

#include "core/document.h"
#include "core/immediate.h"
#include "core/stream_data.h"
#include "core/structure.h"
#include "pdf_fixture.h"

namespace quorvel::core::structure {
namespace {

// Gives nullopt only when the file cannot be opened; an empty file gives an empty vector.
std::optional<ByteVec> read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return ByteVec((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The MCIDs that a page's content marks.
std::set<uint32_t> content_mcids(Document& doc, const Page& page) {
  // Unreadable content gives an empty set, so a caller comparing against it then expects no placed
  // sequence on that page.
  Immediate src(doc);
  auto data = page_content_with(src, page);
  std::set<uint32_t> out;
  if (!data) return out;
  std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
  // Searches the bytes as plain text without parsing operators, which keeps the expected set apart
  // from the placement code it is compared with. The restart at + 1 moves past the current hit.
  for (size_t at = text.find("/MCID"); at != std::string_view::npos; at = text.find("/MCID", at + 1)) {
    size_t i = at + 5;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r')) ++i;
    uint32_t v = 0;
    size_t digits = 0;
    // Stopping at nine digits keeps v at or below 999999999, which fits uint32_t. For "/MCID 12 "
    // v goes 0, 1, 12 and the space ends the loop.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 9; ++i, ++digits) v = v * 10 + (text[i] - '0');
    // A hit with no number behind it, such as a longer name starting with /MCID, must not be
    // recorded as 0.
    if (digits) out.insert(v);
  }
  return out;
}

// Tagged files from real producers: every marked sequence is placed, with
// the /S that its parent-tree element carries.
TEST(StructCorpus, TaggedFilesPlaceEverySequence) {
  const std::filesystem::path root(QUORVEL_CORPUS_DIR);
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "corpus directory absent: " << root;
  size_t checked = 0, files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".pdf") continue;
    const std::string name = entry.path().lexically_relative(root).string();
    auto bytes = read_file(entry.path());
    // From here to the parent_tree check, a file that cannot be read, loaded or has no parent tree
    // is passed over, so only tagged files count and an odd corpus file does not fail the test.
    if (!bytes) continue;
    auto doc = Document::load_with_password(std::move(*bytes), "");
    if (!doc) continue;
    auto tree = structure_tree(*doc);
    if (!tree || !tree->parent_tree) continue;
    ++files;
    for (size_t i = 0; i < doc->page_count(); ++i) {
      auto page = doc->page(i);
      if (!page) continue;
      auto items = content_items(*doc, *page);
      std::set<uint32_t> placed;
      for (size_t r = 0; r < items.size(); ++r) {
        // Ranks must run 0, 1, 2 without gaps, in the order the items are returned.
        EXPECT_EQ(items[r].rank, r) << name;
        const MarkedContentId* id = items[r].item.marked();
        // Whole objects have no MCID, so for them only the rank is checked.
        if (!id) continue;
        placed.insert(id->mcid);
        // The holding element's /S, read straight from the document.
        auto list = tree->parent_tree->find(id->struct_parents);
        // A sequence is looked up in two steps: struct_parents is the key in the parent tree, and
        // the MCID is the index into the array found there. ASSERT leaves the whole test, so later
        // files are not visited after a failure here.
        ASSERT_NE(list, tree->parent_tree->end()) << name;
        ASSERT_TRUE(list->second.as_array() && id->mcid < list->second.as_array()->size()) << name;
        auto el = doc->resolve((*list->second.as_array())[id->mcid]);
        ASSERT_TRUE(el && el->as_dict()) << name;
        EXPECT_EQ(items[r].structure_type, el->as_dict()->get("S")->as_name()->str()) << name;
      }
      // A sequence belongs to this page's tree unless its element names
      // another page (files that share one /StructParents among pages).
      std::set<uint32_t> expected;
      const Object* sp = page->dict.get("StructParents");
      for (uint32_t mcid : content_mcids(*doc, *page)) {
        // With no integer /StructParents the lookup falls back to end(), arr becomes null and the
        // page expects no placed sequence.
        auto list = sp && sp->as_int() ? tree->parent_tree->find(*sp->as_int()) : tree->parent_tree->end();
        const auto* arr = list != tree->parent_tree->end() ? list->second.as_array() : nullptr;
        // An MCID beyond the array has no element to hold it, so it is not expected to be placed.
        if (!arr || mcid >= arr->size()) continue;
        auto el = doc->resolve((*arr)[mcid]);
        const Object* pg = el && el->as_dict() ? el->as_dict()->get("Pg") : nullptr;
        // An absent /Pg, or one that is not a reference, names no other page, so the sequence
        // counts as this page's.
        if (!pg || !pg->as_ref() || pg->as_ref() == page->page_ref) expected.insert(mcid);
      }
      // Set equality catches both a sequence that was missed and one that was placed without
      // cause.
      EXPECT_EQ(placed, expected) << name << " page " << i;
      checked += placed.size();
    }
  }
  std::cout << files << " tagged files, " << checked << " sequences placed\n";
  // Without this a corpus with nothing to check would be reported as a pass.
  if (checked == 0) GTEST_SKIP() << "no tagged corpus files found in " << root;
}

// A small tagged file: a paragraph and a figure annotation under a Document.
TEST(StructCorpus, BuiltFileContentItems) {
  std::string content = "/P <</MCID 0>> BDC (a) Tj EMC /Span <</MCID 1>> BDC (b) Tj EMC";
  // The references number the objects from 1 in list order: 6 is Document, 7 Para, 8 the
  // annotation, 9 Span. Parent-tree key 0 is the page's array, so MCID 0 leads to 7 and MCID 1 to
  // 9; key 1 leads from the annotation's /StructParent to 7.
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
  // Order follows the structure, not the content stream: Document lists 9 before 7, so MCID 1
  // comes ahead of MCID 0.
  EXPECT_EQ(items[0].item, ContentItem::marked_content({0, 1}));
  EXPECT_EQ(items[0].structure_type, "Span");
  EXPECT_EQ(items[1].item, ContentItem::marked_content({0, 0}));
  EXPECT_EQ(items[1].mapped_type, "P");
  // Para has no /Lang of its own; the value comes from the Document element above it.
  EXPECT_EQ(items[1].lang, "de");
  EXPECT_EQ(items[2].item, ContentItem::whole_object({8, 0}));
  // The path runs from the outermost element to the holding one and leaves out the tree root.
  ASSERT_EQ(items[2].path.size(), 2u);
  EXPECT_EQ(items[2].path[0].standard_type.name(), "Document");
  EXPECT_EQ(items[2].path[1].standard_type.name(), "P");
}


// A Writer document with headings, a list and a table over two pages.
constexpr std::string_view kWriterDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="PB" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>
<text:h text:outline-level="1">Heading one</text:h>
<text:p>First paragraph with <text:span>a span</text:span> of text.</text:p>
<text:list><text:list-item><text:p>Item one</text:p></text:list-item>
<text:list-item><text:p>Item two</text:p></text:list-item></text:list>
<table:table><table:table-column table:number-columns-repeated="2"/>
<table:table-row><table:table-cell><text:p>A1</text:p></table:table-cell><table:table-cell><text:p>B1</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell><text:p>A2</text:p></table:table-cell><table:table-cell><text:p>B2</text:p></table:table-cell></table:table-row>
</table:table>
<text:h text:style-name="PB" text:outline-level="2">Second page</text:h>
<text:p>Closing paragraph.</text:p>
</office:text></office:body></office:document>
)";

// Object number -> /S of every dictionary with /S and /P, as qpdf reads the file.
std::map<uint32_t, std::string> qpdf_structure_types(const std::filesystem::path& pdf) {
  const std::filesystem::path out = pdf.string() + ".types";
  // The script sits in single quotes for the shell, so it uses double quotes only. A key such as
  // "obj:12 0 R" is cut to 12, and "/P" loses its slash to match the names the library returns.
  const std::string cmd = "qpdf --json=2 --json-key=qpdf '" + pdf.string() +
                          "' | python3 -c 'import json,sys\n"
                          "for k,v in json.load(sys.stdin)[\"qpdf\"][1].items():\n"
                          "  d=v.get(\"value\")\n"
                          "  if k.startswith(\"obj:\") and isinstance(d,dict) and \"/S\" in d and \"/P\" in d:\n"
                          "    print(k.split()[0][4:], d[\"/S\"][1:])' > '" +
                          out.string() + "'";
  std::map<uint32_t, std::string> types;
  // The shell reports the status of the last command in the pipe, python3, which also fails when
  // qpdf gives it no JSON. The caller sees failure as an empty map.
  if (std::system(cmd.c_str()) != 0) return types;
  std::ifstream in(out);
  uint32_t num;
  std::string s;
  while (in >> num >> s) types[num] = s;
  return types;
}

// LibreOffice's tagged export: every marked sequence of both pages is placed,
// and the item's type and every ancestor's type agree with qpdf's view of
// the same objects.
TEST(StructCorpus, LibreOfficeTaggedExport) {
  if (std::system("command -v soffice >/dev/null 2>&1 && command -v qpdf >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) or qpdf is not installed";
  // Process id, seed and a stack address make up the name, so test runs at the same time do not
  // share a directory.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("quorvel-lo-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "tagged.fodt") << kWriterDocument; }
  // The temporary stream has already flushed and closed tagged.fodt here. A profile inside the
  // directory keeps soffice apart from a LibreOffice the user may have running.
  const std::string convert = "cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" + dir.string() +
                              "/profile --headless --convert-to "
                              "'pdf:writer_pdf_Export:{\"UseTaggedPDF\":{\"type\":\"boolean\",\"value\":\"true\"}}' "
                              "tagged.fodt >/dev/null 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  auto bytes = read_file(dir / "tagged.pdf");
  ASSERT_TRUE(bytes);
  const auto types = qpdf_structure_types(dir / "tagged.pdf");
  ASSERT_FALSE(types.empty());

  auto doc = Document::load_with_password(std::move(*bytes), "");
  ASSERT_TRUE(doc);
  auto tree = structure_tree(*doc);
  ASSERT_TRUE(tree);
  // The second page comes from the PB style, whose break-before applies to the "Second page"
  // heading.
  ASSERT_EQ(doc->page_count(), 2u);
  std::set<std::string> seen;
  for (size_t i = 0; i < doc->page_count(); ++i) {
    auto page = doc->page(i);
    ASSERT_TRUE(page);
    auto items = content_items(*doc, *page);
    std::set<uint32_t> placed;
    for (const PlacedItem& it : items) {
      const MarkedContentId* id = it.item.marked();
      if (!id) continue;
      placed.insert(id->mcid);
      // The later path.back() needs at least one entry.
      ASSERT_FALSE(it.path.empty()) << "page " << i << " mcid " << id->mcid;
      for (const PathEntry& e : it.path) {
        auto t = types.find(e.reference.num);
        ASSERT_NE(t, types.end()) << e.reference.num;
        // qpdf supplies the raw type; role mapping is then applied to it before the names are
        // compared.
        EXPECT_EQ(e.standard_type.name(), StandardType::from_name(tree->mapped_type(t->second)).name());
      }
      EXPECT_EQ(it.structure_type, types.at(it.path.back().reference.num)) << "mcid " << id->mcid;
      seen.insert(*it.structure_type);
    }
    // Stricter than the corpus test: every MCID found in the content must be placed, with no
    // exception for /Pg.
    EXPECT_EQ(placed, content_mcids(*doc, *page)) << "page " << i;
    EXPECT_FALSE(placed.empty()) << "page " << i;
  }
  // Only the types of elements that hold a sequence directly are collected, so list and table
  // containers are not in the set.
  EXPECT_EQ(seen, (std::set<std::string>{"H1", "H2", "Standard"}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::core::structure
