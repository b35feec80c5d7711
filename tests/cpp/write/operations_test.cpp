// Whole-file operations: merge order and selections, split runs, rotation
// rewritten, rewrite's reach, encryption with its passwords, the refusal of
// encrypted sources, and reruns that give the same bytes.
#include <gtest/gtest.h>

#include "core/crypt.h"
#include "write/edit_fixture.h"
#include "write/operations.h"

namespace quorvel::write {
namespace {

using core::Array;
using core::ByteVec;
using core::Dict;
using core::Object;
using core::ObjRef;
using test::load;
using test::page_marks;

// The tests pass these same options on nearly every call, and the rerun check in Merge compares
// whole outputs byte for byte, so a value that varied between calls would break it.
const WriteOptions kOptions{true, true, true, 1, 7};

std::string message(const Error& e) { return e.display(); }

// A two-page file encrypted through our writer with user "u", owner "o".
ByteVec encrypted(std::string_view user = "u") {
  core::Document doc = load(test::pages_pdf(2));
  auto made = core::Encryptor::aes256(core::as_bytes(user), core::as_bytes("o"), core::Permissions{});
  Writer w;
  w.options = kOptions;
  // The encryption has to be set before rewrite_into takes the writer: the writer is moved in, and
  // nothing can be set on it afterwards.
  w.encryption = std::move(*made);
  auto out = rewrite_into(std::move(w), doc);
  EXPECT_TRUE(out) << out.error().display();
  return *out;
}

TEST(Merge, SelectionsInArgumentOrder) {
  auto a = load(test::pages_pdf(3));
  auto b = load(test::pages_pdf(2));
  // Indices count from 0 and the page marks from 1. {2, 0} gives Page 3 then Page 1, the nullopt
  // takes all of b in file order (Page 1, Page 2), and {1, 1} gives Page 2 twice.
  std::vector<MergeInput> inputs{{&a, std::vector<size_t>{2, 0}}, {&b, std::nullopt}, {&a, std::vector<size_t>{1, 1}}};
  auto out = merge_documents(inputs, kOptions);
  ASSERT_TRUE(out) << out.error().display();
  auto m = load(*out);
  EXPECT_EQ(page_marks(m), (std::vector<std::string>{"Page 3", "Page 1", "Page 1", "Page 2", "Page 2", "Page 2"}));
  // Node 1 is the tree, the catalog comes after every copied object; no /Info.
  EXPECT_TRUE(m.get(1, 0)->as_dict()->get("Type")->is_name("Pages"));
  ObjRef root = *m.trailer().get("Root")->as_ref();
  // The check looks at entries packed into object streams. PDF does not let a stream be packed
  // that way, so the file's own object streams and xref stream may be numbered above the catalog
  // without failing it.
  for (const auto& [num, e] : m.xref().entries) {
    if (std::holds_alternative<core::xref_entry::Compressed>(e)) {
      EXPECT_LE(num, root.num);
    }
  }
  EXPECT_FALSE(m.trailer().contains("Info"));
  // Indices 4 and 5 are the two copies asked for by {1, 1}. A repeated page becomes a second
  // object, not a second reference to the first one.
  EXPECT_NE(*m.page(4)->page_ref, *m.page(5)->page_ref);
  EXPECT_EQ(*merge_documents(inputs, kOptions), *out);  // reruns give the same bytes
}

// Catalog 1, pages 3 and 4 under 2; page 3 uses groups 5 (on) and 6 (off),
// page 4 group 7; page 3 links to page 4 by name, and to a name nobody has.
std::string layered_pdf() {
  // Objects are numbered from 1 in list order, so inserting or moving an entry shifts the
  // references in all the others. Adjacent literals without a comma between them join into one
  // object. The last entry, object 8, is the name tree in which (next) stands for page object 4.
  return test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [5 0 R 6 0 R 7 0 R] /D << /OFF [6 0 R] /Order "
      "[5 0 R [(Sub) 6 0 R 7 0 R]] >> >> /Names << /Dests 8 0 R >> >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Properties << /a 5 0 R /b 6 0 R >> >> /Annots [<< /Subtype "
      "/Link /Rect [0 0 1 1] /Dest (next) >> << /Subtype /Link /Rect [0 0 1 1] /A << /S /GoTo /D (none) >> >>] >>",
      "<< /Type /Page /Parent 2 0 R /Resources << /Properties << /c 7 0 R >> >> >>",
      "<< /Type /OCG /Name (A) >>", "<< /Type /OCG /Name (B) >>", "<< /Type /OCG /Name (C) >>",
      "<< /Names [(next) [4 0 R /Fit]] >>"});
}

