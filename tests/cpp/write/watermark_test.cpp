// Watermarks in both forms: the wrapper streams over and under, the name
// that moves on when taken, content arrays of every shape, inlined pages
// left alone, the form's box, and shared resources copied per page.
#include <gtest/gtest.h>

#include "core/immediate.h"
#include "write/edit_fixture.h"
#include "write/watermark.h"

namespace quorvel::write {
namespace {

using core::Array;
using core::ByteVec;
using core::Dict;
using core::Object;
using core::ObjRef;
using test::load;

// In order, the flags are cross-reference stream, compression and object streams, then version
// 1.7. Only the rewriting form is given these; watermark_placed takes no options.
const WriteOptions kOptions{true, true, true, 1, 7};

// Follows a reference to a stream and returns its data as text. A stream that can't be read gives
// "<unreadable>", so the comparison at the call fails with a visible value. `ref` must be a
// reference and must name a stream, as both are dereferenced without a check.
std::string data_of(core::Document& d, const Object& ref) {
  auto obj = d.get(*ref.as_ref());
  core::Immediate src(d);
  auto data = src.stream_data(*obj->as_stream());
  return data ? std::string(reinterpret_cast<const char*>(data->data()), data->size()) : "<unreadable>";
}

// A one-page overlay whose bodies become objects 1 to 5 in the order listed. The page reaches its
// graphics state through a reference to object 5, so a form made from it works only if the objects
// its resources name are brought along too. `box` is pasted in as the /MediaBox, which lets a test
// move the corner or use real numbers.
std::string overlay_pdf(const std::string& box = "[0 0 200 100]") {
  return test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                          "<< /Type /Page /Parent 2 0 R /MediaBox " + box +
                              " /Contents 4 0 R /Resources << /ExtGState << /G 5 0 R >> >> >>",
                          test::stream_body("", "/G gs 1 0 0 rg 0 0 50 50 re f"), "<< /CA 0.5 >>"});
}

// Runs one of the two forms behind a single signature so that tests can loop over both. On failure
// it records the error and returns no bytes; the message after EXPECT_TRUE is evaluated only when
// the check fails, so error() isn't asked of a good result.
ByteVec placed(core::Document& base, core::Document& overlay, bool under, bool rewrite) {
  auto r = rewrite ? watermark_rewrite_placed(base, overlay, kOptions, under) : watermark_placed(base, overlay, under);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : ByteVec();
}

TEST(Watermark, WrapperStreams) {
  // Over the page, the old content is closed in q and Q first, so whatever graphics state it
  // leaves behind can't shift or colour the watermark. Under the page, the watermark has its own q
  // and Q and is drawn before the page's pair opens.
  EXPECT_EQ(wrapper_streams("QuorvelWatermark", false),
            (std::pair<std::string, std::string>{"q\n", "Q\nq /QuorvelWatermark Do Q\n"}));
  EXPECT_EQ(wrapper_streams("QuorvelWatermark2", true),
            (std::pair<std::string, std::string>{"q /QuorvelWatermark2 Do Q\nq\n", "Q\n"}));
}

TEST(Watermark, OverAndUnderInBothForms) {
  for (bool rewrite : {false, true}) {
    for (bool under : {false, true}) {
      auto base = load(test::pages_pdf(2));
      auto overlay = load(overlay_pdf());
      ByteVec out = placed(base, overlay, under, rewrite);
      auto r = load(out);
      ASSERT_EQ(r.page_count(), 2u);
      auto [before, after] = wrapper_streams("QuorvelWatermark", under);
      for (size_t i = 0; i < 2; ++i) {
        auto page = r.page(i);
        const Array& contents = *page->dict.get("Contents")->as_array();
        // One stream became three: the opening wrapper, the page's own content, the closing
        // wrapper. The middle one must come back exactly as it was, since the wrappers work from
        // outside it.
        ASSERT_EQ(contents.size(), 3u);
        EXPECT_EQ(data_of(r, contents[0]), before);
        EXPECT_EQ(data_of(r, contents[1]), "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET");
        EXPECT_EQ(data_of(r, contents[2]), after);
        auto xo = r.resolve(*page->resources.get("XObject"));
        const Object* form_ref = xo->as_dict()->get("QuorvelWatermark");
        ASSERT_TRUE(form_ref);
        auto form = r.get(*form_ref->as_ref());
        const Dict& fd = form->as_stream()->dict;
        EXPECT_TRUE(fd.get("Subtype")->is_name("Form"));
        EXPECT_EQ(fd.get("FormType")->as_int(), 1);
        // A form without /Matrix is drawn in the page's own units; any shift belongs to the
        // wrapper stream, as the next test shows.
        EXPECT_FALSE(fd.contains("Matrix"));
        EXPECT_EQ(*fd.get("BBox"), Object(Array{Object(0), Object(0), Object(200), Object(100)}));
        EXPECT_EQ(data_of(r, *form_ref), "/G gs 1 0 0 rg 0 0 50 50 re f");
        // Both /ExtGState and the entry G may be references in the output, so each is resolved
        // before it is read.
        auto gs = r.resolve(*r.resolve(*fd.get("Resources")->as_dict()->get("ExtGState"))->as_dict()->get("G"));
        EXPECT_EQ(gs->as_dict()->get("CA")->as_real(), 0.5);
        // The inherited font is on the page now, beside the form.
        EXPECT_TRUE(page->dict.get("Resources")->as_dict()->contains("Font"));
      }
      if (rewrite) {
        // The rewritten file gives the two wrappers the first object numbers, 1 and 2. The other
        // form appends to the base, so its output must begin with the base's bytes unchanged.
        EXPECT_EQ(data_of(r, Object(ObjRef{1, 0})), before);
        EXPECT_EQ(data_of(r, Object(ObjRef{2, 0})), after);
      } else {
        EXPECT_TRUE(test::text(out).starts_with(test::pages_pdf(2)));
      }
    }
  }
}

