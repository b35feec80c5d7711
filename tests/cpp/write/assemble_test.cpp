// Document assembly: object numbering, pages, links, outline, metadata,
// attachments, page labels, viewer settings and their refusals; files read
// back through our loader and the checker.
#include <gtest/gtest.h>

#include "core/document.h"
#include "write/file_checker.h"
#include "write/pdf.h"

namespace quorvel::write::pdf {
namespace {

using core::Object;
using core::ObjRef;

// Sets nothing but the size, so rotation and contents keep their defaults until a test changes
// them.
Page page(PageSize size = {}) {
  Page p;
  p.size = size;
  return p;
}

// Takes the document by value because assembling consumes it. Success comes back as "ok", so a
// single comparison covers both outcomes.
std::string error_of(Pdf pdf) {
  auto r = Pdf::assemble(std::move(pdf));
  return r ? "ok" : r.error().display();
}

// Keeps the raw bytes beside the reloaded document, because some facts, such as how a name is
// escaped, can be seen only in the bytes.
struct Built {
  core::ByteVec file;
  std::optional<core::Document> doc;
  // Looks up generation 0 and returns a copy. Callers store the copy in a local before they keep
  // pointers or references into it.
  Object get(uint32_t n) { return *doc->get(n, 0); }
  core::Dict root() { return *get(doc->trailer().get("Root")->as_ref()->num).as_dict(); }
};

// The full round trip: assemble, write, run the checker, load again. What the tests read from the
// result has therefore passed through the file and is not the state in memory.
Built build(Pdf pdf) {
  auto r = Pdf::assemble(std::move(pdf));
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  Built b;
  // finish is called on an rvalue and takes over the assembled objects; r->second is the
  // catalogue's reference, which it needs as the root.
  auto file = std::move(r->first).finish(r->second);
  EXPECT_TRUE(file.has_value());
  b.file = std::move(*file);
  // The checker answers with a text; an empty one means that it found nothing to report.
  EXPECT_EQ(test::check_written_file(b.file), "");
  auto doc = core::Document::load_with_password(core::Bytes(b.file), "");
  EXPECT_TRUE(doc.has_value());
  b.doc.emplace(std::move(*doc));
  return b;
}

// Position is fixed at 72, 720, so that calls differ only in the string and the font.
element::Text text(std::string s, font::Standard14 f = font::Standard14::Helvetica) {
  element::Text t;
  t.text = std::move(s);
  t.x = 72;
  t.y = 720;
  t.font = f;
  return t;
}

TEST(Assemble, OneEmptyPage) {
  Pdf pdf;
  pdf.pages.push_back(page());
  auto r = Pdf::assemble(std::move(pdf));
  ASSERT_TRUE(r);
  // Four objects: 1 page tree, 2 page, 3 content, 4 catalogue. Slot n - 1 holds object n, an
  // offset that the slot indexes in these tests rely on.
  EXPECT_EQ(r->second, (ObjRef{4, 0}));
  EXPECT_EQ(r->first.slots.size(), 4u);
  const core::Dict& p = *r->first.slots[1]->as_dict();
  // An empty page still gets a /Resources dictionary and a content stream, whereas /Annots and
  // /Rotate are left out when there is nothing to say.
  EXPECT_EQ(*p.get("Resources"), Object(core::Dict()));
  EXPECT_EQ(p.get("Annots"), nullptr);
  EXPECT_EQ(p.get("Rotate"), nullptr);
  EXPECT_TRUE(r->first.slots[2]->as_stream());
  const core::Dict& cat = *r->first.slots[3]->as_dict();
  // Two entries, one of them /Pages, so no optional entry has been written.
  EXPECT_EQ(cat.size(), 2u);
  EXPECT_EQ(*cat.get("Pages"), Object(ObjRef{1, 0}));
  // This has to come last: finish consumes the object list that p and cat refer to.
  EXPECT_EQ(test::check_written_file(*std::move(r->first).finish(r->second)), "");
}

// A font gets its object number when a page first uses it, just before that page's content stream.
// Later pages refer to the same object, so Helvetica is written once for three pages.
TEST(Assemble, FontsSharedAcrossPages) {
  Pdf pdf;
  for (int i = 0; i < 2; ++i) {
    Page p = page();
    p.contents.push_back(Content{text("page")});
    pdf.pages.push_back(std::move(p));
  }
  Page third = page();
  third.contents.push_back(Content{text("\xCE\xB1", font::Standard14::Symbol)});
  third.contents.push_back(Content{text("x")});
  pdf.pages.push_back(std::move(third));
  auto r = Pdf::assemble(std::move(pdf));
  ASSERT_TRUE(r);
  auto& slots = r->first.slots;
  // 1 tree, 2-4 pages, 5 Helvetica, 6 content, 7 content, 8 Symbol, 9 content, 10 catalogue.
  ASSERT_EQ(slots.size(), 10u);
  EXPECT_TRUE(slots[4]->as_dict()->get("BaseFont")->is_name("Helvetica"));
  EXPECT_TRUE(slots[4]->as_dict()->get("Encoding")->is_name("WinAnsiEncoding"));
  EXPECT_TRUE(slots[7]->as_dict()->get("BaseFont")->is_name("Symbol"));
  // Helvetica is given WinAnsiEncoding, but Symbol gets no /Encoding and so keeps the one built
  // into the font.
  EXPECT_EQ(slots[7]->as_dict()->get("Encoding"), nullptr);
  const core::Dict& fonts3 = *slots[3]->as_dict()->get("Resources")->as_dict()->get("Font")->as_dict();
  // Resource names are counted afresh on each page by first use. On page 3 Symbol comes first and
  // is F1, so Helvetica, object 5, is F2 there although it is F1 on page 1.
  EXPECT_EQ(*fonts3.get("F1"), Object(ObjRef{8, 0}));
  EXPECT_EQ(*fonts3.get("F2"), Object(ObjRef{5, 0}));
  const core::Dict& fonts1 = *slots[1]->as_dict()->get("Resources")->as_dict()->get("Font")->as_dict();
  EXPECT_EQ(*fonts1.get("F1"), Object(ObjRef{5, 0}));
}

TEST(Assemble, LinksAndUris) {
  // Two pages make 0 and 1 the valid targets and 2 the first one out of range.
  auto link_pdf = [](LinkTarget t) {
    Pdf pdf;
    Page p = page();
    p.contents.push_back(Content{LinkAnnotation{{10, 20, 5, 40}, std::move(t)}});
    pdf.pages.push_back(std::move(p));
    pdf.pages.push_back(page());
    return pdf;
  };
  // The explicit uint64_t picks the page alternative of the target; a string, as further down,
  // picks the URI.
  EXPECT_EQ(error_of(link_pdf(LinkTarget{uint64_t{2}})),
            "link target page 2 is out of range: the document has 2 pages");
  Built b = build(link_pdf(LinkTarget{uint64_t{1}}));
  core::Dict p = *b.get(2).as_dict();
  core::Dict annot = *b.get(p.get("Annots")->as_array()->at(0).as_ref()->num).as_dict();
  // The rectangle is written as given. Its second x, 5, is smaller than the first, 10, and the
  // corners are not put in order.
  EXPECT_EQ(*annot.get("Rect"), Object(core::Array{Object(10), Object(20), Object(5), Object(40)}));
  EXPECT_EQ(*annot.get("Border"), Object(core::Array{Object(0), Object(0), Object(0)}));
  const core::Dict& action = *annot.get("A")->as_dict();
  EXPECT_TRUE(action.get("S")->is_name("GoTo"));
  // Page index 1 is object 3, after the tree and the first page. The three nulls of /XYZ leave the
  // viewer's position and zoom as they are.
  EXPECT_EQ(*action.get("D"), Object(core::Array{Object(ObjRef{3, 0}), Object::name("XYZ"), Object(), Object(),
                                                 Object()}));
  // A URI is ASCII: IRI bytes at or above 0x80 are percent-encoded, ASCII kept.
  const std::pair<std::string, std::string> uris[] = {
      {"https://example.org/gr\xC3\xB6\xC3\x9F" "e?q=\xC3\xA4", "https://example.org/gr%C3%B6%C3%9Fe?q=%C3%A4"},
      {"https://example.org/a%20b", "https://example.org/a%20b"},
      {"", ""},
  };
  // The percent sign is ASCII and stays, so a%20b does not turn into a%2520b. An empty URI is
  // accepted and written as an empty string.
  for (const auto& [uri, want] : uris) {
    Built u = build(link_pdf(LinkTarget{uri}));
    core::Dict up = *u.get(2).as_dict();
    core::Dict ua = *u.get(up.get("Annots")->as_array()->at(0).as_ref()->num).as_dict();
    const core::Dict& act = *ua.get("A")->as_dict();
    EXPECT_TRUE(act.get("S")->is_name("URI"));
    EXPECT_EQ(*act.get("URI"), Object::string(want));
  }
}

TEST(Assemble, Outline) {
  Pdf pdf;
  pdf.pages.push_back(page());
  pdf.outline = Outline{};
  pdf.outline->bookmarks.emplace_back("A", 0);
  pdf.outline->bookmarks[0].children.emplace_back("A1", 0);
  pdf.outline->bookmarks[0].children.emplace_back("A2", 0);
  pdf.outline->bookmarks.emplace_back("B", 0);
  auto r = Pdf::assemble(std::move(pdf));
  ASSERT_TRUE(r);
  auto& s = r->first.slots;
  // 1 tree, 2 page, 3 content, 4 root, 5 A, 6 A1, 7 A2, 8 B, 9 catalogue.
  ASSERT_EQ(s.size(), 9u);
  const core::Dict& root = *s[3]->as_dict();
  // /Count covers all descendants, not just the top level: A, A1, A2 and B make 4 here, and A
  // itself has 2.
  EXPECT_EQ(*root.get("Count"), Object(4));
  EXPECT_EQ(*root.get("First"), Object(ObjRef{5, 0}));
  // Numbers are given depth first, so A's children take 6 and 7 before B gets 8. /Next of A has to
  // step over them.
  EXPECT_EQ(*root.get("Last"), Object(ObjRef{8, 0}));
  const core::Dict& a = *s[4]->as_dict();
  EXPECT_EQ(*a.get("Count"), Object(2));
  EXPECT_EQ(*a.get("Next"), Object(ObjRef{8, 0}));
  EXPECT_EQ(*a.get("Title"), Object::string("A"));
  const core::Dict& a1 = *s[5]->as_dict();
  EXPECT_EQ(*a1.get("Next"), Object(ObjRef{7, 0}));
  EXPECT_EQ(a1.get("Prev"), nullptr);
  EXPECT_EQ(*a1.get("Parent"), Object(ObjRef{5, 0}));
  // A bookmark without children has no /Count at all, not a zero.
  EXPECT_EQ(a1.get("Count"), nullptr);
  const core::Dict& b = *s[7]->as_dict();
  EXPECT_EQ(*b.get("Prev"), Object(ObjRef{5, 0}));
  EXPECT_EQ(*b.get("Parent"), Object(ObjRef{4, 0}));
  EXPECT_EQ(*s[8]->as_dict()->get("Outlines"), Object(ObjRef{4, 0}));

  // An outline that is present but has no bookmarks is treated like none: the catalogue gets no
  // /Outlines.
  Pdf empty;
  empty.pages.push_back(page());
  empty.outline = Outline{};
  auto e = Pdf::assemble(std::move(empty));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->first.slots.back()->as_dict()->get("Outlines"), nullptr);

