/*
 * Exercises Document loading and object access on small PDFs assembled in memory by build_pdf,
 * where the first body becomes object 1, the second object 2 and so on. Tests that need a loaded
 * file go through open(), while those that inspect the load result call load_with_password
 * themselves. Objects are then read by number through get(), resolve() and resolve_view(), and the
 * values or error texts are compared. The header table and the linearization cases need no
 * document and hand raw bytes straight to the parsing functions.
 */
#include <gtest/gtest.h>

#include "core/document.h"
#include "core/linearization.h"
#include "pdf_fixture.h"

using namespace quorvel::core;
using quorvel::test::build_pdf;
using quorvel::test::bytes_of;
using quorvel::test::stream_body;

namespace {

// Loads with the empty password and turns a failed load into an exception, which GoogleTest
// reports as a failure of the calling test. Use it only where the load is expected to succeed.
Document open(const std::string& pdf) {
  auto d = Document::load_with_password(bytes_of(pdf), "");
  if (!d) throw std::runtime_error(d.error().display());
  return std::move(*d);
}

TEST(Document, HeaderVersion) {
  // Leading junk is skipped, and whatever does not parse as a plausible major.minor pair falls
  // back to 1.4. In the last row the marker fills bytes 1019 to 1023, so the digits start at
  // offset 1024 and are no longer taken into account.
  struct Case {
    std::string head;
    Version v;
  } cases[] = {
      {"%PDF-1.7\n", {1, 7}},
      {std::string(20, 'j') + "%PDF-1.7\n", {1, 7}},
      {"%PDF-2.0\n", {2, 0}},
      {"%PDF-1.7abc\n", {1, 7}},
      {"%PDF-1\n", {1, 4}},
      {"%PDF-1.x\n", {1, 4}},
      {"%PDF- 1.7\n", {1, 4}},
      {"%PDF-1234.5\n", {1, 4}},
      {"%PDF-300.1\n", {1, 4}},
      {"no header\n", {1, 4}},
      {std::string(1019, ' ') + "%PDF-1.7", {1, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(header_version(as_bytes(c.head)), c.v) << c.head.substr(0, 30);
  }
  Document d = open(build_pdf({"<< /Type /Catalog >>"}, "/Root 1 0 R", "junk\n"));
  EXPECT_EQ(d.version(), (Version{1, 4}));
}

TEST(Document, GetAndResolve) {
  Document d = open(build_pdf({"<< /Type /Catalog >>", "1 0 R", "42", "(text)"}, "/Root 1 0 R"));
  auto same = d.get(3, 7);  // the generation asked for is not compared
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, Object(42));
  auto missing = d.get(9, 2);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "object 9 2 not found");
  auto free0 = d.get(0, 0);
  ASSERT_FALSE(free0);
  EXPECT_TRUE(free0.error().get_if<err::ObjectNotFound>());
  // A missing object is an error from get() but Null from resolve(), so callers following optional
  // references need no special case for dangling ones.
  auto null = d.resolve(Object(ObjRef{9, 0}));
  ASSERT_TRUE(null);
  EXPECT_TRUE(null->is_null());
  EXPECT_FALSE(d.resolve_ref(9, 0));
  auto two = d.resolve(Object(ObjRef{2, 0}));
  ASSERT_TRUE(two && two->as_dict());
}

TEST(Document, ReferenceChains) {
  // Object 1 refers to itself.
  Document self = open(build_pdf({"1 0 R"}, "/Root 1 0 R"));
  auto r = self.resolve(Object(ObjRef{1, 0}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "circular reference involving object 1");

  // Objects 2 to `links` each refer to the next number and object links + 1 holds 7. Counting the
  // reference the caller starts with, reaching the 7 from object 2 follows exactly `links`
  // references.
  auto chain = [](int links) {
    std::vector<std::string> bodies = {"<< /Type /Catalog >>"};
    for (int i = 0; i < links - 1; ++i) bodies.push_back(std::to_string(i + 3) + " 0 R");
    bodies.push_back("7");
    return build_pdf(bodies);
  };
  // The limit lies between these two calls: 31 references resolve, and 32 are reported as circular
  // although this chain does end.
  Document ok = open(chain(31));
  auto v = ok.resolve(Object(ObjRef{2, 0}));
  ASSERT_TRUE(v) << v.error().display();
  EXPECT_EQ(*v, Object(7));
  Document too_long = open(chain(32));
  auto f = too_long.resolve(Object(ObjRef{2, 0}));
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().get_if<err::CircularReference>());
}

// The uncopied reads answer as resolve() does: chain ends, Null for a
// missing object, the same errors; a direct object is its own view.
TEST(Document, ViewsAgreeWithResolve) {
  // Objects 4 and 5 refer to themselves and 6 leads into 4. The loop then adds references 7 to 37,
  // ending at object 38, which holds 7. Starting at 7 takes 32 references and fails, while
  // starting at 8 takes 31 and succeeds.
  std::vector<std::string> bodies = {"<< /Type /Catalog >>", "3 0 R", "<< /K [1 2] >>", "4 0 R", "5 0 R", "4 0 R"};
  for (int i = 0; i < 31; ++i) bodies.push_back(std::to_string(i + 8) + " 0 R");
  bodies.push_back("7");
  Document d = open(build_pdf(bodies));
  // The numbers cover a one-step chain, a direct hit, a self reference, both sides of the length
  // limit, and two objects that do not exist.
  for (uint32_t num : {2u, 3u, 5u, 7u, 8u, 40u, 99u}) {
    Object ref(ObjRef{num, 0});
    auto copy = d.resolve(ref);
    std::shared_ptr<const Object> hold;
    auto view = d.resolve_view(ref, hold);
    ASSERT_EQ(copy.has_value(), view.has_value()) << num;
    if (copy) {
      EXPECT_EQ(*copy, **view) << num;
    } else {
      EXPECT_EQ(copy.error().display(), view.error().display()) << num;
    }
  }
  EXPECT_FALSE(d.resolve(Object(ObjRef{6, 0})));  // 6 -> 4 -> 4
  EXPECT_FALSE(d.resolve(Object(ObjRef{7, 0})));  // 32 links
  EXPECT_EQ(*d.resolve(Object(ObjRef{8, 0})), Object(7));
  // A direct object needs no lookup, so the view must be the address of the argument itself, which
  // therefore has to outlive the view.
  Object direct(int64_t{12});
  std::shared_ptr<const Object> hold;
  EXPECT_EQ(*d.resolve_view(direct, hold), &direct);
  auto a = d.get_shared(ObjRef{3, 0}), b = d.get_shared(ObjRef{3, 0});
  ASSERT_TRUE(a && b);
  // Equal addresses show that repeated reads hand out one shared object instead of parsing it
  // again.
  EXPECT_EQ(a->get(), b->get());
}

TEST(Document, StreamLengthPointingAtItself) {
  // Reading /Length would require object 2, which is the stream being read. The data must still
  // come out as the six bytes before the line break and endstream.
  Document d = open(build_pdf({"<< /Type /Catalog >>", "<< /Length 2 0 R >>\nstream\nabcdef\nendstream"}));
  auto s = d.get(2, 0);
  ASSERT_TRUE(s && s->as_stream());
  EXPECT_EQ(s->as_stream()->data.as_chars(), "abcdef");
}

// Each stream's /Length is the next object, itself a stream with an indirect
// /Length: the reads nest without end unless they are capped.
TEST(Document, NestedReadsAreCapped) {
  std::vector<std::string> bodies = {"<< /Type /Catalog >>"};
  // This makes 20000 streams, objects 2 to 20001, and the last /Length names object 20002, which
  // does not exist. No length in the chain can ever be resolved to a number.
  for (int i = 2; i < 20002; ++i)
    bodies.push_back("<< /Length " + std::to_string(i + 1) + " 0 R >>\nstream\nxy\nendstream");
  Document d = open(build_pdf(bodies));
  auto s = d.get(2, 0);
  ASSERT_TRUE(s && s->as_stream());
  EXPECT_EQ(s->as_stream()->data.as_chars(), "xy");
}

TEST(Document, ObjectStreamFailures) {
  // Loading still succeeds with both bad objects present; the errors appear only when a handle is
  // requested. A negative /N is reported the same way as an absent one.
  std::string pdf = build_pdf({"<< /Type /Catalog >>", "<< /Type /ObjStm /N -1 /First 4 /Length 8 >>\nstream\n5 0 (a)\nendstream",
                               "<< /Not /AStream >>"});
  auto x = Document::load_with_password(bytes_of(pdf), "");
  ASSERT_TRUE(x);
  auto n = x->objstm_handle(2);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().display(), "missing required key /N");
  auto t = x->objstm_handle(3);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().display(), "type mismatch: expected stream, found dictionary");
}