// Each document-level structure is checked against the pages chosen. With page 0 alone, group C
// has no user and the target of (next) is not copied, so both must vanish from the output; with
// both pages they must stay.
TEST(Merge, CarriesLayersAndNamedTargets) {
  auto a = load(layered_pdf());
  for (bool both : {false, true}) {
    std::vector<MergeInput> inputs{{&a, both ? std::vector<size_t>{0, 1} : std::vector<size_t>{0}}};
    auto out = merge_documents(inputs, kOptions);
    ASSERT_TRUE(out) << out.error().display();
    auto m = load(*out);
    auto root = m.resolve(*m.trailer().get("Root"));
    ASSERT_TRUE(root->as_dict()->contains("OCProperties"));
    const Dict& ocp = *root->as_dict()->get("OCProperties")->as_dict();
    // Flattens one level of a group list into strings: a reference becomes the /Name of its group,
    // a string label stands for itself, and a nested array becomes "[" without being entered. That
    // is why the nested part of /Order is read by a second call on element 1.
    auto names = [&](const Object& list) {
      std::vector<std::string> out;
      for (const Object& g : *list.as_array()) {
        if (auto ref = g.as_ref()) {
          out.push_back(test::text(*m.get(*ref)->as_dict()->get("Name")->as_string()));
        } else if (g.as_array()) {
          out.push_back("[");
        } else {
          out.push_back(test::text(*g.as_string()));
        }
      }
      return out;
    };
    const Dict& d = *ocp.get("D")->as_dict();
    EXPECT_EQ(names(*ocp.get("OCGs")), both ? (std::vector<std::string>{"A", "B", "C"})
                                            : (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(*d.get("OFF")), std::vector<std::string>{"B"});
    EXPECT_EQ(names(*d.get("Order")), (std::vector<std::string>{"A", "["}));
    // The label Sub stays at the head of the nested array in both runs, while C (object 7) drops
    // out of it when page 4, its one user, is not copied.
    EXPECT_EQ(names(d.get("Order")->as_array()->at(1)), both ? (std::vector<std::string>{"Sub", "B", "C"})
                                                             : (std::vector<std::string>{"Sub", "B"}));
    auto page = m.page(0);
    const Array& annots = *page->dict.get("Annots")->as_array();
    auto first = m.resolve(annots[0]);
    const Dict& link = *first->as_dict();
    // The named target (next) is written out as an explicit array holding the new reference of the
    // second output page. When that page is not part of the merge the link stays on the page but
    // loses its /Dest, so it cannot point at something absent.
    if (both) {
      ASSERT_TRUE(link.contains("Dest"));
      EXPECT_EQ(*link.get("Dest"), Object(Array{Object(*m.page(1)->page_ref), Object::name("Fit")}));
    } else {
      EXPECT_FALSE(link.contains("Dest"));
    }
    // (none) is in no name tree, so the /GoTo action is removed in both runs, whatever pages were
    // chosen.
    EXPECT_FALSE(m.resolve(annots[1])->as_dict()->contains("A"));
    // The merged catalog has no /Names, so a link still holding a name would have nothing to look
    // it up in. This is why the targets have to be resolved during the merge.
    EXPECT_FALSE(root->as_dict()->contains("Names"));
  }
  // The same file twice: the second copy's groups are renamed apart.
  std::vector<MergeInput> twice{{&a, std::vector<size_t>{0}}, {&a, std::vector<size_t>{0}}};
  auto out = merge_documents(twice, kOptions);
  ASSERT_TRUE(out) << out.error().display();
  auto m = load(*out);
  auto twice_root = m.resolve(*m.trailer().get("Root"));
  const Dict& ocp = *twice_root->as_dict()->get("OCProperties")->as_dict();
  std::vector<std::string> got;
  for (const Object& g : *ocp.get("OCGs")->as_array()) {
    got.push_back(core::decode_text_string(*m.get(*g.as_ref())->as_dict()->get("Name")->as_string()));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"A", "B", "A (2)", "B (2)"}));
  // Page 0 brings group B, which is off, with each of its two copies, so /OFF holds two entries.
  EXPECT_EQ(ocp.get("D")->as_dict()->get("OFF")->as_array()->size(), 2u);
}

