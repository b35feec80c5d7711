// Incremental updates: the appended section's exact layout in both
// cross-reference forms, offsets at their limits, /ID, the separator, the
// metadata merge with its XMP refresh, pages turned in place, copying from
// another document, and the bases that cannot be updated.
#include <gtest/gtest.h>

#include "write/edit_fixture.h"
#include "write/file_checker.h"
#include "write/update.h"
#include "write/xmp.h"

namespace quorvel::write::update {
namespace {

using core::Array;
using core::ByteVec;
using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;
using test::load;
using test::text;

// A base whose newest section is a cross-reference stream: catalog 1, an
// empty page tree 2, integers 3..`count`; its stream is object count + 1.
ByteVec stream_base(uint32_t count) {
  Writer w;
  w.options = WriteOptions{true, false, false, 1, 7};
  Dict cat;
  cat.insert(Name("Type"), Object::name("Catalog"));
  cat.insert(Name("Pages"), Object(ObjRef{2, 0}));
  // The catalog goes in first and the page tree second: /Pages 2 0 R and the root 1 0 given to
  // finish both rely on that order.
  w.put(Object(std::move(cat)));
  Dict pages;
  pages.insert(Name("Type"), Object::name("Pages"));
  pages.insert(Name("Kids"), Object(Array{}));
  pages.insert(Name("Count"), Object(0));
  w.put(Object(std::move(pages)));
  // The value equals the object number, so a test can tell an untouched object (10 reads 10) from
  // one staged by stage_ints (9 reads 900).
  for (uint32_t i = 3; i <= count; ++i) w.put(Object(static_cast<int64_t>(i)));
  return *std::move(w).finish(ObjRef{1, 0});
}

void stage_ints(Update& u, std::initializer_list<uint32_t> nums) {
  for (uint32_t n : nums) u.overlay.stage(ObjRef{n, 0}, Object(static_cast<int64_t>(n * 100)));
}

// Every row of the newest section names an object header of its own number.
void expect_rows_point_at_headers(const ByteVec& file) {
  // An ASSERT below leaves only this helper; the calling test goes on.
  core::Bytes bytes(file);
  auto sx = core::find_startxref(bytes.span());
  ASSERT_TRUE(sx);
  // Parses just the section that the last startxref names, so rows of the base are not examined.
  auto section = core::parse_section_at(bytes, *sx);
  ASSERT_TRUE(section) << section.error().display();
  size_t rows = 0;
  for (const auto& [num, e] : section->xref.entries) {
    auto in = std::get_if<core::xref_entry::InFile>(&e);
    // Rows that give no file offset have no header to look for.
    if (!in) continue;
    ++rows;
    std::string head = std::to_string(num) + " " + std::to_string(in->gen) + " obj";
    EXPECT_EQ(text(file).substr(in->offset, head.size()), head);
  }
  // Without this, a section with no in-file rows would pass unchecked.
  EXPECT_GT(rows, 0u);
  EXPECT_TRUE(text(file).ends_with("%%EOF\n"));
}

// A base encrypted with the user password "u", opened with it.
ByteVec encrypted_base() {
  Writer w;
  Dict cat;
  cat.insert(Name("Type"), Object::name("Catalog"));
  ObjRef root = w.put(Object(std::move(cat)));
  // A constant byte source in place of a random one, so the file does not depend on chance.
  w.encryption = core::Encryptor::aes256_with_rng(core::as_bytes("u"), core::as_bytes("o"), core::Permissions{},
                                                  [](std::span<uint8_t> b) {
                                                    for (auto& c : b) c = 7;
                                                  });
  return *std::move(w).finish(root);
}

TEST(UpdateSection, TableFormSubsectionsAndTail) {
  std::string base = test::pages_pdf(1);
  auto doc = load(base);
  auto u = Update::create(doc);
  ASSERT_TRUE(u) << u.error().display();
  // Staged out of order, and with a gap, on purpose: the table must sort the numbers and split
  // them into the runs 3 to 5 and 9.
  stage_ints(*u, {9, 3, 4, 5});
  u->overlay.stage(ObjRef{4, 0}, Object(444));  // the later change wins
  auto out = u->bytes();
  ASSERT_TRUE(out) << out.error().display();
  std::string s = text(*out);
  // The base must survive byte for byte. It already ends in a newline, so the appended section
  // starts at exactly base.size().
  ASSERT_TRUE(s.starts_with(base));
  std::string section = s.substr(base.size());
  EXPECT_NE(section.find("xref\n3 3\n"), std::string::npos) << section;
  // A row ends in a space and a newline, which keeps it at 20 bytes; the second subsection header
  // follows directly.
  EXPECT_NE(section.find(" n \n9 1\n"), std::string::npos) << section;
  EXPECT_EQ(section.find('\r'), std::string::npos);
  EXPECT_NE(section.find(" >>\nstartxref\n"), std::string::npos);
  EXPECT_TRUE(section.ends_with("%%EOF\n"));
  // Object 4 was staged twice, and the replaced value 400 must not be written at all.
  EXPECT_EQ(section.find("4 0 obj\n400"), std::string::npos);
  EXPECT_NE(section.find("4 0 obj\n444\nendobj\n"), std::string::npos);
  // The trailer chains to the base and counts the new numbers.
  size_t p = base.find("startxref\n") + 10;
  // Takes the number after the base's startxref; the 10 skips the word and its newline.
  std::string prev = base.substr(p, base.find('\n', p) - p);
  EXPECT_NE(section.find("/Prev " + prev), std::string::npos);
  // /Size is the highest number plus one: object 9 gives 10.
  EXPECT_NE(section.find("/Size 10"), std::string::npos);
  expect_rows_point_at_headers(*out);
  auto re = load(*out);
  EXPECT_EQ(re.get(4, 0)->as_int(), 444);
  EXPECT_EQ(re.get(9, 0)->as_int(), 900);
  // The tree is the base's; its one page, object 3, is now an integer.
  auto tree = re.get(2, 0);
  ASSERT_TRUE(tree && tree->as_dict());
  EXPECT_EQ(tree->as_dict()->get("Count")->as_int(), 1);
  EXPECT_EQ(re.get(3, 0)->as_int(), 300);
  EXPECT_EQ(re.page_count(), 0u);
}

TEST(UpdateSection, StreamFormIndexIncludesItsOwnStream) {
  ByteVec base = stream_base(10);  // objects 1..10, the stream 11: next is 12
  auto doc = load(base);
  auto u = Update::create(doc);
  ASSERT_TRUE(u) << u.error().display();
  EXPECT_EQ(u->overlay.base.kind, core::SectionKind::Stream);
  EXPECT_EQ(u->overlay.next, 12u);
  stage_ints(*u, {3, 4, 5, 9});
  auto out = u->bytes();
  ASSERT_TRUE(out) << out.error().display();
  // The extra 1 skips the newline put in as separator.
  std::string section = text(*out).substr(base.size() + 1);  // the base ends in %%EOF
  // Pairs of first number and count: 3 to 5, then 9, then 12, the cross-reference stream itself,
  // which takes the first free number.
  EXPECT_NE(section.find("/Index [3 3 9 1 12 1]"), std::string::npos) << section;
  // Counts the stream's own number too: 12 + 1.
  EXPECT_NE(section.find("/Size 13"), std::string::npos);
  // Rows of 1 + 4 + 2 bytes; the four-byte middle field sets the offset limit tested further down.
  EXPECT_NE(section.find("/W [1 4 2]"), std::string::npos);
  EXPECT_EQ(section.find("/Filter"), std::string::npos);
  EXPECT_NE(section.find("\nendstream\nendobj\nstartxref\n"), std::string::npos);
  EXPECT_TRUE(section.ends_with("%%EOF\n"));
  expect_rows_point_at_headers(*out);
  auto re = load(*out);
  EXPECT_EQ(re.get(9, 0)->as_int(), 900);
  // Object 10 is not in the new section, so it has to be found through the chain to the base.
  EXPECT_EQ(re.get(10, 0)->as_int(), 10);
}

TEST(UpdateSection, SeparatorOnlyWhenTheBaseDoesNotEndALine) {
  std::string plain = test::pages_pdf(1);
  plain.pop_back();  // ends in "F"
  struct Case {
    std::string base;
    std::string joint;
  };
  // The joint is the last byte of the base and what follows it. A final CR or LF already ends the
  // line, so the header "1 0 obj" comes next; after "F" or "%" a newline is added first.
  for (const Case& c : {Case{plain, "F\n1"}, Case{plain + "\r", "\r1"}, Case{plain + "\n", "\n1"},
                        Case{plain + "%", "%\n1"}}) {
    auto doc = load(c.base);
    auto u = Update::create(doc);
    ASSERT_TRUE(u);
    stage_ints(*u, {1});
    auto out = u->bytes();
    ASSERT_TRUE(out);
    EXPECT_EQ(text(*out).substr(c.base.size() - 1, c.joint.size()), c.joint);
    expect_rows_point_at_headers(*out);
  }
}

TEST(UpdateSection, IdKeepsTheFirstStringAndHashesTheBody) {
  std::string base = test::pages_pdf(1, "/Root 1 0 R /ID [<41> <42>]");
  auto doc = load(base);
  auto id_of = [&](int64_t value) {
    auto u = Update::create(doc);
    u->overlay.stage(ObjRef{3, 0}, Object(value));
    // Start offset 0 yields the section alone, without the base in front.
    auto sec = u->overlay.section(0);
    std::string s = text(*sec);
    return s.substr(s.find("/ID ["));
  };
  std::string a = id_of(1), b = id_of(2);
  // The hex string <41> comes back as the literal (A): the first string is kept by value, not by
  // spelling.
  EXPECT_TRUE(a.starts_with("/ID [(A) <")) << a;
  EXPECT_TRUE(b.starts_with("/ID [(A) <")) << b;
  // These 44 characters reach just past the second string, whose 16 bytes take 32 hex digits from
  // position 10. Two values for object 3 must therefore give two different strings.
  EXPECT_NE(a.substr(0, 44), b.substr(0, 44));
  // The digest: first string, the previous offset (8 bytes LE), the body.
  auto u = Update::create(doc);
  u->overlay.stage(ObjRef{3, 0}, Object(1));
  // The body is the objects alone, without the cross-reference table or trailer. It matches what
  // id_of(1) staged, so its result can be compared with this digest.
  std::string body = "3 0 obj\n1\nendobj\n";
  core::Sha256 h;
  h.update(core::as_bytes("A"));
  uint8_t prev[8];
  for (int i = 0; i < 8; ++i) prev[i] = static_cast<uint8_t>(u->overlay.base.prev >> (8 * i));
  h.update(core::ByteSpan(prev, 8));
  h.update(core::as_bytes(body));
  auto digest = std::move(h).finalize();
  ser::Buffer want;
  // Only the first 16 of the 32 digest bytes are used. Writing them through write_string gives the
  // same spelling as the trailer.
  ser::write_string(core::ByteSpan(digest.data(), 16), want);
  // Position 9 is where the second string starts, after "/ID [(A) ".
  EXPECT_EQ(a.substr(9, want.size()), text(want));

  auto no_id = load(test::pages_pdf(1));
  auto v = Update::create(no_id);
  v->overlay.stage(ObjRef{3, 0}, Object(1));
  // A base without /ID gets none from the update.
  EXPECT_EQ(text(*v->overlay.section(0)).find("/ID"), std::string::npos);
}

TEST(UpdateSection, OffsetsAtTheLimitsOfTheirFields) {
  auto doc = load(test::pages_pdf(1));
  auto u = Update::create(doc);
  stage_ints(*u, {3});
  // Object 3 stands at the start of the section, so its row holds this very number, the largest
  // with ten digits. The table that follows lies beyond it, but its own offset goes only after
  // startxref, which has no fixed width.
  EXPECT_TRUE(u->overlay.section(9999999999ull));
  auto over = u->overlay.section(10000000000ull);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "file offset exceeds the 10-digit xref table field");