  Pdf bad;
  bad.pages.push_back(page());
  bad.outline = Outline{};
  bad.outline->bookmarks.emplace_back("A", 0);
  // The wrong target sits one level down, so the range check has to reach nested bookmarks too.
  bad.outline->bookmarks[0].children.emplace_back("deep", 1);
  EXPECT_EQ(error_of(std::move(bad)), "bookmark target page 1 is out of range: the document has 1 pages");
}

// One chain in which each bookmark is the only child of the one before. Code that called itself
// once per level would need a hundred thousand stack frames.
TEST(Assemble, HundredThousandNestedBookmarks) {
  Pdf pdf;
  pdf.pages.push_back(page());
  pdf.outline = Outline{};
  Bookmark top("0", 0);
  Bookmark* at = &top;
  for (int i = 1; i < 100000; ++i) {
    at->children.emplace_back(std::to_string(i), 0);
    // The pointer stays valid because each children vector receives just one element and so never
    // reallocates after its address is taken.
    at = &at->children.back();
  }
  pdf.outline->bookmarks.push_back(std::move(top));
  auto r = Pdf::assemble(std::move(pdf));
  ASSERT_TRUE(r);
  // Slot 3 is the outline root, which counts the whole chain; slot 4 is the top bookmark, which
  // does not count itself and has 99999.
  EXPECT_EQ(*r->first.slots[3]->as_dict()->get("Count"), Object(100000));
  EXPECT_EQ(*r->first.slots[4]->as_dict()->get("Count"), Object(99999));
  auto file = std::move(r->first).finish(r->second);
  ASSERT_TRUE(file);
}

TEST(Assemble, MetadataAndInfo) {
  Pdf pdf;
  pdf.pages.push_back(page());
  pdf.metadata = Metadata{};
  auto r = Pdf::assemble(std::move(pdf));
  ASSERT_TRUE(r);
  // Metadata with no field set still gives an XMP stream but no info dictionary.
  EXPECT_FALSE(r->first.info);
  const core::Dict& cat = *r->first.slots.back()->as_dict();
  ASSERT_TRUE(cat.get("Metadata"));
  const core::Stream& xmp = *r->first.slots[cat.get("Metadata")->as_ref()->num - 1]->as_stream();
  // The XMP stream is left uncompressed, so it can be read without decoding.
  EXPECT_EQ(xmp.dict.get("Filter"), nullptr);
  EXPECT_TRUE(xmp.dict.get("Subtype")->is_name("XML"));

  Pdf full;
  full.pages.push_back(page());
  full.metadata = Metadata{};
  full.metadata->title = "T\xC3\xA9";
  full.metadata->producer = "P";
  full.metadata->created = core::Date{2024, 1, 2, 3, 4, 5, 0};
  Built b = build(std::move(full));
  core::Dict info = *b.get(b.doc->trailer().get("Info")->as_ref()->num).as_dict();
  // Text beyond ASCII becomes UTF-16BE after the mark FE FF, so é is the pair 00 E9. The plain "P"
  // below stays a single byte.
  EXPECT_EQ(*info.get("Title"), Object(core::ByteVec{0xFE, 0xFF, 0, 'T', 0, 0xE9}));
  EXPECT_EQ(*info.get("Producer"), Object::string("P"));
  // Each part is padded to two digits, and the zero at the end of the date is written as Z.
  EXPECT_EQ(*info.get("CreationDate"), Object::string("D:20240102030405Z"));
  EXPECT_EQ(info.get("Author"), nullptr);
}

TEST(Assemble, Attachments) {
  auto att = [](std::string name, std::optional<std::string> mime = std::nullopt) {
    Attachment a;
    a.name = std::move(name);
    a.data = core::Bytes(core::ByteVec{'d', 'a', 't', 'a'});
    a.mime = std::move(mime);
    return a;
  };
  Pdf pdf;
  pdf.pages.push_back(page());
  pdf.attachments.push_back(att("b.txt", "text/plain"));
  pdf.attachments.push_back(att("\xC3\xA4.txt"));
  pdf.attachments.push_back(att("a.txt"));
  Built b = build(std::move(pdf));
  core::Dict root = b.root();
  const core::Array& names = *root.get("Names")->as_dict()->get("EmbeddedFiles")->as_dict()->get("Names")->as_array();
  // The array alternates name and file specification, so three attachments take six places and
  // names are at the even indexes.
  ASSERT_EQ(names.size(), 6u);
  // Added as b, ä, a and written sorted, as a PDF name tree requires. The encoded ä name begins
  // with FE and so comes after the ASCII names.
  EXPECT_EQ(names[0], Object::string("a.txt"));
  EXPECT_EQ(names[2], Object::string("b.txt"));
  EXPECT_EQ(*names[4].as_string(), (core::ByteVec{0xFE, 0xFF, 0, 0xE4, 0, '.', 0, 't', 0, 'x', 0, 't'}));
  core::Dict spec = *b.get(names[1].as_ref()->num).as_dict();
  core::Object ef = b.get(spec.get("EF")->as_dict()->get("F")->as_ref()->num);
  // a.txt was added without a MIME type, which gives this default.
  EXPECT_TRUE(ef.as_stream()->dict.get("Subtype")->is_name("application/octet-stream"));
  EXPECT_EQ(*ef.as_stream()->dict.get("Params")->as_dict()->get("Size"), Object(4));
  // Searched in the raw bytes because the loader turns #2F back into a slash, as the line on
  // /Subtype shows.
  EXPECT_NE(std::string(b.file.begin(), b.file.end()).find("/application#2Foctet-stream"), std::string::npos);

  Pdf dup;
  dup.pages.push_back(page());
  dup.attachments.push_back(att("x"));
  dup.attachments.push_back(att("x"));
  EXPECT_EQ(error_of(std::move(dup)), "duplicate attachment name: \"x\"");

  // A MIME text holding NUL assembles; writing the file refuses the name.
  Pdf nul;
  nul.pages.push_back(page());
  // The length is passed because the constructor would otherwise stop at the NUL and keep only
  // "a".
  nul.attachments.push_back(att("n", std::string("a\0b", 3)));
  auto r = Pdf::assemble(std::move(nul));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::move(r->first).finish(r->second).error().display(),
            "name \"a\\0b\" contains NUL, which has no legal escape in a name");
}