TEST(Merge, Refusals) {
  auto a = load(test::pages_pdf(3));
  struct Case {
    std::vector<MergeInput> inputs;
    std::string message;
  };
  // An empty list of indices means no pages, unlike nullopt, which means all of them. In the last
  // case index 1 is within the three pages and passes, so the message names 3, together with the
  // position of its input.
  const Case cases[] = {
      {{}, "a document needs at least one page"},
      {{{&a, std::vector<size_t>{}}}, "a document needs at least one page"},
      {{{&a, std::vector<size_t>{5}}}, "merge input 0: page index 5 out of bounds (3 pages)"},
      {{{&a, std::vector<size_t>{0}}, {&a, std::vector<size_t>{1, 3}}},
       "merge input 1: page index 3 out of bounds (3 pages)"},
  };
  for (const Case& c : cases) {
    auto r = merge_documents(c.inputs, kOptions);
    ASSERT_FALSE(r);
    EXPECT_EQ(message(r.error()), c.message);
  }
  // An empty selection is not an error by itself. The first input gives nothing and the second
  // gives one page, which is enough for a document.
  std::vector<MergeInput> some{{&a, std::vector<size_t>{}}, {&a, std::vector<size_t>{0}}};
  auto one = merge_documents(some, kOptions);
  ASSERT_TRUE(one);
  EXPECT_EQ(load(*one).page_count(), 1u);
}