  auto sdoc = load(stream_base(4));
  auto v = Update::create(sdoc);
  stage_ints(*v, {3});
  // The body is 19 bytes, so a section starting at 4294967276 puts the cross-reference stream at
  // 2^32 - 1, the last offset that fits its own row. One byte later it does not, even though
  // object 3 itself still would.
  const uint64_t body = std::string("3 0 obj\n300\nendobj\n").size();
  // The cross-reference stream itself stands right after the body.
  EXPECT_TRUE(v->overlay.section(4294967295ull - body));
  auto sover = v->overlay.section(4294967296ull - body);
  ASSERT_FALSE(sover);
  EXPECT_EQ(sover.error().display(), "file offset exceeds the 4-byte xref field");
}

TEST(UpdateBase, RefusedBases) {
  struct Case {
    std::string file;
    std::string message;
  };
  std::string damaged = test::pages_pdf(1);
  // The search includes "\n0 " to hit the table and not the end of "startxref". The replacement
  // has the same length, so the offsets stay right and only the keyword is broken.
  damaged.replace(damaged.find("xref\n0 "), 4, "xraf");  // the chain cannot be read: rebuilt by scanning
  // Both damaged and cut short, yet the expected message names the missing startxref: that check
  // comes before the one for a rebuilt table.
  std::string no_startxref = damaged.substr(0, damaged.find("startxref"));
  const Case cases[] = {
      {test::text(encrypted_base()),
       "cannot update an encrypted document, or copy from an encrypted document not opened with its password"},
      {test::pages_pdf(1, "/Root << /Type /Catalog >>"), "trailer has no /Root"},
      {damaged, "cannot append an update to a file whose cross-reference data was rebuilt; rewrite it first"},
      {no_startxref, "no startxref in the base file"},
  };
  for (const Case& c : cases) {
    // The right password opens the encrypted base, so its refusal comes from the update and not
    // from loading.
    auto d = core::Document::load_with_password(core::Bytes(test::bytes_of(c.file)), "u");
    if (!d) {
      // A file that does not load fails the test but lets the remaining rows run.
      ADD_FAILURE() << c.message << ": " << d.error().display();
      continue;
    }
    auto u = Update::create(*d);
    ASSERT_FALSE(u) << c.message;
    EXPECT_EQ(u.error().display(), c.message);
  }
  auto doc = load(test::pages_pdf(1));
  auto u = Update::create(doc);
  auto none = u->bytes();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "update has no changes");
}

