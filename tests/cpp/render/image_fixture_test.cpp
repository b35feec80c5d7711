// Small generated PDFs: decode arrays checked against what pdfimages
// extracts from the same file, soft and colour-key masks read through the
// document the way the page renderer reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/document.h"
#include "core/immediate.h"
#include "core/pdf_fixture.h"
#include "render/image.h"
#include "render/png_reader.h"

namespace quorvel::render {
namespace {

namespace fs = std::filesystem;
using test::build_pdf;
using test::stream_body;

std::string raw(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

struct Fixture {
  std::string pdf;
  std::vector<std::string> names;  // XObject names in drawing order, objects 5...
};

// Page content draws every image once, so pdfimages lists them in order.
Fixture images_pdf(const std::vector<std::string>& images, std::vector<std::string> extra = {}) {
  std::string resources, content;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::string name = "Im" + std::to_string(i);
    resources += "/" + name + " " + std::to_string(5 + i) + " 0 R ";
    content += "q 10 0 0 10 " + std::to_string(12 * i) + " 0 cm /" + name + " Do Q\n";
  }
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 20] /Resources << /XObject << " + resources +
          ">> >> /Contents 4 0 R >>",
      stream_body("", content)};
  for (const auto& img : images) bodies.push_back(img);
  for (auto& e : extra) bodies.push_back(std::move(e));
  return {build_pdf(bodies), {}};
}

struct Loaded {
  core::Stream stream;
  core::Bytes data;
  ImageMeta meta;
};

Loaded load_image(core::Document& doc, std::uint32_t num) {
  core::Immediate source(doc);
  auto obj = doc.get(num, 0);
  EXPECT_TRUE(obj && obj->as_stream());
  core::Stream stream = *obj->as_stream();
  auto data = source.stream_data(stream);
  EXPECT_TRUE(data);
  std::optional<core::Object> cs;
  if (const core::Object* c = stream.dict.get("ColorSpace")) cs = *source.resolve(*c);
  ImageMeta meta = ImageMeta::read_with(source, stream.dict, cs ? &*cs : nullptr, nullptr);
  return {std::move(stream), data ? *data : core::Bytes(), std::move(meta)};
}

core::Document open(const std::string& pdf) {
  auto doc = core::Document::load_with_password(core::ByteVec(pdf.begin(), pdf.end()), "");
  EXPECT_TRUE(doc);
  return std::move(*doc);
}

TEST(ImageFixtures, DecodeArraysAgreeWithPdfimages) {
  if (std::system("command -v pdfimages > /dev/null") != 0) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
  std::string lookup;
  for (int i = 0; i < 16; ++i) lookup += raw({i * 16, 255 - i * 16, (i * 37) % 256});
  const std::vector<std::string> images = {
      // RGB with every component remapped.
      stream_body("/Type /XObject /Subtype /Image /Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                  "/Decode [1 0 0 0.6 0.25 0.75]",
                  raw({0, 0, 0, 255, 255, 255, 10, 100, 200, 128, 64, 32, 1, 2, 3, 250, 5, 77})),
      // 2-bit grey inverted.
      stream_body("/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 2 "
                  "/Decode [1 0]",
                  raw({0x1B, 0xE4})),
      // 4-bit Indexed with the index order reversed.
      stream_body("/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace [/Indexed /DeviceRGB 15 <" +
                      [&] {
                        std::string hex;
                        char b[3];
                        for (unsigned char c : lookup) {
                          std::snprintf(b, sizeof b, "%02X", c);
                          hex += b;
                        }
                        return hex;
                      }() +
                      ">] /BitsPerComponent 4 /Decode [15 0]",
                  raw({0x01, 0x23, 0x45, 0xF7})),
  };
  const Fixture f = images_pdf(images);
  const fs::path dir = fs::temp_directory_path() / ("quorvel-fixture-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "f.pdf", std::ios::binary) << f.pdf; }
  ASSERT_EQ(std::system(("pdfimages -png '" + (dir / "f.pdf").string() + "' '" + (dir / "i").string() + "'").c_str()), 0);
  core::Document doc = open(f.pdf);
  for (std::size_t i = 0; i < images.size(); ++i) {
    Loaded img = load_image(doc, static_cast<std::uint32_t>(5 + i));
    auto got = decode_native(img.meta, img.data, nullptr);
    ASSERT_TRUE(got) << i;
    char name[32];
    std::snprintf(name, sizeof name, "i-%03zu.png", i);
    auto want = test::read_png((dir / name).string());
    ASSERT_TRUE(want) << name;
    ASSERT_EQ(got->width, want->width);
    ASSERT_EQ(got->height, want->height);
    for (std::size_t p = 0; p < got->data.size(); p += 4)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(got->data[p + c], want->rgba[p + c]) << "image " << i << " byte " << p + c;
  }
  fs::remove_all(dir);
}

TEST(ImageFixtures, SoftAndColourKeyMasksThroughTheDocument) {
  const std::vector<std::string> images = {
      stream_body("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                  "/SMask 7 0 R /Filter /ASCIIHexDecode",
                  "FF000000FF000000FF808080>"),
      stream_body("/Type /XObject /Subtype /Image /Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                  "/Mask [10 20]",
                  raw({5, 15, 25})),
  };
  const Fixture f = images_pdf(
      images, {stream_body("/Type /XObject /Subtype /Image /Width 1 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                           "/Matte [0.5]",
                           raw({255, 51}))});
  core::Document doc = open(f.pdf);
  core::Immediate source(doc);

  Loaded img = load_image(doc, 5);
  Loaded mask = load_image(doc, 7);
  auto alpha = decode_alpha(mask.meta, mask.data);
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->alpha, (std::vector<std::uint8_t>{255, 51}));
  auto native = decode_native(img.meta, img.data, &*alpha);
  ASSERT_TRUE(native);
  // A 1 × 2 mask over a 2 × 2 image: the top row opaque, the bottom row 51.
  EXPECT_EQ(native->data, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 51, 128, 128, 128, 51}));
  // The matte the renderer fills in, through the masked image's space: grey 0.5.
  auto matte = floats_of(source, mask.stream.dict, "Matte");
  ASSERT_TRUE(matte);
  EXPECT_EQ(*matte, (std::vector<float>{0.5f}));

  Loaded keyed = load_image(doc, 6);
  std::vector<std::int64_t> ranges;
  for (const core::Object& o : *keyed.stream.dict.get("Mask")->as_array())
    ranges.push_back(static_cast<std::int64_t>(*o.as_number()));
  auto key = color_key_mask(keyed.meta, keyed.data, ranges);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->alpha, (std::vector<std::uint8_t>{255, 0, 255}));
  auto keyed_native = decode_native(keyed.meta, keyed.data, &*key);
  ASSERT_TRUE(keyed_native);
  EXPECT_EQ(keyed_native->data, (std::vector<std::uint8_t>{5, 5, 5, 255, 15, 15, 15, 0, 25, 25, 25, 255}));
}