TEST(Split, RunsOfEveryPages) {
  auto doc = load(test::pages_pdf(10));
  struct Case {
    uint64_t every;
    std::vector<size_t> sizes;
  };
  // Ten pages in runs of 3 give 3, 3, 3 and a last run of 1; a run length of 10 or more gives a
  // single part. UINT64_MAX guards against overflow: a rounded-up count such as (10 + every - 1) /
  // every would wrap to 8 / every, which is 0 parts.
  for (const Case& c : {Case{3, {3, 3, 3, 1}}, Case{10, {10}}, Case{11, {10}}, Case{UINT64_MAX, {10}},
                        Case{1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}) {
    auto parts = split_document(doc, c.every, kOptions);
    ASSERT_TRUE(parts);
    std::vector<size_t> sizes;
    std::vector<std::string> marks;
    for (const ByteVec& p : *parts) {
      auto d = load(p);
      sizes.push_back(d.page_count());
      for (auto& m : page_marks(d)) marks.push_back(m);
      EXPECT_TRUE(d.get(1, 0)->as_dict()->get("Type")->is_name("Pages"));
    }
    EXPECT_EQ(sizes, c.sizes) << c.every;
    // Marks are gathered across the parts in order, so together with the sizes this shows that no
    // page was lost at a boundary and that the last part ends with the last page.
    EXPECT_EQ(marks.size(), 10u);
    EXPECT_EQ(marks.back(), "Page 10");
  }
  // A run of zero pages would never get to the end of the document, so it is refused before any
  // part is written.
  auto zero = split_runs(doc, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(message(zero.error()), "every must be at least 1 page per part");
  auto empty = load(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  // A document without pages splits into no parts and still succeeds, whereas a merge that yields
  // no pages is an error.
  EXPECT_TRUE(split_document(empty, 2, kOptions)->empty());
}

TEST(RotateRewrite, AnglesFromTheEffectiveRotation) {
  auto doc = load(test::pages_pdf(3, "/Root 1 0 R", "/Rotate 90"));
  auto plain = load(test::pages_pdf(1));
  struct Case {
    core::Document* doc;
    std::vector<size_t> pages;
    int32_t by;
    std::vector<int32_t> want;
  };
  // The angle is added to the rotation in force and reduced to 0..270: 0 - 90 gives 270, 0 + 450
  // gives 90, and 90 + 270 gives 0. A page listed twice turns once, so {1, 1} by 90 gives 180 and
  // not 270. An empty list turns nothing.
  const Case cases[] = {
      {&plain, {0}, -90, {270}},
      {&plain, {0}, 450, {90}},
      {&doc, {0, 2}, 270, {0, 90, 0}},
      {&doc, {1, 1}, 90, {90, 180, 90}},
      {&doc, {}, 90, {90, 90, 90}},
  };
  for (const Case& c : cases) {
    auto out = rotate_rewrite(*c.doc, c.pages, c.by, kOptions);
    ASSERT_TRUE(out) << out.error().display();
    auto r = load(*out);
    std::vector<int32_t> got;
    for (size_t i = 0; i < r.page_count(); ++i) got.push_back(r.page(i)->rotation);
    EXPECT_EQ(got, c.want) << c.by;
    // The tree keeps its shape: the pages keep their parent.
    EXPECT_TRUE(r.page(0)->dict.contains("Parent"));
  }
  const size_t first[] = {0};
  auto bad = rotate_rewrite(doc, first, 45, kOptions);
  EXPECT_EQ(message(bad.error()), "rotation must be a multiple of 90 degrees");
  // This page is a dictionary written straight into /Kids. It has no object number of its own
  // under which a changed copy could be written, so the rotation is refused with an explanation.
  auto inl = load(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [<< /Type /Page /MediaBox [0 0 9 9] >>] /Count 1 >>"}));
  auto r = rotate_rewrite(inl, first, 90, kOptions);
  EXPECT_EQ(message(r.error()),
            "page 1 is inlined into /Kids and cannot be edited in place; quorvel does not yet restructure such pages "
            "to rotate them");
}

TEST(Rewrite, KeepsWhatRootAndInfoReach) {
  std::string base = test::pages_pdf(1, "/Root 1 0 R /Info 5 0 R");
  // Object 4, the string (unreached), is named by no other object, so a copy that follows /Root
  // and /Info leaves it behind.
  base = test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] >>", "(unreached)",
                          "<< /Title (T) >>"},
                         "/Root 1 0 R /Info 5 0 R");
  auto doc = load(base);
  Writer w;
  w.options = kOptions;
  auto out = rewrite_into(std::move(w), doc);
  ASSERT_TRUE(out);
  auto r = load(*out);
  EXPECT_EQ(*r.trailer().get("Info")->as_ref(), (ObjRef{1, 0}));  // /Info takes the first number
  EXPECT_EQ(test::text(*out).find("unreached"), std::string::npos);
  EXPECT_EQ(r.page_count(), 1u);

  auto direct = load(test::pages_pdf(1, "/Root 1 0 R /Info << /Title (T) >>"));
  Writer w2;
  auto d2 = load(*rewrite_into(std::move(w2), direct));
  // PDF wants /Info to be a reference. One written as a dictionary in the trailer is not carried
  // over, and the rewrite still succeeds.
  EXPECT_FALSE(d2.trailer().contains("Info"));
  // A catalog written directly in the trailer is the catalog, as the reader
  // takes it; without any /Root there is nothing to copy.
  for (const char* root : {"/Root << /Type /Catalog /Pages 2 0 R >>", "/Root << /Type /Catalog >>"}) {
    SCOPED_TRACE(root);
    auto direct_root = load(test::pages_pdf(1, root));
    auto dr = rewrite_into(Writer(), direct_root);
    ASSERT_TRUE(dr) << dr.error().display();
    auto d3 = load(*dr);
    // Even when the source catalog sits in the trailer, its copy becomes an object of its own and
    // the new trailer refers to it.
    EXPECT_TRUE(d3.trailer().get("Root")->as_ref());
    // The second catalog has no /Pages at all, yet the page is still found and copied, so a
    // missing tree does not stop a rewrite.
    EXPECT_EQ(page_marks(d3), std::vector<std::string>{"Page 1"});
  }
  // Here /Root is the integer 1, neither a reference nor a dictionary, and it counts as missing.
  auto no_root = load(test::pages_pdf(1, "/Root 1"));
  auto nr = rewrite_into(Writer(), no_root);
  ASSERT_FALSE(nr);
  EXPECT_EQ(message(nr.error()), "trailer has no /Root");
}

// A catalog whose /Pages is unusable: the reader takes the page objects the
// file scan finds, and a rewrite writes a tree of exactly those, the rest of
// the catalog kept and pointing at the same pages.
TEST(Rewrite, RecoveredPagesGetATreeOfTheirOwn) {
  // Two kinds of page have to be recovered: object 3, which still names node 2 as its parent and
  // takes its box and rotation from there, and object 5, which no /Kids lists and which has no
  // parent.
  auto doc = load(test::build_pdf(
      {"<< /Type /Catalog /Pages null /Outlines 6 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /MediaBox [0 0 300 400] /Rotate 90 >>",
       "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [8 0 R] >>",
       test::stream_body("", "BT (Page 1) Tj ET"),
       "<< /Type /Page /MediaBox [0 0 50 60] /Contents 9 0 R >>",
       "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
       "<< /Title (second) /Parent 6 0 R /Dest [5 0 R /Fit] >>",
       "<< /Type /Annot /Subtype /Text /Rect [0 0 9 9] /P 3 0 R >>",
       test::stream_body("", "BT (Page 2) Tj ET")}));
  ASSERT_TRUE(doc.pages_recovered());
  Writer w;
  w.options = kOptions;
  auto out = rewrite_into(std::move(w), doc);
  ASSERT_TRUE(out) << out.error().display();
  auto r = load(*out);
  // The output has a usable tree, so reading it back no longer needs the scan.
  EXPECT_FALSE(r.pages_recovered());
  EXPECT_EQ(page_marks(r), (std::vector<std::string>{"Page 1", "Page 2"}));
  // The box and the rotation come from the old node 2, which the catalog did not reach. They have
  // to survive the move of the page into a new tree.
  EXPECT_EQ(r.page(0)->media_box, (core::Rect{0, 0, 300, 400}));
  EXPECT_EQ(r.page(0)->rotation, 90);
  EXPECT_EQ(r.page(1)->media_box, (core::Rect{0, 0, 50, 60}));
  auto root = r.resolve(*r.trailer().get("Root"));
  ASSERT_TRUE(root && root->dict_of() && root->dict_of()->get("Outlines"));
  auto outlines = r.resolve(*root->dict_of()->get("Outlines"));
  ASSERT_TRUE(outlines && outlines->dict_of() && outlines->dict_of()->get("First"));
  auto item = r.resolve(*outlines->dict_of()->get("First"));
  const Object* dest = item && item->dict_of() ? item->dict_of()->get("Dest") : nullptr;
  ASSERT_TRUE(dest && dest->as_array() && !dest->as_array()->empty());
  // The outline item pointed at object 5. Its copy must name the very object that the new tree
  // lists as the second page, not a separate copy of that page.
  EXPECT_EQ(dest->as_array()->front().as_ref(), r.page(1)->page_ref);
  auto page0 = r.page(0);
  const Object* annots = page0->dict.get("Annots");
  ASSERT_TRUE(annots && annots->as_array() && annots->as_array()->size() == 1);
  auto annot = r.resolve(annots->as_array()->front());
  ASSERT_TRUE(annot && annot->dict_of() && annot->dict_of()->get("P"));
  EXPECT_EQ(annot->dict_of()->get("P")->as_ref(), page0->page_ref);

  // The rotation asked for lands on the page, over what it inherits.
  const size_t first[] = {0};
  auto turned = rotate_rewrite(doc, first, 90, kOptions);
  ASSERT_TRUE(turned) << turned.error().display();
  auto t = load(*turned);
  EXPECT_EQ(page_marks(t), (std::vector<std::string>{"Page 1", "Page 2"}));
  // 90 inherited from the old node plus the 90 asked for.
  EXPECT_EQ(t.page(0)->rotation, 180);
  EXPECT_EQ(t.page(0)->media_box, (core::Rect{0, 0, 300, 400}));
}

TEST(Encrypt, PasswordsAndPermissions) {
  auto doc = load(test::pages_pdf(1));
  core::Permissions none{false, false, false, false, false, false, false, false};
  auto out = encrypt_document(doc, core::as_bytes(""), core::as_bytes("owner"), none, kOptions);
  ASSERT_TRUE(out) << out.error().display();
  auto r = load(*out);  // an empty user password opens it
  EXPECT_EQ(page_marks(r), std::vector<std::string>{"Page 1"});
  // enc points into enc_obj, so the object has to stay alive as long as the pointer is used.
  Object enc_obj = *r.get(*r.trailer().get("Encrypt")->as_ref());
  const core::Dict* enc = enc_obj.as_dict();
  // -3904 is 0xFFFFF0C0 in 32 bits. The eight permission bits, 3 to 6 and 9 to 12, are clear; bits
  // 7, 8 and 13 to 32 are reserved and set, and bits 1 and 2 are 0.
  EXPECT_EQ(enc->get("P")->as_int(), -3904);
  EXPECT_EQ(enc->get("R")->as_int(), 6);
  // An empty owner password: the user password does not open it as owner.
  auto user_only = encrypt_document(doc, core::as_bytes("u"), core::as_bytes(""), core::Permissions{}, kOptions);
  ASSERT_TRUE(user_only);
  auto u = load(*user_only, "u");
  Object e2_obj = *u.get(*u.trailer().get("Encrypt")->as_ref());
  const core::Dict* e2 = e2_obj.as_dict();
  const core::ByteVec& o = *e2->get("O")->as_string();
  // /O holds a 32-byte hash, then an 8-byte validation salt and an 8-byte key salt. This repeats
  // the owner check with the password "u": hash it with the validation salt at offset 32 and the
  // 48 bytes of /U. A match with the start of /O would mean that the user password also opens the
  // file as owner.
  auto h = core::hash_2b(core::as_bytes("u"), core::ByteSpan(o).subspan(32, 8),
                         core::ByteSpan(*e2->get("U")->as_string()).first(48), 6);
  EXPECT_FALSE(std::equal(h.begin(), h.end(), o.begin()));
  auto both = encrypt_document(doc, {}, {}, core::Permissions{}, kOptions);
  EXPECT_EQ(message(both.error()), "user_password and owner_password cannot both be empty");
}

TEST(EncryptedSources, RefusedExceptByDecrypt) {
  ByteVec file = encrypted();
  // The document is opened with a valid password, so its content can be read. The refusals below
  // depend on the source being encrypted, not on a lack of access.
  auto doc = load(file, "u");
  const std::string msg = "cannot write a new file from an encrypted document; decrypt it first";
  std::vector<MergeInput> inputs{{&doc, std::nullopt}};
  const size_t first[] = {0};
  Writer w;
  // Merge puts the position of the input before the shared message; the operations with a single
  // source return it bare.
  EXPECT_EQ(message(merge_documents(inputs, kOptions).error()), "merge input 0: " + msg);
  EXPECT_EQ(message(split_document(doc, 1, kOptions).error()), msg);
  EXPECT_EQ(message(rewrite_into(Writer(), doc).error()), msg);
  EXPECT_EQ(message(rotate_rewrite(doc, first, 90, kOptions).error()), msg);
  EXPECT_EQ(message(encrypt_document(doc, core::as_bytes("x"), {}, core::Permissions{}, kOptions).error()), msg);
  // The writer carries no encryption of its own, so the output is plain and its trailer has no
  // /Encrypt.
  auto clear = decrypt_into(std::move(w), doc);
  ASSERT_TRUE(clear) << clear.error().display();
  auto c = load(*clear);
  EXPECT_FALSE(c.trailer().contains("Encrypt"));
  EXPECT_EQ(page_marks(c), (std::vector<std::string>{"Page 1", "Page 2"}));
  // Opened with the owner password too.
  auto owner = load(file, "o");
  EXPECT_TRUE(decrypt_into(Writer(), owner));
}

// A page that names objects the file does not hold (an annotation, a font,
// an /Info entry): every fresh-file operation copies those references as
// null, as a reader reads them.
TEST(DanglingReferences, CopiedAsNull) {
  // The list defines objects 1 to 5, so 40 to 43 are references to nothing.
  std::string pdf = test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /Outlines 40 0 R >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 /MediaBox [0 0 612 792] >>",
       "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Annots [41 0 R] /Resources << /Font << /F1 42 0 R >> >> >>",
       test::stream_body("", "BT /F1 12 Tf (Page 1) Tj ET"), "<< /Title (t) /Author 43 0 R >>"},
      "/Root 1 0 R /Info 5 0 R");
  auto doc = load(pdf);
  const size_t first[] = {0};
  std::vector<MergeInput> inputs{{&doc, std::nullopt}};
  // The operations run while the array is being built, and each result is kept beside its name so
  // that one loop can put the same checks to all four.
  struct Case {
    const char* op;
    Result<ByteVec> out;
  } cases[] = {
      {"rewrite", rewrite_into(Writer(), doc)},
      {"rotate", rotate_rewrite(doc, first, 90, kOptions)},
      {"merge", merge_documents(inputs, kOptions)},
      {"split", split_part(doc, 0, 1, kOptions)},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.op);
    ASSERT_TRUE(c.out) << c.out.error().display();
    auto out = load(*c.out);
    EXPECT_EQ(page_marks(out), (std::vector<std::string>{"Page 1"}));
    auto page = out.page(0);
    ASSERT_TRUE(page);
    const core::Array* annots = page->dict.get_array("Annots");
    ASSERT_TRUE(annots);
    // The slot in /Annots is kept and reads as null; the array does not get shorter.
    ASSERT_EQ(annots->size(), 1u);
    // Resolving first makes the check hold whether the slot contains null itself or a reference to
    // a null object.
    EXPECT_TRUE(out.resolve((*annots)[0])->is_null());
    const Object* font = page->resources.get("Font");
    const core::Dict* fonts = font ? font->as_dict() : nullptr;
    ASSERT_TRUE(fonts && fonts->get("F1"));
    EXPECT_TRUE(out.resolve(*fonts->get("F1"))->is_null());
  }
}

// A merge that fails on one input names it by its position.
TEST(Merge, FailureNamesTheInput) {
  auto good = load(test::pages_pdf(1));
  std::vector<MergeInput> inputs{{&good, std::nullopt}, {&good, std::nullopt}, {&good, std::vector<size_t>{5}}};
  auto r = merge_documents(inputs, kOptions);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "merge input 2: page index 5 out of bounds (1 pages)");
}

}  // namespace
}  // namespace quorvel::write