TEST(UpdateBase, FirstFreeNumberTakesTheLargerOfEntriesAndSize) {
  std::string base = test::pages_pdf(1);
  auto doc = load(base);
  // The base holds objects 1 to 4, so entries and /Size agree on 5.
  EXPECT_EQ(Update::create(doc)->overlay.next, 5u);
  std::string big = base;
  // The trailer comes after the table, so making it longer moves no offset that the file records.
  big.replace(big.find("/Size 5"), 7, "/Size 40");
  auto d2 = load(big);
  EXPECT_EQ(Update::create(d2)->overlay.next, 40u);
  std::string negative = base;
  negative.replace(negative.find("/Size 5"), 7, "/Size -3");
  auto d3 = load(negative);
  // A negative /Size has no say; the entries alone give 5.
  EXPECT_EQ(Update::create(d3)->overlay.next, 5u);
}

std::string info_value(core::Document& d, ObjRef info, std::string_view key) {
  auto o = d.get(info);
  const Object* v = o ? o->dict_of()->get(key) : nullptr;
  return v && v->as_string() ? core::decode_text_string(*v->as_string()) : "<none>";
}

TEST(UpdateMetadata, MergesOverTheBaseInformation) {
  // /Info 5 with an indirect /Author; /Title replaced, the rest kept.
  std::string base = test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>", "(Ann)",
       "<< /Title (Old) /Author 4 0 R /CreationDate (D:20200102030405Z) /Custom (kept) >>"},
      "/Root 1 0 R /Info 5 0 R");
  auto doc = load(base);
  auto u = Update::create(doc);
  pdf::Metadata m;
  // Not ASCII, so the title also has to survive the change from UTF-8 to a PDF text string and
  // back.
  m.title = "New \xC3\xA9";
  ASSERT_TRUE(u->set_metadata(m));
  auto out = u->bytes();
  ASSERT_TRUE(out);
  auto re = load(*out);
  EXPECT_EQ(info_value(re, {5, 0}, "Title"), "New \xC3\xA9");
  // The base had 4 0 R here. Since info_value follows no reference, the merge must have written
  // the string itself.
  EXPECT_EQ(info_value(re, {5, 0}, "Author"), "Ann");
  EXPECT_EQ(info_value(re, {5, 0}, "CreationDate"), "D:20200102030405Z");
  EXPECT_EQ(info_value(re, {5, 0}, "Custom"), "kept");
  // The dictionary is replaced under its old number, so the trailer still points at 5 0.
  EXPECT_EQ(*re.trailer().get("Info")->as_ref(), (ObjRef{5, 0}));
  // No /Metadata in the catalog: no packet written.
  EXPECT_EQ(text(*out).find("/Metadata"), std::string::npos);
}

