#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/document.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;

namespace {

Document open(const std::vector<std::string>& bodies, const std::string& trailer = "/Root 1 0 R") {
  auto d = Document::load_with_password(bytes_of(build_pdf(bodies, trailer)), "");
  if (!d) throw std::runtime_error(d.error().display());
  return std::move(*d);
}

// Catalogue 1, root node 2, then the given pages as objects 3, 4, ...
Document with_pages(const std::string& root_extra, const std::vector<std::string>& pages) {
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(i + 3) + " 0 R ";
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [" + kids + "] " + root_extra + " >>"};
  for (const auto& p : pages) bodies.push_back("<< /Type /Page /Parent 2 0 R " + p + " >>");
  return open(bodies);
}

TEST(PageTree, NoRootOrNoPages) {
  Document a = open({"<< /Type /Catalog >>"}, "");
  EXPECT_EQ(a.page_count(), 0u);
  auto p = a.page(0);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "page index 0 out of bounds (0 pages)");
  Document b = open({"<< /Type /Catalog >>"});
  EXPECT_EQ(b.pages().size(), 0u);
}

TEST(PageTree, CountIsTheFlattenedTreesFromTheFirstCall) {
  Document d = with_pages("/Count 10", {"", ""});
  EXPECT_EQ(d.page_count(), 2u);
  EXPECT_TRUE(d.page(1));
  auto p = d.page(2);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "page index 2 out of bounds (2 pages)");
  EXPECT_EQ(d.page_count(), 2u);
  for (const char* count : {"/Count 100000", "/Count -1", "/Count (x)"}) {
    Document e = with_pages(count, {""});
    EXPECT_EQ(e.page_count(), 1u) << count;
  }
}

TEST(PageTree, DuplicatesLoopsAndDepth) {
  Document dup = open({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 3 0 R 2 0 R 4 0 R] >>",
                       "<< /Type /Page >>", "<< /Type /Pages /Kids [2 0 R] >>"});
  EXPECT_EQ(dup.pages().size(), 1u);

  std::vector<std::string> deep = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int i = 0; i < 300; ++i)
    deep.push_back("<< /Type /Pages /Kids [" + std::to_string(i + 3) + " 0 R << /Type /Page /Depth " +
                   std::to_string(i + 1) + " >>] >>");
  deep.push_back("<< /Type /Page >>");
  Document d = open(deep);
  // The direct page at depth k sits beside node k; depths 1 to 256 remain,
  // deepest first.
  ASSERT_EQ(d.pages().size(), 256u);
  EXPECT_EQ(*d.pages().front().dict.get("Depth"), Object(256));
  EXPECT_EQ(*d.pages().back().dict.get("Depth"), Object(1));
  EXPECT_FALSE(d.pages()[0].page_ref);

  Document odd = open({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] >>",
                       "<< /Type /Pages >>", "<< /Type /Pages /Kids 7 >>"});
  ASSERT_EQ(odd.pages().size(), 2u);
  EXPECT_EQ(odd.pages()[0].page_ref, (ObjRef{3, 0}));
}

