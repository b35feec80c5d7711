/*
 * Builds small PDFs in memory and checks which images the extractor collects from a page, and what
 * is made of a page's /Thumb entry. Extra object bodies are numbered from 5 in list order, so
 * references such as 6 0 R in the resource strings must follow the position of a body in its list.
 * The drawing-order cases tell images apart by width alone, while later tests look at samples,
 * limits and thumbnail fields.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/catalog/thumbnail.h"
#include "render/extract/extract.h"
#include "render_fixture.h"

using namespace quorvel;

namespace {

// Builds binary data one byte at a time, so a zero byte is kept. A string made from a plain
// literal would stop at it.
std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// Objects 5.. are the page's XObjects or whatever the case needs.
render::extract::ExtractedImages extract(const std::string& content, const std::string& resources,
                                         const std::vector<std::string>& more) {
  // The result of page(0) is used unchecked, so the generated document has to load and have a
  // page.
  core::Document doc = test::load(test::doc_pdf(content, "/MediaBox [0 0 10 10] /Resources " + resources, more, ""));
  return render::extract::extract_page_images(doc, *doc.page(0));
}

// The two grey images differ in width, which is what identifies them in the expected lists.
const std::string kGrey1x1 = test::image_body("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", bytes({7}));
const std::string kGrey2x1 =
    test::image_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", bytes({9, 9}));

// Without extra the form has no /Resources of its own, which the cases that fall back to the
// page's resources rely on.
std::string form(const std::string& content, const std::string& extra = "") {
  return test::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 10 10] " + extra, content);
}

}  // namespace

TEST(ExtractImages, DrawingOrderAndRepeats) {
  struct Case {
    const char* name;
    std::string content;
    std::string resources;
    std::vector<std::string> more;
    // One width for each image drawn, in drawing order and with repeats. For /F Do /B Do /F Do /F
    // Do, where F draws the narrow image, that is 1, 2, 1, 1.
    std::vector<uint32_t> widths;
  };
  // Cases that contain something unusable mostly draw a good image after it, which shows that the
  // walk goes on past the bad one.
  const Case cases[] = {
      {"an image drawn twice is listed twice", "/A Do /A Do", "<< /XObject << /A 5 0 R >> >>", {kGrey1x1}, {1, 1}},
      {"a form drawing one image, used three times", "/F Do /B Do /F Do /F Do",
       "<< /XObject << /F 5 0 R /A 6 0 R /B 7 0 R >> >>", {form("/A Do"), kGrey1x1, kGrey2x1}, {1, 2, 1, 1}},
      {"a form's own resources shadow the page's", "/A Do /F Do",
       "<< /XObject << /A 5 0 R /F 6 0 R >> >>",
       {kGrey1x1, form("/A Do", "/Resources << /XObject << /A 7 0 R >> >>"), kGrey2x1}, {1, 2}},
      {"a form without resources finds the page's", "/F Do", "<< /XObject << /A 5 0 R /F 6 0 R >> >>",
       {kGrey1x1, form("/A Do")}, {1}},
      {"a form that draws itself gives its images once", "/F Do", "<< /XObject << /F 5 0 R /A 6 0 R >> >>",
       {form("/A Do /F Do", "/Resources << /XObject << /F 5 0 R /A 6 0 R >> >>"), kGrey1x1},
       {1}},
      {"stencil masks are skipped", "/S Do /A Do", "<< /XObject << /S 5 0 R /A 6 0 R >> >>",
       {test::stream_body("/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true", bytes({0x0F})), kGrey1x1},
       {1}},
      {"an inline RGB image at its own size", "BI /W 3 /H 1 /BPC 8 /CS /RGB ID " + std::string(9, 'x') + " EI", "<< >>",
       {}, {3}},
      {"missing, non-stream and unknown XObjects are skipped", "/M Do /N Do /P Do /A Do",
       "<< /XObject << /N 5 0 R /P 6 0 R /A 7 0 R >> >>",
       {"<< /Subtype /Image >>", test::stream_body("/Subtype /PS", "x"), kGrey1x1}, {1}},
      {"undecodable data contributes nothing", "/X Do /A Do", "<< /XObject << /X 5 0 R /A 6 0 R >> >>",
       {test::image_body("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /Magic", "x"),
        kGrey1x1},
       {1}},
      {"samples that run short give no image", "/X Do", "<< /XObject << /X 5 0 R >> >>",
       {test::image_body("/Width 4 /Height 4 /BitsPerComponent 8 /ColorSpace /DeviceGray", "abc")}, {}},
      {"sizes past the image caps give no image", "/X Do /Y Do", "<< /XObject << /X 5 0 R /Y 6 0 R >> >>",
       {test::image_body("/Width 4294967295 /Height 4294967295 /BitsPerComponent 8 /ColorSpace /DeviceGray", "abc"),
        test::image_body("/Width 65536 /Height 65536 /BitsPerComponent 1 /ColorSpace /DeviceGray", "abc")},
       {}},
  };
  for (const Case& c : cases) {
    auto r = extract(c.content, c.resources, c.more);
    std::vector<uint32_t> widths;
    for (const auto& p : r.images) widths.push_back(p.width);
    EXPECT_EQ(widths, c.widths) << c.name;
    // Skipping an image or refusing a form that draws itself does not count as being cut short.
    EXPECT_FALSE(r.cut_short) << c.name;
  }
}

TEST(ExtractImages, PixelsAndMasks) {
  auto r = extract("/A Do", "<< /XObject << /A 5 0 R >> >>",
                   {test::image_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /CS0 /SMask 6 0 R", bytes({0, 1})),
                    test::image_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", bytes({255, 0}))});
  // /CS0 is not defined anywhere: the bare name reaches the image reader.
  ASSERT_EQ(r.images.size(), 1u);
  // Pixels take four bytes, so these are the alpha values of the two pixels, and they follow the
  // mask samples 255 and 0.
  EXPECT_EQ(r.images[0].data[3], 255);
  EXPECT_EQ(r.images[0].data[7], 0);  // the soft mask applied
  // Here the page resources define /CS0, and the name is looked up there: a palette with red at 0
  // and green at 1.
  auto indexed = extract("/A Do", "<< /XObject << /A 5 0 R >> /ColorSpace << /CS0 [/Indexed /DeviceRGB 1 <FF000000FF00>] >> >>",
                         {test::image_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /CS0", bytes({1, 0}))});
  ASSERT_EQ(indexed.images.size(), 1u);
  // The samples 1 and 0 select green and then red, both opaque.
  EXPECT_EQ(std::vector<uint8_t>(indexed.images[0].data.begin(), indexed.images[0].data.end()),
            (std::vector<uint8_t>{0, 255, 0, 255, 255, 0, 0, 255}));
}

TEST(ExtractImages, ContentThatCannotBeReadGivesNothing) {
  // The file has only three objects, so the reference to object 99 leads nowhere.
  auto doc = test::load(test::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                         "<< /Type /Page /Parent 2 0 R /Contents 99 0 R >>"}));
  EXPECT_TRUE(render::extract::extract_page_images(doc, *doc.page(0)).images.empty());
  // The valid /A Do in front of the 300 open brackets gives no image either: content that fails to
  // parse is dropped as a whole.
  auto r = extract("/A Do " + std::string(300, '['), "<< /XObject << /A 5 0 R >> >>", {kGrey1x1});
  EXPECT_TRUE(r.images.empty());
}

TEST(ExtractImages, SelfDrawingFormsStopAtTheBudget) {
  // Eleven forms, each drawing the next three times, would be entered
  // (3^11 - 1) / 2 = 88,573 times: no form repeats on its own chain, so a
  // budget stops the walk. When each form also draws an image the image cap
  // comes first; without images, the cap on forms entered.
  for (const bool images : {false, true}) {
    // Drawn before the nested forms, so each form entered adds an image and the image count keeps
    // up with the forms.
    const std::string own = images ? "/A Do " : "";
    std::vector<std::string> more{kGrey1x1};
    for (int i = 0; i < 11; ++i) {
      // The image is object 5 and form i is object 6 + i, so the next form is 7 + i. The last
      // form, object 16, has no next one and ends the chain.
      const std::string next = std::to_string(7 + i);
      // Each form needs resources of its own, because /N names a different object in each of them.
      more.push_back(i == 10 ? form(own, "/Resources << /XObject << /A 5 0 R >> >>")
                             : form(own + "/N Do /N Do /N Do", "/Resources << /XObject << /A 5 0 R /N " + next + " 0 R >> >>"));
    }
    auto r = extract("/F Do", "<< /XObject << /F 6 0 R /A 5 0 R >> >>", more);
    EXPECT_TRUE(r.cut_short) << images;
    if (images) {
      // The walk stops exactly at the cap, and the images found up to then are kept.
      EXPECT_EQ(r.images.size(), render::extract::kMaxImages);
      EXPECT_LT(r.forms_entered, render::extract::kMaxFormsEntered);
    } else {
      EXPECT_TRUE(r.images.empty());
      EXPECT_EQ(r.forms_entered, render::extract::kMaxFormsEntered);
    }
  }
}

TEST(PageThumbnail, RecordAndImage) {
  struct Case {
    const char* name;
    std::string thumb;
    // Whether the dictionary gives a usable thumbnail record. The next flag says whether its data
    // also decodes to an image, and a record can exist without one.
    bool record;
    bool image;
  };
  // The sizes mark the limit of a record: 4294967295 fits in 32 bits and is accepted, though no
  // image comes of it, while 4294967296 is refused. A width of 2.5 is refused too, not rounded.
  const Case cases[] = {
      {"a grey thumbnail", test::stream_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", bytes({1, 2})), true, true},
      {"a real width", test::stream_body("/Width 2.5 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "ab"), false, false},
      {"a negative width", test::stream_body("/Width -1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "ab"), false, false},
      {"a width past 32 bits", test::stream_body("/Width 4294967296 /Height 1", "ab"), false, false},
      {"a huge claimed size", test::stream_body("/Width 4294967295 /Height 4294967295 /BitsPerComponent 8 /ColorSpace /DeviceGray", "ab"),
       true, false},
      {"data that will not decode",
       test::stream_body("/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode", "zz"), true, false},
      {"a dictionary, not a stream", "<< /Width 2 /Height 1 >>", false, false},
  };
  for (const Case& c : cases) {
    auto doc = test::load(test::doc_pdf("", "/MediaBox [0 0 10 10] /Thumb 5 0 R", {c.thumb}, ""));
    auto page = *doc.page(0);
    EXPECT_EQ(core::thumbnail(doc, page).has_value(), c.record) << c.name;
    EXPECT_EQ(render::extract::page_thumbnail(doc, page).has_value(), c.image) << c.name;
  }
  // A thumbnail with no data, since only the fields of its record are checked below.
  auto doc = test::load(test::doc_pdf("", "/MediaBox [0 0 10 10] /Thumb 5 0 R",
                                      {test::stream_body("/Width 76 /Height 99 /ColorSpace 6 0 R /Decode [0 1 (x) 0.5]", "")}, ""));
  auto t = core::thumbnail(doc, *doc.page(0));
  ASSERT_TRUE(t);
  EXPECT_EQ(t->width, 76u);
  EXPECT_EQ(t->height, 99u);
  // The entry is absent from the dictionary, and the record leaves it empty instead of filling in
  // a default.
  EXPECT_FALSE(t->bits_per_component);
  ASSERT_TRUE(t->color_space);
  EXPECT_TRUE(t->color_space->as_ref());  // as written, not resolved
  // The string in the array is left out and the numbers after it move up, so four elements give
  // three values.
  EXPECT_EQ(t->decode, (std::vector<double>{0.0, 1.0, 0.5}));
  // A page with no /Thumb gives neither a record nor an image.
  auto none = test::load(test::doc_pdf("", "/MediaBox [0 0 10 10]", {}, ""));
  EXPECT_FALSE(core::thumbnail(none, *none.page(0)));
  EXPECT_FALSE(render::extract::page_thumbnail(none, *none.page(0)));
}