TEST(UpdateMetadata, DirectInformationMergesLikeAnIndirectOne) {
  std::string base = test::pages_pdf(1, "/Root 1 0 R /Info << /Author (Ann) /ModDate (D:20210101000000Z) >>");
  auto doc = load(base);
  auto u = Update::create(doc);
  pdf::Metadata m;
  m.title = "T";
  ASSERT_TRUE(u->set_metadata(m));
  auto re = load(*u->bytes());
  ObjRef info = *re.trailer().get("Info")->as_ref();
  // A dictionary inside the trailer has no number of its own. The merged one becomes an object
  // under the first free number, 5 after the base's 1 to 4.
  EXPECT_EQ(info, (ObjRef{5, 0}));
  EXPECT_EQ(info_value(re, info, "Title"), "T");
  EXPECT_EQ(info_value(re, info, "Author"), "Ann");
  EXPECT_EQ(info_value(re, info, "ModDate"), "D:20210101000000Z");
}

TEST(UpdateMetadata, NothingGivenStillStagesInformationAndPacket) {
  std::string packet =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" pdfaid:part=\"2\" pdfaid:conformance=\"B\"/></rdf:RDF>"
      "</x:xmpmeta><?xpacket end=\"w\"?>";
  std::string base = test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
       test::stream_body("/Type /Metadata /Subtype /XML", packet), "<< /Producer (P) >>"},
      "/Root 1 0 R /Info 5 0 R");
  auto doc = load(base);
  auto u = Update::create(doc);
  // Empty metadata changes no field, but the packet is still brought into line with /Info.
  ASSERT_TRUE(u->set_metadata(pdf::Metadata{}));
  auto out = u->bytes();
  ASSERT_TRUE(out);
  auto re = load(*out);
  EXPECT_EQ(info_value(re, {5, 0}, "Producer"), "P");
  auto md = re.get(4, 0);
  ASSERT_TRUE(md && md->as_stream());
  std::string xml(reinterpret_cast<const char*>(md->as_stream()->data.data()), md->as_stream()->data.size());
  // The conformance entry exists only in the old packet, so finding it shows that the packet was
  // edited and not built anew.
  EXPECT_NE(xml.find("pdfaid:part=\"2\""), std::string::npos) << xml;
  // The producer came from /Info; the old packet did not have it.
  EXPECT_NE(xml.find("<pdf:Producer>P</pdf:Producer>"), std::string::npos) << xml;
  EXPECT_EQ(md->as_stream()->dict.size(), 3u);  // /Type, /Subtype and /Length
  EXPECT_FALSE(md->as_stream()->dict.contains("Filter"));
}

