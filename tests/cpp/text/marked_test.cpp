// Marked content: artifact classes, accessibility texts, reversed
// characters, ActualText, optional content and structure identities.

#include <gtest/gtest.h>

#include "core/immediate.h"
#include "core/oc.h"
#include "core/pdf_fixture.h"
#include "exec_test_util.h"
#include "text/extract/walk.h"

namespace quorvel::text::extract {
namespace {

using core::Object;
using test::dict;
using test::MemSource;
using test::nm;
using test::str;

using Out = test::Executed;
using test::execute;

// Each case paints a single span and compares its whole artifact value. The resources hold one
// named property list, Hdr, so /Artifact /Hdr finds its type and subtype there, while /Nowhere
// finds nothing and still yields a plain Artifact without a subtype.
TEST(Marked, ArtifactClasses) {
  core::Dict res = dict({{"Properties", Object(dict({{"Hdr", Object(dict({{"Type", nm("Pagination")},
                                                                       {"Subtype", nm("Header")}}))}}))}});
  // An empty artifact means the span is ordinary text. The rows pin these rules: the tag decides,
  // so /Span with /Type /Pagination is no artifact; /Type and /Subtype count only as names, so the
  // strings (Page) and (X) are ignored; an unlisted type such as /Margin falls back to the plain
  // kind; and a /P nested inside an artifact stays one.
  struct Case {
    const char* content;
    std::optional<Artifact> artifact;
  } cases[] = {
      {"/Artifact BMC (a) Tj EMC", Artifact{ArtifactKind::Artifact, std::nullopt}},
      {"/Artifact /Hdr BDC (a) Tj EMC", Artifact{ArtifactKind::Pagination, "Header"}},
      {"/Artifact <</Type /Layout /Subtype /Watermark>> BDC (a) Tj EMC", Artifact{ArtifactKind::Layout, "Watermark"}},
      {"/Artifact <</Type /Margin>> BDC (a) Tj EMC", Artifact{ArtifactKind::Artifact, std::nullopt}},
      {"/Artifact <</Type (Page) /Subtype (X)>> BDC (a) Tj EMC", Artifact{ArtifactKind::Artifact, std::nullopt}},
      {"/Artifact <</Type /Background>> BDC (a) Tj EMC", Artifact{ArtifactKind::Background, std::nullopt}},
      {"/Artifact /Nowhere BDC (a) Tj EMC", Artifact{ArtifactKind::Artifact, std::nullopt}},
      {"/Span <</Type /Pagination>> BDC (a) Tj EMC", std::nullopt},
      {"/Artifact BMC EMC (a) Tj", std::nullopt},
      {"/Artifact BMC /P BMC (a) Tj EMC EMC", Artifact{ArtifactKind::Artifact, std::nullopt}},
  };
  for (const Case& c : cases) {
    Out o = execute(c.content, res);
    // This must stop the test on a mismatch, because the next line indexes the first span.
    ASSERT_EQ(o.spans.size(), 1u) << c.content;
    EXPECT_EQ(o.spans[0].artifact, c.artifact) << c.content;
  }
}

TEST(Marked, TextsInnermostFirst) {
  // Each property is looked up on its own through the open sequences. For (a) the inner /Span
  // supplies alt and expansion but no language, so "de" comes from the outer /P. After the first
  // EMC only "de" is left for (b), and after the second nothing is left for (c).
  Out o = execute("/P <</Lang (de)>> BDC /Span <</Alt (x) /E (expanded)>> BDC (a) Tj EMC (b) Tj EMC (c) Tj");
  ASSERT_EQ(o.spans.size(), 3u);
  EXPECT_EQ(o.spans[0].lang, "de");
  EXPECT_EQ(o.spans[0].alt, "x");
  EXPECT_EQ(o.spans[0].expansion, "expanded");
  EXPECT_EQ(o.spans[1].lang, "de");
  EXPECT_FALSE(o.spans[1].alt);
  EXPECT_FALSE(o.spans[2].lang);
  // Stray EMCs change nothing.
  Out s = execute("/Artifact BMC EMC EMC EMC (a) Tj");
  // The first EMC closes the artifact and the next two meet an empty stack. The text must still
  // come out, and outside the artifact.
  ASSERT_EQ(s.spans.size(), 1u);
  EXPECT_FALSE(s.spans[0].artifact);
}

TEST(Marked, ReversedChars) {
  // The whole string is turned round, spaces included, so " cba " becomes " abc " with a space
  // still at each end. The same letters after EMC stay "cba", and the logical flag tells the two
  // cases apart.
  Out o = execute("/ReversedChars BMC ( cba ) Tj EMC (cba) Tj");
  ASSERT_EQ(o.spans.size(), 2u);
  EXPECT_EQ(o.spans[0].text, " abc ");
  EXPECT_TRUE(o.spans[0].logical);
  EXPECT_EQ(o.spans[1].text, "cba");
  EXPECT_FALSE(o.spans[1].logical);
}

TEST(Marked, ActualText) {
  // The replacement text stands for everything shown in the sequence, so the two strings of the TJ
  // array give one span. Its text comes from the property, but its geometry comes from the glyphs:
  // both together advance 10 units at size 10, and the ascent is 0.8 of the size, 8.
  Out o = execute("/F 10 Tf /Span <</ActualText (fi)>> BDC [(f) (i)] TJ EMC (x) Tj");
  ASSERT_EQ(o.spans.size(), 2u);
  EXPECT_EQ(o.spans[0].text, "fi");
  EXPECT_TRUE(o.spans[0].logical);
  EXPECT_FLOAT_EQ(o.spans[0].end_x, 10.0f);
  EXPECT_FLOAT_EQ(o.spans[0].bbox.x1, 10.0f);
  EXPECT_FLOAT_EQ(o.spans[0].ascent, 8.0f);
  // The next span starts where the replaced glyphs ended, so swapping the text does not disturb
  // the pen position.
  EXPECT_EQ(o.spans[1].x, 10.0f);
  // An empty replacement differs from a missing one: it removes the text of both Tj operators, and
  // no empty span is left behind.
  EXPECT_TRUE(execute("/Span <</ActualText ()>> BDC (a) Tj (b) Tj EMC").spans.empty());
  // UTF-16 with the byte-order mark, kept as written (never reversed).
  Out u = execute("/ReversedChars BMC /Span <</ActualText <FEFF00610062>>> BDC (x) Tj EMC EMC");
  ASSERT_EQ(u.spans.size(), 1u);
  EXPECT_EQ(u.spans[0].text, "ab");
}

// The page opens an artifact and then draws a form that shows text and ends with two EMCs of its
// own. With a shared stack, the form's text would inherit the artifact and its first EMC would
// close the page's sequence, so both expectations at the end would fail.
TEST(Marked, FormsStartWithAnEmptyStack) {
  auto pdf = test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /XObject << /X 5 0 R >> >> >>",
                              test::stream_body("", "/Artifact BMC /X Do (page) Tj EMC"),
                              test::stream_body("/Subtype /Form", "(form) Tj EMC EMC")});
  auto doc = core::Document::load_with_password(test::bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  core::Immediate src(*doc);
  WalkResult w = walk_with(src, doc->pages()[0], 0, nullptr, nullptr, ReadingOrder::Content);
  ASSERT_EQ(w.spans.size(), 2u);
  EXPECT_FALSE(w.spans[0].artifact);  // the form's text
  EXPECT_TRUE(w.spans[1].artifact);   // the form's EMCs did not close the page's sequence
}

// One hidden sequence wraps text, a stroked line, an image XObject and an inline image. /L names
// object 6, the group listed under /OFF, so the same page is walked with and without the optional
// content state to show that the state alone makes the difference.
TEST(Marked, OptionalContentHidesAll) {
  auto pdf = test::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >> >>",
       "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Properties << /L 6 0 R >> /XObject << /Im 5 0 R >> "
       ">> >>",
       test::stream_body("", "/OC /L BDC /F 1 Tf (hidden) Tj 0 0 m 100 0 l S /Im Do BI /W 1 /H 1 ID x EI EMC (shown) Tj"),
       test::stream_body("/Subtype /Image /Width 1 /Height 1", "x"), "<< /Type /OCG /Name (L) >>"});
  auto doc = core::Document::load_with_password(test::bytes_of(pdf), "");
  ASSERT_TRUE(doc);
  core::Immediate src(*doc);
  auto oc = core::oc::oc_state(*doc);
  ASSERT_TRUE(oc);
  WalkResult hidden = walk_with(src, doc->pages()[0], 0, nullptr, &*oc, ReadingOrder::Content);
  ASSERT_EQ(hidden.spans.size(), 1u);
  EXPECT_EQ(hidden.spans[0].text, "shown");
  EXPECT_TRUE(hidden.rulings.empty());
  EXPECT_TRUE(hidden.images.empty());
  // The count is 1 although text, a line and two images were left out, so it is not one per
  // painted object.
  EXPECT_EQ(hidden.report.hidden, 1u);
  EXPECT_TRUE(hidden.report.skipped.empty());
  // The pen moved past the hidden text.
  EXPECT_GT(hidden.spans[0].x, 0.0f);
  // Without a state nothing is hidden: both texts, the 100-unit line, and two images, one from /Im
  // Do and one from BI.
  WalkResult all = walk_with(src, doc->pages()[0], 0, nullptr, nullptr, ReadingOrder::Content);
  EXPECT_EQ(all.spans.size(), 2u);
  EXPECT_EQ(all.rulings.size(), 1u);
  EXPECT_EQ(all.images.size(), 2u);
  EXPECT_EQ(all.report.hidden, 0u);
}

