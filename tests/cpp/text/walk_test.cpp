// The page walk over real documents: forms and their limits, matrices,
// resource chains and failures; image placements; unreadable page content;
// the page index; reading orders.

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/immediate.h"
#include "core/oc.h"
#include "core/pdf_fixture.h"
#include "text/lib.h"

namespace quorvel::text::extract {
namespace {

using test::build_pdf;
using test::stream_body;

// Owns the document, so it has to stay in scope while a test uses page records or sources taken
// from it.
struct Loaded {
  core::Document doc;
  // Each call makes its own object source and optional-content state, so repeated walks share only
  // the document. When oc_state yields nothing, the walk gets a null pointer instead of an empty
  // state.
  WalkResult walk(size_t page = 0, ReadingOrder order = ReadingOrder::Content) {
    core::Immediate src(doc);
    auto oc = core::oc::oc_state(doc);
    const core::PageRec& rec = doc.pages().at(page);
    return walk_with(src, rec, page, nullptr, oc ? &*oc : nullptr, order);
  }
};

// Object 1 catalog, 2 pages, 3 the page with `resources`, 4 its content;
// `extra` objects follow from 5 on.
Loaded load(std::string_view content, std::string_view resources, const std::vector<std::string>& extra = {},
            std::string_view catalog_extra = "", std::string_view page_extra = "") {
  // The place in this list gives the object number, so these four must stay first and in this
  // order: the references 2 0 R, 3 0 R and 4 0 R are written out by hand.
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R " + std::string(catalog_extra) + " >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " +
          std::string(resources) + " >> " + std::string(page_extra) + " >>",
      stream_body("", content),
  };
  // The first extra becomes object 5, the second object 6, and so on. Tests count their own
  // references from that.
  for (const auto& e : extra) bodies.push_back(e);
  auto doc = core::Document::load_with_password(test::bytes_of(build_pdf(bodies)), "");
  // An EXPECT and not an ASSERT, because the fatal form returns without a value and cannot be used
  // in a function that returns one.
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().display());
  return Loaded{std::move(*doc)};
}

// A bar follows each text, so the result shows where spans end as well as what they say: two spans
// give "before|after|", one joined span would give "beforeafter|".
std::string texts(const std::vector<TextSpan>& spans) {
  std::string s;
  for (const auto& t : spans) s += t.text + "|";
  return s;
}

// Compares whole entries, so both the cause and the kind have to match. Tests pair it with the
// total size of the list to show that no other entry was added.
size_t count(const ExtractReport& r, const SkippedText& t) {
  return static_cast<size_t>(std::count(r.skipped.begin(), r.skipped.end(), t));
}

// One and the same entry stands for three refusals below: a form that invokes itself, a chain that
// is too deep, and too many images on a page.
const SkippedText kNesting{cause::NestingLimit{}, SkippedKind::FormContent};

// The form has no /Resources of its own, so its inner /X0 is looked up in the page's resources and
// leads back to the form itself.
TEST(Walk, SelfInvokingForm) {
  auto d = load("/X0 Do", "/XObject << /X0 5 0 R >>",
                {stream_body("/Type /XObject /Subtype /Form /BBox [0 0 10 10]", "/F 1 Tf (t) Tj /X0 Do")});
  WalkResult w = d.walk();
  EXPECT_EQ(w.spans.size(), 1u);  // the form once: it is not run again on its own chain
  EXPECT_EQ(count(w.report, kNesting), 1u);
  // The total also shows that the font name /F, which no resource dictionary defines, adds no
  // entry.
  EXPECT_EQ(w.report.skipped.size(), 1u);
}