TEST(PageTree, Boxes) {
  struct Case {
    const char* attrs;
    Rect media, crop, trim;
  } cases[] = {
      {"", {0, 0, 612, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/MediaBox [612 792 0 0]", {0, 0, 612, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/MediaBox [0 0 0 792]", {0, 0, 612, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/MediaBox [0 0 10 20 30]", {0, 0, 612, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/MediaBox [0 0 (a) 20]", {0, 0, 612, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/CropBox [-10 -10 700 900]", {0, 0, 612, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/CropBox [700 800 900 1000]", {0, 0, 612, 792}, {0, 0, 612, 792}, {0, 0, 612, 792}},
      {"/CropBox [10 10 600 780]", {0, 0, 612, 792}, {10, 10, 600, 780}, {10, 10, 600, 780}},
      {"/CropBox [10 10 600 780] /TrimBox [0 0 100 100]", {0, 0, 612, 792}, {10, 10, 600, 780}, {0, 0, 100, 100}},
  };
  for (const auto& c : cases) {
    Document d = with_pages("", {c.attrs});
    auto p = d.page(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->media_box, c.media) << c.attrs;
    EXPECT_EQ(p->crop_box, c.crop) << c.attrs;
    EXPECT_EQ(p->trim_box, c.trim) << c.attrs;
  }
  // Media box, crop box, rotation and resources inherit; the bleed box does not.
  Document inh = with_pages("/MediaBox [0 0 300 300] /BleedBox [1 1 5 5] /Rotate 90 /Resources << /X 1 >>",
                            {"", "/Rotate 180 /Resources << /Y 2 >>"});
  auto a = inh.page(0), b = inh.page(1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->media_box, (Rect{0, 0, 300, 300}));
  EXPECT_EQ(a->bleed_box, (Rect{0, 0, 300, 300}));
  EXPECT_EQ(a->rotation, 90);
  EXPECT_EQ(b->rotation, 180);
  EXPECT_TRUE(a->resources.contains("X"));
  EXPECT_TRUE(b->resources.contains("Y"));
  EXPECT_EQ(b->index, 1u);
}

TEST(PageTree, OwnResourcesReplaceInheritedOnes) {
  // The root passes down << /X 1 >>; object 5 is << /Z 3 >>, object 6 an
  // integer. Each case: the page's own entry and the key its record holds.
  struct Case {
    const char* attrs;
    const char* key;
  };
  const Case cases[] = {
      {"", "X"},
      {"/Resources << /Y 2 >>", "Y"},
      {"/Resources 5 0 R", "Z"},
      {"/Resources 6 0 R", "X"},
      {"/Resources null", "X"},
      {"/Resources 9 0 R", "X"},
  };
  for (const Case& c : cases) {
    for (bool read_once : {false, true}) {
      SCOPED_TRACE(std::string(c.attrs) + (read_once ? ", read once" : ""));
      Document d = open({"<< /Type /Catalog /Pages 2 0 R >>",
                         "<< /Type /Pages /Kids [3 0 R 4 0 R] /Resources << /X 1 >> >>",
                         std::string("<< /Type /Page /Parent 2 0 R ") + c.attrs + " >>",
                         // A leaf without /Type or /Kids is a page too.
                         std::string("<< /Parent 2 0 R ") + c.attrs + " >>", "<< /Z 3 >>", "6"});
      const PageList& list = read_once ? d.pages_read_once() : d.pages();
      ASSERT_EQ(list.size(), 2u);
      for (const PageRec& rec : list) {
        EXPECT_EQ(rec.resources.size(), 1u);
        EXPECT_TRUE(rec.resources.contains(c.key));
      }
    }
  }
}

TEST(PageTree, Rotation) {
  struct Case {
    const char* value;
    int32_t want;
  } cases[] = {{"90", 90}, {"-90", 270}, {"450", 90}, {"45", 0}, {"-360", 0}, {"90.9", 90}, {"10000000000", 0},
               {"(x)", 0}};
  for (const auto& c : cases) {
    Document d = with_pages("", {std::string("/Rotate ") + c.value});
    EXPECT_EQ(d.page(0)->rotation, c.want) << c.value;
  }
}

}  // namespace

namespace {

// Objects in the order given, each under its own number, with a classic
// table over them.
Document in_file_order(const std::vector<std::pair<uint32_t, std::string>>& objects, const std::string& trailer) {
  std::string out = "%PDF-1.7\n";
  std::map<uint32_t, size_t> offsets;
  for (const auto& [num, body] : objects) {
    offsets[num] = out.size();
    out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  }
  const uint32_t size = offsets.rbegin()->first + 1;
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n";
  char line[32];
  for (uint32_t n = 0; n < size; ++n) {
    auto it = offsets.find(n);
    std::snprintf(line, sizeof line, it == offsets.end() ? "0000000000 65535 f \n" : "%010zu 00000 n \n",
                  it == offsets.end() ? size_t{0} : it->second);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(size) + " " + trailer + " >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  auto d = Document::load_with_password(bytes_of(out), "");
  if (!d) throw std::runtime_error(d.error().display());
  return std::move(*d);
}

// A tree that yields no page gives way to the /Type /Page objects of the
// file, in file order, each with what its /Parent chain passes down.
TEST(PageTree, EmptyTreeTakesThePageObjectsOfTheFile) {
  const std::vector<std::pair<uint32_t, std::string>> pages = {
      {7, "<< /Type /Page /Parent 6 0 R /Contents 8 0 R >>"},
      {6, "<< /Type /Pages /Parent 5 0 R /Rotate 90 /Resources << /ProcSet [/PDF] >> >>"},
      {5, "<< /Type /Pages /Parent 6 0 R /MediaBox [0 0 200 300] /Rotate 180 >>"},
      {3, "<< /Type /Page /MediaBox [0 0 50 60] /Parent 3 0 R >>"},
      {4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
  };
  struct Case {
    const char* what;
    std::string catalog;
  } cases[] = {
      {"/Pages names a missing object", "<< /Type /Catalog /Pages 9 0 R >>"},
      {"no /Pages", "<< /Type /Catalog >>"},
      {"a root with empty /Kids", "<< /Type /Catalog /Pages << /Type /Pages /Kids [] /Count 0 >> >>"},
      {"a root whose kids are all missing", "<< /Type /Catalog /Pages << /Type /Pages /Kids [9 0 R] >> >>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto objects = pages;
    objects.insert(objects.begin(), {1, c.catalog});
    Document d = in_file_order(objects, "/Root 1 0 R");
    const PageList& list = d.pages();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].page_ref, (ObjRef{7, 0}));
    EXPECT_EQ(list[0].media_box, (Rect{0, 0, 200, 300}));  // from 5, through the loop 6 -> 5 -> 6
    EXPECT_EQ(list[0].rotation, 90);                      // the nearest ancestor's
    EXPECT_TRUE(list[0].resources.get("ProcSet"));
    EXPECT_EQ(list[1].page_ref, (ObjRef{3, 0}));
    EXPECT_EQ(list[1].media_box, (Rect{0, 0, 50, 60}));
    EXPECT_EQ(list[1].rotation, 0);
    EXPECT_EQ(d.page_count(), 2u);
  }
  // A tree that yields a page is all there is; a file without page objects
  // has no pages.
  auto objects = pages;
  objects.insert(objects.begin(), {1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [3 0 R] >> >>"});
  EXPECT_EQ(in_file_order(objects, "/Root 1 0 R").pages().size(), 1u);
  EXPECT_EQ(in_file_order({{1, "<< /Type /Catalog /Pages 9 0 R >>"}, {2, "<< /Type /Pages >>"}}, "/Root 1 0 R")
                .pages()
                .size(),
            0u);
}

// Only a list the scan gave is marked recovered, and a document rebuilt from
// a seed knows it too: writers rebuild the tree of such a list alone.
TEST(PageTree, OnlyScannedPagesAreMarkedRecovered) {
  const std::string page = "<< /Type /Page /MediaBox [0 0 50 60] >>";
  Document scanned = in_file_order({{1, "<< /Type /Catalog /Pages null >>"}, {2, page}}, "/Root 1 0 R");
  EXPECT_TRUE(scanned.pages_recovered());
  EXPECT_TRUE(Document::from_seed(scanned.seed()).pages_recovered());
  Document sound = in_file_order({{1, "<< /Type /Catalog /Pages << /Type /Pages /Kids [2 0 R] >> >>"}, {2, page}},
                                 "/Root 1 0 R");
  EXPECT_FALSE(sound.pages_recovered());
  EXPECT_FALSE(Document::from_seed(sound.seed()).pages_recovered());
  EXPECT_FALSE(in_file_order({{1, "<< /Type /Catalog /Pages null >>"}}, "/Root 1 0 R").pages_recovered());
}

}  // namespace

namespace {

// Page records as one reading of the tree leaves them: where each page
// object came from, its own dictionary and what it inherited.
std::string records(const PageList& list) {
  std::string out;
  for (const PageRec& p : list) {
    out += p.page_ref ? std::to_string(p.page_ref->num) : std::string("direct");
    const Object* tag = p.dict.get("Tag");
    out += tag && tag->as_int() ? " tag " + std::to_string(*tag->as_int()) : std::string();
    out += " res " + std::to_string(p.resources.size()) + " rot " + std::to_string(p.rotation);
    char box[96];
    std::snprintf(box, sizeof box, " [%g %g %g %g]", p.media_box.x0, p.media_box.y0, p.media_box.x1, p.media_box.y1);
    out += box;
    out += '\n';
  }
  return out;
}

// Object 1 the catalogue, 2 the root whose /Count claims a large tree (the
// walk on several threads is chosen by it), then the given bodies.
std::string tree_file(const std::string& root_kids, const std::vector<std::string>& nodes) {
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Count 500 /Kids [" + root_kids + "] >>"};
  bodies.insert(bodies.end(), nodes.begin(), nodes.end());
  return build_pdf(bodies);
}

// Four levels: the root's 4 kids (objects 3-6) have 5 kids each (7-26),
// each of those 4 pages (27-106); attributes inherited at every level.
std::string balanced_tree() {
  std::vector<std::string> nodes;
  for (int a = 0; a < 4; ++a) {
    std::string kids;
    for (int b = 0; b < 5; ++b) kids += std::to_string(7 + a * 5 + b) + " 0 R ";
    nodes.push_back("<< /Type /Pages /Kids [" + kids + "] /Rotate " + std::to_string(90 * a) + " >>");
  }
  for (int b = 0; b < 20; ++b) {
    std::string kids;
    for (int c = 0; c < 4; ++c) kids += std::to_string(27 + b * 4 + c) + " 0 R ";
    nodes.push_back("<< /Type /Pages /Kids [" + kids + "] /MediaBox [0 0 " + std::to_string(100 + b) +
                    " 200] /Resources << /F" + std::to_string(b) + " 1 >> >>");
  }
  for (int p = 0; p < 80; ++p) {
    nodes.push_back("<< /Type /Page /Tag " + std::to_string(p) + (p % 7 == 0 ? " /Rotate 180" : "") + " >>");
  }
  return tree_file("3 0 R 4 0 R 5 0 R 6 0 R", nodes);
}

// The root's 16 kids (objects 3-18), each with a page of its own (19-34);
// with `shared`, kids 3 and 10 also hold node 35 and its page 36.
std::string wide_tree(bool shared) {
  std::vector<std::string> nodes;
  std::string root_kids;
  for (int i = 0; i < 16; ++i) {
    root_kids += std::to_string(3 + i) + " 0 R ";
    const bool holds = shared && (i == 0 || i == 7);
    nodes.push_back("<< /Type /Pages /Kids [" + std::to_string(19 + i) + " 0 R" + (holds ? " 35 0 R" : "") +
                    "] /Rotate " + std::to_string(90 * (i % 4)) + " >>");
  }
  for (int i = 0; i < 16; ++i) nodes.push_back("<< /Type /Page /Tag " + std::to_string(i) + " >>");
  nodes.push_back("<< /Type /Pages /Kids [36 0 R] >>");
  nodes.push_back("<< /Type /Page /Tag 99 >>");
  return tree_file(root_kids, nodes);
}

}  // namespace

// A tree that declares many pages is read on several threads at once: the
// list is the one a single thread reads, also when the tree repeats nodes
// (the first visit in page order counts, wherever the repeat lies) or
// loops back to an ancestor.
TEST(PageTree, AllThreadsReadTheListOneThreadReads) {
  std::string balanced = balanced_tree();
  struct Case {
    const char* name;
    std::string file;
  };
  const std::vector<std::string> leaf_pages = {
      "<< /Type /Page /Tag 1 >>", "<< /Type /Page /Tag 2 >>", "<< /Type /Page /Tag 3 >>", "<< /Type /Page /Tag 4 >>"};
  auto with = [&](std::vector<std::string> nodes) {
    nodes.insert(nodes.end(), leaf_pages.begin(), leaf_pages.end());
    return nodes;
  };
  const std::vector<Case> cases = {
      {"balanced", balanced},
      // Objects 3-5 nodes, 6-9 pages.
      {"flat", tree_file("6 0 R 7 0 R 8 0 R 9 0 R << /Type /Page /Tag 9 >>",
                         with({"<< /Type /Pages >>", "<< /Type /Pages >>", "<< /Type /Pages >>"}))},
      // Node 5 is a kid of the root and of the root's first kid: read
      // under node 3 first, with node 3's box; pages 8 and 9 lie deep down
      // chains of nodes.
      {"repeat across levels",
       tree_file("3 0 R 5 0 R 4 0 R",
                 {"<< /Type /Pages /Kids [5 0 R 6 0 R] /MediaBox [0 0 50 50] >>", "<< /Type /Pages /Kids [11 0 R] >>",
                  "<< /Type /Pages /Kids [10 0 R] >>", "<< /Type /Page /Tag 6 >>", "<< /Type /Page /Tag 7 >>",
                  "<< /Type /Page /Tag 8 >>", "<< /Type /Page /Tag 9 >>", "<< /Type /Pages /Kids [12 0 R] >>",
                  "<< /Type /Pages /Kids [15 0 R] >>", "<< /Type /Pages /Kids [13 0 R] >>",
                  "<< /Type /Pages /Kids [14 0 R] >>", "<< /Type /Pages /Kids [8 0 R] >>",
                  "<< /Type /Pages /Kids [16 0 R] >>", "<< /Type /Pages /Kids [17 0 R] >>",
                  "<< /Type /Pages /Kids [9 0 R] >>"})},
      // Node 35 under two of the root's sixteen kids, which are walked
      // apart: the first one keeps its page.
      {"repeat across subtrees", wide_tree(true)},
      {"wide", wide_tree(false)},
      // Node 5 loops back to the root and to node 3.
      {"loops",
       tree_file("3 0 R 4 0 R", with({"<< /Type /Pages /Kids [6 0 R 5 0 R] >>", "<< /Type /Pages /Kids [7 0 R 8 0 R] >>",
                                      "<< /Type /Pages /Kids [2 0 R 3 0 R 9 0 R] >>"}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto one = Document::load_with_password(bytes_of(c.file), "");
    auto all = Document::load_with_password(bytes_of(c.file), "");
    ASSERT_TRUE(one && all);
    const std::string expected = records(one->pages(1));
    EXPECT_EQ(records(all->pages()), expected);
    EXPECT_FALSE(expected.empty());
  }
  auto doc = Document::load_with_password(bytes_of(balanced), "");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pages().size(), 80u);
  EXPECT_EQ(*doc->pages()[79].dict.get("Tag"), Object(79));
  EXPECT_EQ(doc->pages()[79].rotation, 270);
  EXPECT_EQ(doc->pages()[77].rotation, 180);
  EXPECT_EQ(doc->pages()[79].media_box.x1, 119.0f);
}