TEST(Document, EncryptNullIsPlain) {
  Document d = open(build_pdf({"<< /Type /Catalog >>"}, "/Root 1 0 R /Encrypt null"));
  EXPECT_EQ(d.decryptor(), nullptr);
  EXPECT_FALSE(d.encryption_ignored());
}

// An /Encrypt that names no dictionary (a missing object, one whose "<<" is
// damaged, a number) sets up no handler: the file reads as unencrypted. A
// handler dictionary the password does not open is still refused.
TEST(Document, DamagedEncryptReadsAsPlain) {
  const std::string page = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
  const std::string content = stream_body("", "BT (plain) Tj ET");
  // Object 9 never exists, so with the first form the body in object 5 is irrelevant. With the
  // second form that body is what /Encrypt resolves to.
  for (const std::string encrypt : {"/Encrypt 9 0 R", "/Encrypt 5 0 R"}) {
    for (const std::string body : {"42", "/Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>", "(<<)"}) {
      SCOPED_TRACE(encrypt + " -> " + body);
      std::string pdf = build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                   page, content, body},
                                  "/Root 1 0 R /ID [<00112233> <00112233>] " + encrypt);
      auto doc = Document::load_with_password(bytes_of(pdf), "");
      ASSERT_TRUE(doc) << doc.error().display();
      EXPECT_EQ(doc->decryptor(), nullptr);
      EXPECT_TRUE(doc->encryption_ignored());
      // The flag has to travel with the seed, otherwise a document rebuilt from it would look as
      // if it had never declared encryption.
      EXPECT_TRUE(Document::from_seed(doc->seed()).encryption_ignored());
      ASSERT_EQ(doc->pages().size(), 1u);
      auto c = doc->get(4, 0);
      ASSERT_TRUE(c && c->as_stream());
      EXPECT_EQ(c->as_stream()->data.as_chars(), "BT (plain) Tj ET");
    }
  }
  auto real = Document::load_with_password(
      bytes_of(build_pdf({"<< /Type /Catalog >>", "<< /Filter /Standard /V 2 /R 3 /Length 128 /O <" +
                                                      std::string(64, '1') + "> /U <" + std::string(64, '2') +
                                                      "> /P -4 >>"},
                         "/Root 1 0 R /Encrypt 2 0 R")),
      "");
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().display(), "encrypted documents are not supported");
}