TEST(Walk, ManyDoOfOneImage) {
  std::string content;
  for (int i = 0; i < 5000; ++i) content += "/Im Do\n";
  auto d = load(content, "/XObject << /Im 5 0 R >>",
                {stream_body("/Type /XObject /Subtype /Image /Width 2 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                             "123456")});
  WalkResult w = d.walk();
  EXPECT_EQ(w.images.size(), 4096u);
  // 5000 requests less the 4096 placed leaves 904. Each refused Do gets its own entry; they are
  // not merged into one.
  EXPECT_EQ(count(w.report, kNesting), 904u);
}

TEST(Walk, NestedFormsAndTheirLimits) {
  // Forms 5 .. 24: each draws the next; form 20 (depth 16) draws the image.
  std::vector<std::string> extra;
  // Pass i writes object 5 + i, which shows d(i + 1) and names object 6 + i as /N. Pass 0 is
  // object 5 with d1; pass 15 is object 20 with d16.
  for (int i = 0; i < 20; ++i) {
    std::string next = i == 15 ? "/Im Do" : "/N Do";
    // Every form carries its own /N, so the same name leads to a different form at each level and
    // no form is on its own chain. Only the depth can stop the walk here.
    extra.push_back(stream_body("/Subtype /Form /Resources << /XObject << /N " + std::to_string(6 + i) +
                                    " 0 R /Im 30 0 R >> >>",
                                "/F 1 Tf (d" + std::to_string(i + 1) + ") Tj " + next));
  }
  while (extra.size() < 25) extra.push_back("null");
  // Twenty forms take objects 5 to 24 and the null padding 25 to 29, which puts the image at 30,
  // the number written in each form's resources.
  extra.push_back(stream_body("/Subtype /Image /Width 1 /Height 1", "x"));  // object 30
  auto d = load("/N Do", "/XObject << /N 5 0 R >>", extra);
  WalkResult w = d.walk();
  // The texts d1 to d16. The form at depth 16 still shows its text; what is refused is the Do
  // inside it.
  EXPECT_EQ(w.spans.size(), 16u);
  EXPECT_TRUE(w.images.empty());  // asked for at depth 16
  // The one entry is for the image. Objects 21 to 24 are never asked for, since form 20 invokes
  // /Im and not /N.
  EXPECT_EQ(count(w.report, kNesting), 1u);
}

TEST(Walk, DoOutcomes) {
  auto d = load("/Gone Do /Gone Do /Gone Do /PS Do /NoType Do /Num Do", "/XObject << /PS 5 0 R /NoType 6 0 R /Num 7 0 R >>",
                {stream_body("/Subtype /PS", "x"), stream_body("", "x"), "42"});
  WalkResult w = d.walk();
  const SkippedText missing{cause::MissingResource{}, SkippedKind::XObject};
  EXPECT_EQ(count(w.report, missing), 4u);  // three names not found, and a number
  // The total equals the count above, so the /PS stream and the stream without a /Subtype are
  // passed over without an entry.
  EXPECT_EQ(w.report.skipped.size(), 4u);
  EXPECT_EQ(w.report.hidden, 0u);
}

// Object 7 is the layer, switched off by the catalog's default configuration. The form /OFF and
// the image both point to it through /OC, while the form /ON has no /OC and is shown.
TEST(Walk, OptionalContent) {
  auto d = load("/F 1 Tf /OFF Do /ON Do /Im Do", "/XObject << /OFF 5 0 R /ON 6 0 R /Im 8 0 R >>",
                {stream_body("/Subtype /Form /OC 7 0 R", "(hidden) Tj"), stream_body("/Subtype /Form", "(shown) Tj"),
                 "<< /Type /OCG /Name (Layer) >>", stream_body("/Subtype /Image /Width 1 /Height 1 /OC 7 0 R", "x")},
                "/OCProperties << /OCGs [7 0 R] /D << /OFF [7 0 R] >> >>");
  WalkResult w = d.walk();
  EXPECT_EQ(texts(w.spans), "shown|");
  EXPECT_TRUE(w.images.empty());
  // One for the form and one for the image. Hidden content is counted here and is not listed as
  // skipped, so the two results stay apart.
  EXPECT_EQ(w.report.hidden, 2u);
  EXPECT_TRUE(w.report.skipped.empty());
}

// Extras are numbered from 5: the three forms are 5 to 7, Courier is 8 and Helvetica is 9. Page
// and form /Own both call their font F, so only the resource lookup decides which one is used.
TEST(Walk, FormMatrixAndResources) {
  auto d = load("/F 10 Tf /M2 Do /M5 Do /Own Do BT (page) Tj ET",
                "/Font << /F 9 0 R >> /XObject << /M2 5 0 R /M5 6 0 R /Own 7 0 R >>",
                {stream_body("/Subtype /Form /Matrix [2 0 0 2 10 10]", "BT (a) Tj ET"),
                 stream_body("/Subtype /Form /Matrix [1 0 0 1 5]", "BT (b) Tj ET"),
                 stream_body("/Subtype /Form /Resources << /Font << /F 8 0 R >> >>", "/F 10 Tf BT (c) Tj ET"),
                 "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  WalkResult w = d.walk();
  ASSERT_EQ(w.spans.size(), 4u);
  // The form matrix doubles and then moves by 10, 10: the text origin 0, 0 lands on 10, 10 and the
  // size 10 set on the page becomes 20.
  EXPECT_EQ(w.spans[0].x, 10.0f);
  EXPECT_EQ(w.spans[0].y, 10.0f);
  EXPECT_EQ(w.spans[0].size, 20.0f);
  EXPECT_EQ(w.spans[0].font_name, "Helvetica");  // the page's font through the chain
  // This matrix has five numbers instead of six. It is ignored as a whole: a partial reading would
  // have moved the text to x 5.
  EXPECT_EQ(w.spans[1].x, 0.0f);
  EXPECT_EQ(w.spans[1].size, 10.0f);
  EXPECT_EQ(w.spans[2].font_name, "Courier");  // the form's own
  // This field holds the resource name from the content stream, whereas font_name holds the
  // /BaseFont behind it.
  EXPECT_EQ(w.spans[2].font, "F");
  EXPECT_EQ(w.spans[3].font_name, "Helvetica");  // the page's state after the forms
}

TEST(Walk, FormFailures) {
  // Two hundred arrays opened and never closed, which the walk reports as a syntax error.
  std::string deep(200, '[');
  auto d = load("/F 1 Tf (before) Tj /Bad Do /Filt Do /Flate Do (after) Tj",
                "/XObject << /Bad 5 0 R /Filt 6 0 R /Flate 7 0 R >>",
                {stream_body("/Subtype /Form", "(in) Tj " + deep), stream_body("/Subtype /Form /Filter /FooDecode", "x"),
                 stream_body("/Subtype /Form /Filter /FlateDecode", "not flate data")});
  WalkResult w = d.walk();
  // The text "in" comes before the error in its form and is still dropped: a form that fails part
  // way gives nothing, while the page around it goes on.
  EXPECT_EQ(texts(w.spans), "before|after|");
  ASSERT_EQ(w.report.skipped.size(), 3u);
  // Entries follow the order of the Do operators, so the index tells which form is meant.
  EXPECT_EQ(w.report.skipped[0], (SkippedText{cause::SyntaxError{}, SkippedKind::FormContent}));
  EXPECT_EQ(w.report.skipped[1], (SkippedText{cause::UnsupportedFilter{"FooDecode"}, SkippedKind::FormContent}));
  EXPECT_EQ(w.report.skipped[2], (SkippedText{cause::ReadError{}, SkippedKind::FormContent}));
}

TEST(Walk, PageContentFailures) {
  // Built by hand because load writes the page content with an empty stream dictionary and so
  // cannot give it a /Filter.
  auto bad_filter = core::Document::load_with_password(
      test::bytes_of(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                stream_body("/Filter /FooDecode", "BT (x) Tj ET")})),
      "");
  ASSERT_TRUE(bad_filter);
  Loaded a{std::move(*bad_filter)};
  WalkResult w = a.walk();
  EXPECT_TRUE(w.spans.empty());
  ASSERT_EQ(w.report.skipped.size(), 1u);
  // The cause is the same as for a form with this filter; only the kind tells that the whole page
  // was lost.
  EXPECT_EQ(w.report.skipped[0], (SkippedText{cause::UnsupportedFilter{"FooDecode"}, SkippedKind::PageContent}));

  auto bad_flate = core::Document::load_with_password(
      test::bytes_of(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>",
                                stream_body("/Filter /FlateDecode", "garbage")})),
      "");
  ASSERT_TRUE(bad_flate);
  Loaded b{std::move(*bad_flate)};
  WalkResult r = b.walk();
  EXPECT_EQ(r.report.skipped, (std::vector<SkippedText>{{cause::ReadError{}, SkippedKind::PageContent}}));

  // A lexer error late in the page: nothing of the page remains.
  auto c = load("/F 1 Tf (a) Tj /Im Do 0 0 100 2 re f " + std::string(200, '['), "/XObject << /Im 5 0 R >>",
                {stream_body("/Subtype /Image /Width 1 /Height 1", "x")});
  WalkResult cr = c.walk();
  // The text and the image come before the error and would be valid alone. They are dropped with
  // the rest, as in a form.
  EXPECT_TRUE(cr.spans.empty());
  EXPECT_TRUE(cr.images.empty());
  EXPECT_EQ(cr.report.skipped, (std::vector<SkippedText>{{cause::SyntaxError{}, SkippedKind::PageContent}}));
}

TEST(Walk, FallbackFontAndPageIndex) {
  // Three pages, the same content; the index is stamped on every span and
  // image, forms included; /Rotate changes nothing.
  std::vector<std::string> bodies = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>"};
  // The pages are objects 3 to 5 and share content 6, form 7 and image 8, with /Rotate 0, 90 and
  // 180.
  for (int i = 0; i < 3; ++i) {
    bodies.push_back("<< /Type /Page /Parent 2 0 R /Rotate " + std::to_string(i * 90) +
                     " /Contents 6 0 R /Resources << /XObject << /Fx 7 0 R /Im 8 0 R >> >> >>");
  }
  bodies.push_back(stream_body("", "BT /Missing 10 Tf 1 2 Td (AB) Tj ET /Fx Do /Im Do"));
  // Without /Resources of its own, the form finds /Im through the page. Each page therefore places
  // the image twice, once from the form and once from its own content.
  bodies.push_back(stream_body("/Subtype /Form", "BT /Missing 10 Tf (C) Tj ET /Im Do"));
  bodies.push_back(stream_body("/Subtype /Image /Width 1 /Height 1", "x"));
  auto doc = core::Document::load_with_password(test::bytes_of(build_pdf(bodies)), "");
  ASSERT_TRUE(doc);
  Loaded d{std::move(*doc)};
  for (size_t p = 0; p < 3; ++p) {
    WalkResult w = d.walk(p);
    ASSERT_EQ(w.spans.size(), 2u);
    ASSERT_EQ(w.images.size(), 2u);
    for (auto& s : w.spans) EXPECT_EQ(s.page, p);
    for (auto& i : w.images) EXPECT_EQ(i.page, p);
    const TextSpan& s = w.spans[0];
    EXPECT_EQ(s.x, 1.0f);
    EXPECT_EQ(s.y, 2.0f);
    EXPECT_EQ(s.end_x, 11.0f);  // 500 thousandths of 10, twice
    // The baseline is at 2 and the size is 10, so the fallback box reaches 0.8 of the size above
    // it (2 + 8) and 0.2 below it (2 - 2).
    EXPECT_FLOAT_EQ(s.bbox.y1, 10.0f);
    EXPECT_FLOAT_EQ(s.bbox.y0, 0.0f);
    EXPECT_TRUE(w.report.skipped.empty());
  }
}

// The thirteen images come in content order: three placements of /A, then /W1 to /W7, /S1, /S2 and
// the inline image. The indexes below rely on that order.
TEST(Walk, ImagePlacements) {
  auto d = load(
      "q 200 0 0 100 50 600 cm /A Do Q q 0 100 -100 0 300 400 cm /A Do Q q -10 0 0 -10 0 0 cm /A Do Q "
      "/W1 Do /W2 Do /W3 Do /W4 Do /W5 Do /W6 Do /W7 Do /S1 Do /S2 Do BI /W 3 /H 2 /IM true ID \x01\x02 EI",
      "/XObject << /A 5 0 R /W1 6 0 R /W2 7 0 R /W3 8 0 R /W4 9 0 R /W5 10 0 R /W6 11 0 R /W7 12 0 R /S1 13 0 R "
      "/S2 14 0 R >>",
      {stream_body("/Subtype /Image /Width 640 /Height 480", "x"), stream_body("/Subtype /Image /Width 640.7", "x"),
       stream_body("/Subtype /Image /Width -5", "x"), stream_body("/Subtype /Image /Width 0.5", "x"),
       stream_body("/Subtype /Image /Width 15 0 R", "x"), stream_body("/Subtype /Image /Width 1000000000000", "x"),
       stream_body("/Subtype /Image /Width (640)", "x"), stream_body("/Subtype /Image", "x"),
       stream_body("/Subtype /Image /ImageMask true", "x"), stream_body("/Subtype /Image /ImageMask 1", "x"), "640"});
  WalkResult w = d.walk();
  ASSERT_EQ(w.images.size(), 13u);
  // The box is the unit square put through the current matrix: x runs from 50 to 50 + 200 and y
  // from 600 to 600 + 100.
  EXPECT_EQ(w.images[0].bbox, (core::Rect{50, 600, 250, 700}));
  EXPECT_EQ(w.images[0].width, 640u);
  EXPECT_EQ(w.images[0].height, 480u);
  // A quarter turn: x is 300 - 100v and y is 400 + 100u for u and v from 0 to 1. The corners are
  // sorted, so the box still has its lower values first.
  EXPECT_EQ(w.images[1].bbox, (core::Rect{200, 400, 300, 500}));
  EXPECT_EQ(w.images[2].bbox, (core::Rect{-10, -10, 0, 0}));
  std::vector<uint32_t> widths;
  for (size_t i = 3; i < 10; ++i) widths.push_back(w.images[i].width);
  // In order: 640.7 is cut to 640, -5 and 0.5 become 0, the reference to object 15 is followed to
  // 640, a number too large stops at the 32-bit maximum, and a string or no entry gives 0.
  EXPECT_EQ(widths, (std::vector<uint32_t>{640, 0, 0, 640, 4294967295u, 0, 0}));
  EXPECT_TRUE(w.images[10].stencil);
  // /ImageMask 1 is a number and not the boolean true, so it does not make a stencil.
  EXPECT_FALSE(w.images[11].stencil);
  EXPECT_TRUE(w.images[12].stencil);
  EXPECT_TRUE(w.images[12].inline_image);
  EXPECT_EQ(w.images[12].width, 3u);
  EXPECT_FALSE(w.images[0].inline_image);
}

// Both texts lie on one baseline from left to right, so content order and geometric order must
// give the same spans. The filled bar between them supplies a ruling.
TEST(Walk, OrdersAndEntryPoints) {
  auto d = load("BT /F1 10 Tf (one) Tj 0 0 100 2 re f (two) Tj ET", "/Font << /F1 5 0 R >>",
                {"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"});
  core::Immediate src(d.doc);
  const core::PageRec& rec = d.doc.pages().at(0);
  auto content = page_spans_and_rulings_with(src, rec, 0, nullptr, nullptr, nullptr, ReadingOrder::Content);
  auto geometric = page_spans_and_rulings_with(src, rec, 0, nullptr, nullptr, nullptr, ReadingOrder::Geometric);
  auto tree = page_spans_and_rulings_with(src, rec, 0, nullptr, nullptr, nullptr, ReadingOrder::StructureTree);
  EXPECT_EQ(content.spans, geometric.spans);
  EXPECT_EQ(content.rulings, geometric.rulings);
  EXPECT_EQ(content.report.order, ReadingOrder::Content);
  // The report names the order that was used, even where the result does not differ.
  EXPECT_EQ(geometric.report.order, ReadingOrder::Geometric);
  EXPECT_EQ(tree.spans, content.spans);
  EXPECT_EQ(tree.report.order, ReadingOrder::Content);  // no structure tree: content order

  FontCache cache;
  auto spans = extract_spans_reporting_cached(d.doc, rec, 0, cache, ReadingOrder::Content);
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->first, content.spans);
  // The content uses one font, so one entry is left in the cache the caller passed in.
  EXPECT_EQ(cache.size(), 1u);
  auto images = placed_images_reporting_cached(d.doc, rec, 0, cache);
  ASSERT_TRUE(images);
  // The content has no Do. That is an empty list inside a successful result, not an error.
  EXPECT_TRUE(images->images.empty());
  EXPECT_EQ(images->report.order, ReadingOrder::Content);
}

}  // namespace
}  // namespace quorvel::text::extract