// A box away from 0 0 on either side: the form moves by the difference of
// the two corners, in its own pair of wrappers; a page at 0 0 keeps the
// plain pair.
TEST(Watermark, PlacedFromTheMediaBoxCorner) {
  for (bool rewrite : {false, true}) {
    std::vector<std::string> bodies{"<< /Type /Catalog /Pages 2 0 R >>",
                                    "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [100 50 300 250] >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
                                    "<< /Type /Page /Parent 2 0 R /MediaBox [100 50 300 250] >>"};
    auto base = load(test::build_pdf(bodies));
    // The overlay's corner is (-10, 20). For a page at (100, 50) the shift is 100 - (-10) = 110
    // and 50 - 20 = 30; for the page at (0, 0) it is 10 and -20.
    auto overlay = load(overlay_pdf("[-10 20 190 120]"));
    auto r = load(placed(base, overlay, false, rewrite));
    std::vector<std::string> after;
    std::vector<ObjRef> refs;
    for (size_t i = 0; i < 3; ++i) {
      auto page = r.page(i);
      const Array& contents = *page->dict.get("Contents")->as_array();
      // These pages have no /Contents, so the array holds just the two wrappers and the closing
      // one is at index 1.
      ASSERT_EQ(contents.size(), 2u);
      after.push_back(data_of(r, contents[1]));
      refs.push_back(*contents[1].as_ref());
    }
    EXPECT_EQ(after, (std::vector<std::string>{"Q\nq 1 0 0 1 110 30 cm /QuorvelWatermark Do Q\n",
                                               "Q\nq 1 0 0 1 10 -20 cm /QuorvelWatermark Do Q\n",
                                               "Q\nq 1 0 0 1 110 30 cm /QuorvelWatermark Do Q\n"}));
    // Pages with the same shift share one wrapper object, while a different shift needs another,
    // so references are compared here as well as text.
    EXPECT_EQ(refs[0], refs[2]);
    EXPECT_NE(refs[0], refs[1]);
  }
  // The opposite case: the page is at the origin and the overlay isn't, giving 0 - 5 = -5. Placed
  // under, the drawing command sits in the opening wrapper, which is object 1 of a rewritten file.
  auto base = load(test::pages_pdf(1));
  auto overlay = load(overlay_pdf("[5 0 205 100]"));
  auto r = load(placed(base, overlay, true, true));
  EXPECT_EQ(data_of(r, Object(ObjRef{1, 0})), "q 1 0 0 1 -5 0 cm /QuorvelWatermark Do Q\nq\n");
}