TEST(Assemble, PageLabels) {
  auto labels = [](std::vector<core::PageLabel> l) {
    Pdf pdf;
    pdf.pages.push_back(page());
    pdf.page_labels = std::move(l);
    return pdf;
  };
  core::PageLabel at0{0, std::nullopt, std::nullopt, 1};
  // Lower-case roman numerals from 3 with the prefix p-. The document has a single page, yet a
  // label at page 5 is accepted: label positions are not checked against the page count.
  core::PageLabel at5{5, core::LabelStyle::RomanLower, std::string("p-"), 3};
  EXPECT_EQ(error_of(labels({core::PageLabel{1, std::nullopt, std::nullopt, 1}})), "page labels must start at page 0");
  EXPECT_EQ(error_of(labels({at0, core::PageLabel{7, std::nullopt, std::nullopt, 0}})),
            "page label at page 7 has start_at 0: numbering starts at 1");
  EXPECT_EQ(error_of(labels({at0, at5, at5})), "duplicate page label at page 5");
  // Passed in the wrong order on purpose: the number tree must come out sorted by page, so the
  // entry for page 0 is expected first.
  Built b = build(labels({at5, at0}));
  core::Dict root = b.root();
  core::Dict nums_d = *root.get("PageLabels")->as_dict();
  const core::Array& nums = *nums_d.get("Nums")->as_array();
  ASSERT_EQ(nums.size(), 4u);
  EXPECT_EQ(nums[0], Object(0));
  // No style, no prefix and a start of 1 leave nothing to write, so the dictionary is empty.
  EXPECT_EQ(nums[1], Object(core::Dict()));
  EXPECT_EQ(nums[2], Object(5));
  const core::Dict& d5 = *nums[3].as_dict();
  EXPECT_TRUE(d5.get("S")->is_name("r"));
  EXPECT_EQ(*d5.get("P"), Object::string("p-"));
  EXPECT_EQ(*d5.get("St"), Object(3));
}