TEST(Document, SeedsShareTheCoreAndRebuildCaches) {
  Document d = open(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                               "<< /Type /Page >>"}));
  // pages() has not been called on d at this point, yet the seed must already carry the page list.
  DocumentSeed seed = d.seed();
  ASSERT_TRUE(seed.pages);
  EXPECT_EQ(seed.pages->size(), 1u);
  // The clone has to be taken before the seed is moved into b. Comparing addresses afterwards
  // proves that the file bytes and the page list are shared and not duplicated.
  Document a = Document::from_seed(seed.clone());
  Document b = Document::from_seed(std::move(seed));
  EXPECT_EQ(a.bytes().data(), d.bytes().data());
  EXPECT_EQ(&a.pages(), &b.pages());
  EXPECT_EQ(a.page_count(), 1u);
  ASSERT_TRUE(b.get(3, 0));
}

TEST(Document, Linearization) {
  // The sample is far shorter than its /L of 5000, so parsing the dictionary does not depend on
  // the real file size.
  auto lin = [](const std::string& dict) {
    std::string f = "%PDF-1.5\n%\xE2\xE3\n1 0 obj\n" + dict + "\nendobj\n";
    return linearization_dictionary(as_bytes(f));
  };
  // /H holds offset and length pairs: two numbers give one hint stream, four give two, and three
  // are refused. Without /P the first page is 0.
  auto ok = lin("<< /Linearized 1 /L 5000 /H [100 200] /O 7 /E 900 /N 3 /T 4000 >>");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->file_length, 5000u);
  EXPECT_EQ(ok->hint_streams.size(), 1u);
  EXPECT_EQ(ok->first_page, 0u);
  EXPECT_EQ(ok->page_count, 3u);
  auto p = lin("<< /Linearized 1.0 /L 5000 /H [1 2 3 4] /O 7 /E 900 /N 3 /T 4000 /P 2 >>");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->first_page, 2u);
  EXPECT_EQ(p->hint_streams.size(), 2u);
  EXPECT_FALSE(lin("<< /Linearized 1 /L 5000 /H [1 2 3] /O 7 /E 900 /N 3 /T 4000 >>"));
  EXPECT_FALSE(lin("<< /Linearized 1 /L 5000 /H [1 2] /O 7 /E 900 /N 3 /T 4000 /P -1 >>"));
  // The 1100-byte padding pushes the end of the dictionary beyond the first 1024 bytes of the
  // file, and it is then not recognised.
  EXPECT_FALSE(lin("<< /Linearized 1 /L 5000 /H [1 2] /O 7 /E 900 /N 3 /T 4000 /Pad (" + std::string(1100, 'x') + ") >>"));
}

}  // namespace