TEST(UpdateMetadata, UnreadablePacketIsReplacedByAFreshOne) {
  std::string base = test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
       test::stream_body("/Type /Metadata /Subtype /XML", "<not xml")});
  // This base has neither an /Info nor a packet that can be parsed, so the author given below is
  // the only metadata there is.
  auto doc = load(base);
  auto u = Update::create(doc);
  pdf::Metadata m;
  m.author = "A & B";
  ASSERT_TRUE(u->set_metadata(m));
  auto re = load(*u->bytes());
  auto md = re.get(4, 0);
  std::string xml(reinterpret_cast<const char*>(md->as_stream()->data.data()), md->as_stream()->data.size());
  pdf::Metadata shown;
  shown.author = "A & B";
  // Compares the whole packet with one built from the same metadata, so nothing of the old stream
  // may remain and the "&" is escaped alike in both.
  EXPECT_EQ(xml, xmp::packet(shown));
}

TEST(RotatePages, TurnsFromTheEffectiveRotation) {
  // Both pages of the first base inherit /Rotate 90 from the tree.
  const std::string inherited = test::pages_pdf(2, "/Root 1 0 R", "/Rotate 90");
  const std::string plain = test::pages_pdf(2);
  struct Case {
    const std::string* base;
    std::vector<size_t> pages;
    int32_t turn;
    std::vector<int32_t> want;  // the rotation of pages 1 and 2 afterwards
  };
  // The turn is added to the rotation in effect and brought into 0 to 270: 90 + 450 = 540 gives
  // 180, 90 + 270 = 360 gives 0, and 0 - 90 gives 270.
  const Case cases[] = {
      {&inherited, {0}, 450, {180, 90}},
      {&inherited, {1}, 270, {90, 0}},
      {&plain, {1}, -90, {0, 270}},
      {&plain, {0, 0}, 90, {90, 0}},  // listed twice: turned once
  };
  for (const Case& c : cases) {
    auto doc = load(*c.base);
    auto u = Update::create(doc);
    ASSERT_TRUE(rotate_pages(*u, c.pages, c.turn));
    auto re = load(*u->bytes());
    // Checks both pages, so that a turn which leaks to the other page, say through the shared
    // tree, is caught.
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(re.page(i)->rotation, c.want[i]) << c.turn << " page " << i;
    // Written on the page itself, every other key kept.
    size_t index = c.pages[0];
    // The pages are objects 3 and 5, hence 3 + 2 * index.
    auto own = re.get(static_cast<uint32_t>(3 + 2 * index), 0);
    // The key must be there even when the result is 0: in the second case leaving it out would let
    // the inherited 90 show through again.
    ASSERT_TRUE(own->as_dict()->get("Rotate"));
    EXPECT_EQ(own->as_dict()->get("Rotate")->as_int(), c.want[index]);
    EXPECT_TRUE(own->as_dict()->contains("Contents"));
    EXPECT_TRUE(own->as_dict()->contains("Parent"));
    // Changes are counted per staging, not per object: the page listed twice adds two. Both start
    // from the base's rotation, which is why the turn does not add up to 180.
    EXPECT_EQ(u->overlay.changes.size(), c.pages.size());
  }
}