TEST(Watermark, ASecondRunTakesTheNextName) {
  auto base = load(test::pages_pdf(1));
  auto overlay = load(overlay_pdf());
  ByteVec once = placed(base, overlay, false, false);
  auto first = load(once);
  // The first output is the base of the second run, so its page already holds the name
  // QuorvelWatermark. Reusing that name would make the first run's wrapper draw the second form.
  ByteVec twice = placed(first, overlay, false, false);
  auto second = load(twice);
  auto page = second.page(0);
  auto xo = second.resolve(*page->resources.get("XObject"));
  EXPECT_TRUE(xo->as_dict()->contains("QuorvelWatermark"));
  EXPECT_TRUE(xo->as_dict()->contains("QuorvelWatermark2"));
  const Array& contents = *page->dict.get("Contents")->as_array();
  // The second pair goes around the first: index 0 is the new q, 1 the old q, 2 the page's
  // content, 3 the old closing wrapper and 4 the new one. The newer watermark is therefore painted
  // last.
  ASSERT_EQ(contents.size(), 5u);
  EXPECT_EQ(data_of(second, contents[0]), "q\n");
  EXPECT_EQ(data_of(second, contents[1]), "q\n");
  EXPECT_EQ(data_of(second, contents[4]), "Q\nq /QuorvelWatermark2 Do Q\n");
  EXPECT_EQ(data_of(second, contents[3]), "Q\nq /QuorvelWatermark Do Q\n");
  EXPECT_TRUE(test::text(twice).starts_with(test::text(once)));
}

TEST(Watermark, ContentShapesAndInlinedPages) {
  // Page 3: /Contents names an array of two streams; page 5: no /Contents;
  // the third page sits inlined in /Kids.
  std::string base = test::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 5 0 R << /Type /Page /Contents 7 0 R >>] /Count 3 /MediaBox [0 0 612 792] >>",
      "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
      "[6 0 R 7 0 R]",
      "<< /Type /Page /Parent 2 0 R >>",
      test::stream_body("", "(a) Tj"),
      test::stream_body("", "(b) Tj"),
  });
  for (bool rewrite : {false, true}) {
    auto doc = load(base);
    auto overlay = load(overlay_pdf("[0 0 595.28 841.89]"));
    auto r = load(placed(doc, overlay, false, rewrite));
    ASSERT_EQ(r.page_count(), 3u);
    auto p1 = r.page(0);
    const Array& c1 = *p1->dict.get("Contents")->as_array();
    // The two streams of the referenced array are listed directly between the wrappers, making 1 +
    // 2 + 1 = 4 entries; the array isn't nested as a single element.
    ASSERT_EQ(c1.size(), 4u);
    EXPECT_EQ(data_of(r, c1[1]), "(a) Tj");
    EXPECT_EQ(data_of(r, c1[2]), "(b) Tj");
    EXPECT_EQ(r.page(1)->dict.get("Contents")->as_array()->size(), 2u);
    // The inlined page gains no form, and its /Contents is still the single reference it had, not
    // an array of wrappers.
    EXPECT_FALSE(r.page(2)->resources.contains("XObject"));
    EXPECT_TRUE(r.page(2)->dict.get("Contents")->as_ref());
    auto xo = r.resolve(*r.page(0)->resources.get("XObject"));
    auto form = r.get(*xo->as_dict()->get("QuorvelWatermark")->as_ref());
    const Array& box = *form->as_stream()->dict.get("BBox")->as_array();
    // Real numbers in the overlay's box must reach the form's /BBox without being rounded to
    // integers.
    EXPECT_EQ(box[2].as_real(), 595.28);
    EXPECT_EQ(box[3].as_real(), 841.89);
  }
}

TEST(Watermark, SharedResourcesAreCopiedPerPage) {
  auto doc = load(test::pages_pdf(2));
  auto overlay = load(overlay_pdf());
  auto r = load(placed(doc, overlay, false, false));
  // The tree's own resources still hold only the font.
  auto tree = r.get(2, 0);
  const Dict& shared = *tree->as_dict()->get("Resources")->as_dict();
  EXPECT_EQ(shared.size(), 1u);
  EXPECT_TRUE(r.page(0)->dict.get("Resources")->as_dict()->contains("XObject"));
  EXPECT_TRUE(r.page(1)->dict.get("Resources")->as_dict()->contains("XObject"));
}

TEST(Watermark, Refusals) {
  auto base = load(test::pages_pdf(1));
  auto empty = load(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  for (bool rewrite : {false, true}) {
    auto r = rewrite ? watermark_rewrite_placed(base, empty, kOptions, false) : watermark_placed(base, empty, false);
    ASSERT_FALSE(r);
    // The message speaks of page index 0 because the watermark is taken from the overlay's first
    // page, and this overlay has none.
    EXPECT_EQ(r.error().display(), "page index 0 out of bounds (0 pages)");
  }
  // Objects 4 and 5 refer only to each other, so the page's /XObject never resolves to a
  // dictionary. The run must end with an error here, not loop or treat the entry as empty.
  auto cycle = load(test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 9 9] /Resources << /XObject 4 0 R >> >>", "5 0 R", "4 0 R"}));
  auto overlay = load(overlay_pdf());
  auto r = watermark_placed(cycle, overlay, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "circular reference involving object 5");
}

}  // namespace
}  // namespace quorvel::write
