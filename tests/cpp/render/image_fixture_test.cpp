// Small generated PDFs: decode arrays checked against what pdfimages
// extracts from the same file, soft and colour-key masks read through the
// document the way the page renderer reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/document.h"
#include "core/immediate.h"
#include "core/pdf_fixture.h"
#include "render/image/image.h"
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

// opj_decompress's PNM output as RGB bytes, its samples reduced to 8 bits the
// way the decoder reduces them: full-range scaling below 8 bits, rounding off
// the low bits above.
std::optional<test::PngImage> read_pnm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t at = 0;
  auto field = [&]() -> std::optional<std::uint32_t> {
    while (at < f.size() && (std::isspace(static_cast<unsigned char>(f[at])) || f[at] == '#'))
      at = f[at] == '#' ? f.find('\n', at) : at + 1;
    std::uint32_t v = 0;
    const std::size_t from = at;
    while (at < f.size() && std::isdigit(static_cast<unsigned char>(f[at]))) v = v * 10 + (f[at++] - '0');
    if (at == from || v == 0) return std::nullopt;
    return v;
  };
  if (f.size() < 2 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return std::nullopt;
  const int channels = f[1] == '6' ? 3 : 1;
  at = 2;
  auto w = field(), h = field(), max = field();
  if (!w || !h || !max || *max > 65535) return std::nullopt;
  ++at;
  const std::size_t bytes = *max > 255 ? 2 : 1, samples = std::size_t{*w} * *h * channels;
  if (f.size() < at + samples * bytes) return std::nullopt;
  int bits = 0;
  while ((1u << bits) - 1 < *max) ++bits;
  auto to8 = [&](std::uint32_t v) -> std::uint8_t {
    if (*max == 255) return static_cast<std::uint8_t>(v);
    if (*max < 255) return static_cast<std::uint8_t>((v * 255 + *max / 2) / *max);
    return static_cast<std::uint8_t>(std::min<std::uint32_t>((v + (1u << (bits - 9))) >> (bits - 8), 255));
  };
  test::PngImage img{*w, *h, std::vector<std::uint8_t>(std::size_t{*w} * *h * 4, 255)};
  for (std::size_t i = 0; i < samples; ++i) {
    const auto* s = reinterpret_cast<const unsigned char*>(f.data()) + at + i * bytes;
    const std::uint8_t v = to8(bytes == 2 ? (std::uint32_t{s[0]} << 8 | s[1]) : s[0]);
    const std::size_t px = i / channels;
    if (channels == 3) img.rgba[px * 4 + i % 3] = v;
    else img.rgba[px * 4] = img.rgba[px * 4 + 1] = img.rgba[px * 4 + 2] = v;
  }
  return img;
}

// JPEG 2000 files wrapped in a PDF without /ColorSpace, so the codestream's
// own colour declaration decides. poppler's pdfimages writes the decoded
// samples as they are: it converts no sYCC, applies no embedded ICC profile,
// widens samples below 8 bits by a shift (15 becomes 240) and turns images
// with sub-sampled components into blank or misaligned rows. Files where it
// does any of that are held against opj_decompress -upsample instead, which
// converts sYCC itself and applies embedded profiles through lcms2.
TEST(ImageFixtures, JpxImagesAgreeWithReferenceDecoders) {
  const fs::path corpus = fs::path(QUORVEL_CORPUS_DIR) / "jpeg2000";
  if (!fs::exists(corpus)) GTEST_SKIP() << "corpus not found at " << corpus;
  if (std::system("command -v pdfimages > /dev/null") != 0) GTEST_SKIP() << "pdfimages (poppler-utils) is not installed";
  if (std::system("command -v opj_decompress > /dev/null") != 0)
    GTEST_SKIP() << "opj_decompress (libopenjp2-tools) is not installed";
  const fs::path dir = fs::temp_directory_path() / ("quorvel-jpx-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  enum class Ref { Poppler, OpenJpeg };
  struct Case {
    const char* name;
    Ref ref;
    int max_diff;
    double max_mean;  // mean absolute difference over the colour bytes
  };
  const Case cases[] = {
      {"file1.jp2", Ref::Poppler, 0, 0},   // sRGB
      {"file4.jp2", Ref::Poppler, 0, 0},   // greyscale
      {"file6.jp2", Ref::Poppler, 0, 0},   // 12-bit greyscale
      {"file9.jp2", Ref::Poppler, 0, 0},   // palette to sRGB
      {"p0_01.j2k", Ref::Poppler, 0, 0},   // raw codestream, grey
      {"a1_mono.j2c", Ref::Poppler, 0, 0},
      // sYCC; file2 stores Cr, Cb, Y and says so in its cdef box, file3 sub-samples the chroma 4:2:0.
      // The reference truncates its conversion where we round: one level.
      {"file2.jp2", Ref::OpenJpeg, 1, 0.5},
      {"file3.jp2", Ref::OpenJpeg, 1, 0.5},
      // Embedded restricted ICC profiles: RGB, RGB of 16-bit samples, grey. file7's samples are
      // rounded to 8 bits before the profile applies, the reference applies it at 16.
      {"file5.jp2", Ref::OpenJpeg, 1, 0.05},
      {"file7.jp2", Ref::OpenJpeg, 3, 1.0},
      {"file8.jp2", Ref::OpenJpeg, 1, 0.1},
      {"p0_03.j2k", Ref::OpenJpeg, 0, 0},  // 4-bit signed grey
      {"zoo2.jp2", Ref::OpenJpeg, 1, 0.01},  // sRGB, every component sub-sampled by 2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ifstream in(corpus / c.name, std::ios::binary);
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
    ASSERT_TRUE(got);
    std::optional<test::PngImage> want;
    if (c.ref == Ref::Poppler) {
      { std::ofstream(dir / "j.pdf", std::ios::binary) << wrap(got->width, got->height).pdf; }
      fs::remove(dir / "i-000.png");
      std::system(("pdfimages -png '" + (dir / "j.pdf").string() + "' '" + (dir / "i").string() + "' 2>/dev/null").c_str());
      want = test::read_png((dir / "i-000.png").string());
    } else {
      const fs::path out = dir / (std::string(c.name) + ".pnm");
      std::system(("opj_decompress -threads 1 -upsample -i '" + (corpus / c.name).string() + "' -o '" + out.string() +
                   "' > /dev/null 2>&1").c_str());
      want = read_pnm(out);
    }
    ASSERT_TRUE(want) << "the reference decoder wrote nothing";
    ASSERT_EQ(got->width, want->width);
    ASSERT_EQ(got->height, want->height);
    int diff = 0;
    std::uint64_t sum = 0;
    for (std::size_t p = 0; p < got->data.size(); p += 4)
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(int(got->data[p + k]) - int(want->rgba[p + k]));
        diff = std::max(diff, d);
        sum += static_cast<std::uint64_t>(d);
      }
    const double mean = static_cast<double>(sum) / (got->data.size() / 4 * 3);
    EXPECT_LE(diff, c.max_diff);
    EXPECT_LE(mean, c.max_mean);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::render