TEST(RotatePages, Refusals) {
  auto doc = load(test::pages_pdf(2));
  auto u = Update::create(doc);
  const size_t far[] = {7};
  // Angle and index are both wrong here; the angle is reported, so it is checked first.
  auto r = rotate_pages(*u, far, 45);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "rotation must be a multiple of 90 degrees");
  r = rotate_pages(*u, far, 90);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "page index 7 out of bounds (2 pages)");
  // The page is a dictionary inside /Kids with no object number, so there is nothing an update
  // could replace.
  auto inl = load(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [<< /Type /Page /MediaBox [0 0 9 9] >>] /Count 1 >>"}));
  auto v = Update::create(inl);
  const size_t first[] = {0};
  r = rotate_pages(*v, first, 90);
  ASSERT_FALSE(r);
  // This message counts pages from 1, while the out-of-bounds one shows the index from 0.
  EXPECT_EQ(r.error().display(), "page 1 is inlined into /Kids and cannot be edited in place");
}

TEST(UpdateImport, CopiesWhatAnObjectReachesOnce) {
  // 3 and 4 point at each other; 5 is a stream with an indirect /Length.
  auto src = load(test::build_pdf({"<< /Type /Catalog >>", "<< /A 3 0 R /S 5 0 R >>", "<< /Next 4 0 R >>",
                                   "<< /Next 3 0 R /Up 2 0 R >>",
                                   "<< /Length 6 0 R >>\nstream\nabc\nendstream", "3"}));
  auto base = load(test::pages_pdf(1));
  auto u = Update::create(base);
  auto copied = u->overlay.import_object(src, Object(ObjRef{2, 0}));
  ASSERT_TRUE(copied) << copied.error().display();
  // The base uses 1 to 4, so the object asked for gets 5, the first free number.
  EXPECT_EQ(*copied->as_ref(), (ObjRef{5, 0}));
  EXPECT_EQ(u->overlay.import_map.size(), 4u);  // 2, 3, 4, 5: the length object stays behind
  auto re = load(*u->bytes());
  auto two = re.get(5, 0);
  // Follows the copies around the cycle: a leads to b, b back to a, and b's /Up to 5 0. A second
  // copy of an object would break one of these equalities.
  ObjRef a = *two->as_dict()->get("A")->as_ref();
  ObjRef b = *re.get(a)->as_dict()->get("Next")->as_ref();
  EXPECT_EQ(*re.get(b)->as_dict()->get("Next")->as_ref(), a);
  EXPECT_EQ(*re.get(b)->as_dict()->get("Up")->as_ref(), (ObjRef{5, 0}));
  auto s = re.get(*two->as_dict()->get("S")->as_ref());
  // The indirect length has become a direct 3, the size of "abc", which is why object 6 need not
  // come along.
  EXPECT_EQ(s->as_stream()->dict.get("Length")->as_int(), 3);

  auto missing = load(test::build_pdf({"<< /Type /Catalog >>", "<< /A 9 0 R >>"}));
  auto v = Update::create(base);
  auto r = v->overlay.import_object(missing, Object(ObjRef{2, 0}));
  ASSERT_FALSE(r);
  // A reference to an object the source does not have stops the import with an error; it is not
  // copied as null.
  EXPECT_EQ(r.error().display(), "object 9 0 not found");
}