TEST(Marked, StructureIdentities) {
  using Id = core::structure::MarkedContentId;
  // The last argument becomes the first half of each identity and the MCID the second. The
  // innermost open MCID wins: (a) gets 9, (b) falls back to 2 once the /Span closes, and (c) has
  // none.
  Out o = execute("/P <</MCID 2>> BDC /Span <</MCID 9>> BDC (a) Tj EMC (b) Tj EMC (c) Tj", {}, Marker::Recorded, 4);
  EXPECT_EQ(o.ids, (std::vector<std::optional<Id>>{Id{4, 9}, Id{4, 2}, std::nullopt}));
  // An MCID alone is not enough: without the first half there is no identity, yet the span keeps
  // its slot in ids as an empty entry.
  Out none = execute("/P <</MCID 2>> BDC (a) Tj EMC", {}, Marker::Recorded, std::nullopt);
  EXPECT_EQ(none.ids, (std::vector<std::optional<Id>>{std::nullopt}));
  // 4294967296 is 2^32, one more than 32 unsigned bits can hold; -1 is negative; 2.0 is a real
  // number rather than an integer. The text is still shown in each case, only without an identity.
  for (const char* bad : {"4294967296", "-1", "2.0"}) {
    Out b = execute(std::string("/P <</MCID ") + bad + ">> BDC (a) Tj EMC", {}, Marker::Recorded, 4);
    EXPECT_EQ(b.ids, (std::vector<std::optional<Id>>{std::nullopt})) << bad;
  }
  // The MCID may also sit in a named property list, which is reached through the resources just
  // like the artifact properties.
  core::Dict res = dict({{"Properties", Object(dict({{"M", Object(dict({{"MCID", 7}}))}}))}});
  Out named = execute("/P /M BDC (a) Tj EMC", res, Marker::Recorded, 1);
  EXPECT_EQ(named.ids, (std::vector<std::optional<Id>>{Id{1, 7}}));
  // ActualText: one span, one identity.
  Out at = execute("/Span <</MCID 3 /ActualText (ab)>> BDC (a) Tj (b) Tj EMC", {}, Marker::Recorded, 1);
  // The ids run parallel to the spans, so merging two Tj operators into one span must also leave a
  // single id.
  EXPECT_EQ(at.spans.size(), 1u);
  EXPECT_EQ(at.ids.size(), 1u);
}

}  // namespace
}  // namespace quorvel::text::extract