// JPEG 2000 files wrapped in a PDF without /ColorSpace: the codestream's own
// colour declaration decides. Files in plain grey or RGB agree exactly with
// poppler; the others carry sYCC or embedded ICC profiles, which poppler
// converts its own way or not at all, and are only printed.
TEST(ImageFixtures, JpxImagesAgreeWithPdfimages) {
  const fs::path corpus = fs::path(QUORVEL_CORPUS_DIR) / "jpeg2000";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  if (std::system("command -v pdfimages > /dev/null") != 0) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
  const fs::path dir = fs::temp_directory_path() / ("quorvel-jpx-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::set<std::string> exact = {"file1.jp2", "file4.jp2", "file6.jp2", "file9.jp2", "p0_01.j2k", "a1_mono.j2c"};
  for (const char* name : {"file1.jp2", "file2.jp2", "file3.jp2", "file4.jp2", "file5.jp2", "file6.jp2", "file7.jp2",
                           "file8.jp2", "file9.jp2", "p0_01.j2k", "p0_03.j2k", "a1_mono.j2c", "zoo2.jp2"}) {
    std::ifstream in(corpus / name, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Our decode needs no size; poppler's takes /Width and /Height from the dictionary.
    auto wrap = [&](std::uint32_t w, std::uint32_t h) {
      return images_pdf({stream_body("/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                                         std::to_string(h) + " /Filter /JPXDecode",
                                     data)});
    };
    core::Document doc = open(wrap(1, 1).pdf);
    Loaded img = load_image(doc, 5);
    auto got = decode_native(img.meta, img.data, nullptr);
    ASSERT_TRUE(got) << name;
    { std::ofstream(dir / "j.pdf", std::ios::binary) << wrap(got->width, got->height).pdf; }
    fs::remove(dir / "i-000.png");
    std::system(("pdfimages -png '" + (dir / "j.pdf").string() + "' '" + (dir / "i").string() + "' 2>/dev/null").c_str());
    auto want = test::read_png((dir / "i-000.png").string());
    if (!want) {
      std::printf("  %s: pdfimages wrote nothing\n", name);
      continue;
    }
    ASSERT_EQ(got->width, want->width) << name;
    ASSERT_EQ(got->height, want->height) << name;
    int diff = 0;
    for (std::size_t p = 0; p < got->data.size(); p += 4)
      for (int c = 0; c < 3; ++c) diff = std::max(diff, std::abs(int(got->data[p + c]) - int(want->rgba[p + c])));
    std::printf("  %s: max difference %d\n", name, diff);
    if (exact.count(name)) {
      EXPECT_EQ(diff, 0) << name;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::render