TEST(Assemble, ViewerRotationAndErrors) {
  Pdf pdf;
  pdf.pages.push_back(page());
  pdf.viewer = Viewer{};
  // Page 0 is a real target and must not be taken for an unset value.
  pdf.viewer->open_to = 0;
  Built b = build(std::move(pdf));
  core::Dict cat = b.root();
  EXPECT_TRUE(cat.get("OpenAction"));
  EXPECT_EQ(cat.get("PageLayout"), nullptr);
  EXPECT_EQ(cat.get("PageMode"), nullptr);

  Pdf lm;
  lm.pages.push_back(page());
  // The first two fields are indexes for layout and mode: 3 gives TwoColumnRight and 1 gives
  // UseOutlines.
  lm.viewer = Viewer{3, 1, std::nullopt};
  Built c = build(std::move(lm));
  EXPECT_TRUE(c.root().get("PageLayout")->is_name("TwoColumnRight"));
  EXPECT_TRUE(c.root().get("PageMode")->is_name("UseOutlines"));
  EXPECT_EQ(c.root().get("OpenAction"), nullptr);

  Pdf none;
  none.pages.push_back(page());
  none.viewer = Viewer{};
  // A viewer with nothing set adds nothing: the catalogue has the same two entries as for a bare
  // document.
  EXPECT_EQ(build(std::move(none)).root().size(), 2u);

  Pdf far;
  far.pages.push_back(page());
  far.viewer = Viewer{kAbsent, kAbsent, 1};
  EXPECT_EQ(error_of(std::move(far)), "open_to target page 1 is out of range: the document has 1 pages");
  EXPECT_EQ(error_of(Pdf{}), "a document needs at least one page");

  Pdf rot;
  rot.pages.push_back(page());
  rot.pages[0].rotation = 270;
  Page neg = page();
  neg.rotation = -90;
  rot.pages.push_back(std::move(neg));
  Built r = build(std::move(rot));
  EXPECT_EQ(*r.get(2).as_dict()->get("Rotate"), Object(270));
  // A negative angle is kept as -90 and not turned into 270; the rule is only that it is a
  // multiple of 90.
  EXPECT_EQ(*r.get(3).as_dict()->get("Rotate"), Object(-90));
  Pdf bad;
  bad.pages.push_back(page());
  bad.pages[0].rotation = 45;
  // The page has two faults, since Helvetica cannot encode α. The message is about the rotation,
  // which fixes the order of the checks: rotation before content.
  bad.pages[0].contents.push_back(Content{text("\xCE\xB1")});
  EXPECT_EQ(error_of(std::move(bad)), "page rotation 45 is not a multiple of 90");
}

}  // namespace
}  // namespace quorvel::write::pdf