TEST(UpdateImport, LongReferenceChainsNeedNoStack) {
  std::vector<std::string> bodies{"<< /Type /Catalog >>"};
  const int n = 200000;
  // Object i points to i + 1, so a copier that recursed once per link would be some 200,000 calls
  // deep.
  for (int i = 2; i <= n; ++i) bodies.push_back("<< /Next " + std::to_string(i + 1) + " 0 R >>");
  bodies.push_back("null");
  auto src = load(test::build_pdf(bodies));
  auto base = load(test::pages_pdf(1));
  auto u = Update::create(base);
  ASSERT_TRUE(u->overlay.import_object(src, Object(ObjRef{2, 0})));
  // Objects 2 to 200001 are copied, the closing null included, which makes exactly n.
  EXPECT_EQ(u->overlay.changes.size(), static_cast<size_t>(n));
}

TEST(InfoDate, StringsThatParseAsDates) {
  Dict d;
  // The offset has no closing apostrophe and must still be read.
  d.insert(Name("A"), Object::string("D:20240305143000+01'00"));
  d.insert(Name("B"), Object(5));
  d.insert(Name("C"), Object::string("yesterday"));
  ASSERT_TRUE(info_date(d, "A"));
  EXPECT_EQ(info_date(d, "A")->to_iso8601(), "2024-03-05T14:30:00+01:00");
  // An integer, a text that is no date and a missing key give an empty result, not an error to
  // handle.
  EXPECT_FALSE(info_date(d, "B"));
  EXPECT_FALSE(info_date(d, "C"));
  EXPECT_FALSE(info_date(d, "D"));
}

}  // namespace
}  // namespace quorvel::write::update
