#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

#include "render/function_fake_source.h"
#include "render/image/image.h"

namespace quorvel::render {
namespace {

using testing::FakeSource;
using Px = std::array<std::uint8_t, 4>;

struct JpegSpec {
  int components;
  J_COLOR_SPACE input;
  J_COLOR_SPACE stored;
  bool adobe;           // write an APP14 "Adobe" segment
  bool numbered_ids;    // component ids 1, 2, 3 so a decoder guesses YCbCr
  bool progressive = false;
  bool noisy = false;  // texture, so that scan data outweighs the headers
};

// A flat image of one colour through libjpeg's encoder.
std::vector<std::uint8_t> make_jpeg(const JpegSpec& s, std::uint32_t w, std::uint32_t h,
                                    std::vector<std::uint8_t> pixel) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = s.components;
  c.in_color_space = s.input;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, s.stored);
  jpeg_set_quality(&c, 95, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (s.progressive) jpeg_simple_progression(&c);
  c.write_Adobe_marker = s.adobe ? TRUE : FALSE;
  c.write_JFIF_header = FALSE;
  if (s.numbered_ids)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].component_id = i + 1;
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * s.components);
  for (std::uint32_t x = 0; x < w; ++x) std::copy(pixel.begin(), pixel.end(), row.begin() + x * s.components);
  while (c.next_scanline < h) {
    if (s.noisy)
      for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = static_cast<std::uint8_t>(pixel[i % s.components] + (i * 7 + c.next_scanline * 13) % 61);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

ImageMeta dct_meta(std::string_view extra) {
  FakeSource src;
  core::Object d = FakeSource::parse("<< /Filter /DCTDecode " + std::string(extra) + " >>");
  return ImageMeta::read_with(src, *d.as_dict(), nullptr, nullptr);
}

void expect_near(Px got, Px want, int tol) {
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(got[c], want[c], tol) << "channel " << c;
}

Px cmyk_rgb(int c, int m, int y, int k) {
  const float w = 1.0f - k / 255.0f;
  return {unit_byte((1.0f - c / 255.0f) * w), unit_byte((1.0f - m / 255.0f) * w), unit_byte((1.0f - y / 255.0f) * w),
          255};
}

TEST(DctImages, TransformChoice) {
  // YCCK with the Adobe transform byte 2 wins over /ColorTransform 0.
  auto ycck = make_jpeg({4, JCS_CMYK, JCS_YCCK, true, false}, 16, 16, {20, 200, 60, 40});
  auto img = decode_jpeg(dct_meta("/DecodeParms << /ColorTransform 0 >>"), ycck);
  ASSERT_TRUE(img);
  expect_near(img->at(5, 5), cmyk_rgb(20, 200, 60, 40), 3);

  // Plain CMYK with the Adobe byte 0.
  auto cmyk = make_jpeg({4, JCS_CMYK, JCS_CMYK, true, false}, 16, 16, {20, 200, 60, 40});
  img = decode_jpeg(dct_meta("/DecodeParms << /ColorTransform 1 >>"), cmyk);
  ASSERT_TRUE(img);
  expect_near(img->at(5, 5), cmyk_rgb(20, 200, 60, 40), 3);
  // /Decode [1 0 ...] inverts every component before the conversion; fewer than 8 numbers are ignored.
  img = decode_jpeg(dct_meta("/Decode [1 0 1 0 1 0 1 0]"), cmyk);
  ASSERT_TRUE(img);
  expect_near(img->at(5, 5), cmyk_rgb(235, 55, 195, 215), 3);
  img = decode_jpeg(dct_meta("/Decode [1 0 1 0 1 0]"), cmyk);
  ASSERT_TRUE(img);
  expect_near(img->at(5, 5), cmyk_rgb(20, 200, 60, 40), 3);

  // RGB stored as is, no APP14, component ids a decoder would take for YCbCr:
  // /ColorTransform 0 reads it as RGB.
  auto rgb = make_jpeg({3, JCS_RGB, JCS_RGB, false, true}, 16, 16, {200, 30, 90});
  img = decode_jpeg(dct_meta("/DecodeParms << /ColorTransform 0 >>"), rgb);
  ASSERT_TRUE(img);
  expect_near(img->at(3, 3), Px{200, 30, 90, 255}, 3);
  img = decode_jpeg(dct_meta(""), rgb);
  ASSERT_TRUE(img);
  EXPECT_GT(std::abs(img->at(3, 3)[0] - 200) + std::abs(img->at(3, 3)[1] - 30), 20) << "decoder default is YCbCr";
  // /ColorSpace, bit depth and stencil flag play no part.
  FakeSource src;
  core::Object d = FakeSource::parse("<< /Filter /DCTDecode /ImageMask true /BitsPerComponent 1 >>");
  core::Object cs = FakeSource::parse("/DeviceGray");
  auto routed = decode_rgba(ImageMeta::read_with(src, *d.as_dict(), &cs, nullptr),
                            core::Bytes(make_jpeg({3, JCS_RGB, JCS_YCbCr, false, false}, 8, 8, {10, 220, 10})),
                            Rgb8{0, 0, 0});
  ASSERT_TRUE(routed);
  expect_near(routed->at(1, 1), Px{10, 220, 10, 255}, 4);
}

// Three-component frames reach every RGBA pixel, odd widths included.
TEST(DctImages, RgbFramesFillEveryPixel) {
  for (std::uint32_t w : {1u, 5u, 6u, 33u}) {
    auto rgb = make_jpeg({3, JCS_RGB, JCS_RGB, false, true}, w, 9, {200, 30, 90});
    auto img = decode_jpeg(dct_meta("/DecodeParms << /ColorTransform 0 >>"), rgb);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->width, w);
    for (std::uint32_t y = 0; y < 9; ++y)
      for (std::uint32_t x = 0; x < w; ++x) expect_near(img->at(x, y), Px{200, 30, 90, 255}, 3);
  }
}

TEST(DctImages, GreyDecodesAndFailuresGiveNothing) {
  auto gray = make_jpeg({1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, true}, 33, 17, {77});
  auto img = decode_jpeg(dct_meta(""), gray);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 33u);
  EXPECT_EQ(img->height, 17u);
  EXPECT_FALSE(img->truncated);
  expect_near(img->at(32, 16), Px{77, 77, 77, 255}, 2);
  EXPECT_FALSE(decode_jpeg(dct_meta(""), {}));
  const std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34};
  EXPECT_FALSE(decode_jpeg(dct_meta(""), junk));
  // A frame over the pixel cap is refused before decoding.
  auto big = gray;
  for (std::size_t i = 0; i + 8 < big.size(); ++i)
    if (big[i] == 0xFF && (big[i + 1] == 0xC0 || big[i + 1] == 0xC2)) {
      big[i + 5] = big[i + 7] = 0x40;  // 16384 × 16384
      big[i + 6] = big[i + 8] = 0x00;
      break;
    }
  EXPECT_FALSE(decode_jpeg(dct_meta(""), big));
}

TEST(DctImages, TruncatedDataIsReported) {
  for (bool progressive : {false, true}) {
    auto gray = make_jpeg({1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, progressive, true}, 64, 64, {120});
    auto whole = decode_jpeg(dct_meta(""), gray);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->truncated);
    gray.resize(gray.size() * 2 / 3);
    auto cut = decode_jpeg(dct_meta(""), gray);
    ASSERT_TRUE(cut) << progressive;
    EXPECT_TRUE(cut->truncated) << progressive;

    Pixmap canvas(64, 64);
    ImagePaint paint;
    paint.transform = {64, 0, 0, -64, 0, 64};
    EXPECT_TRUE(std::holds_alternative<DrawOutcome::Truncated>(
        draw(canvas, dct_meta("/Width 64 /Height 64"), core::Bytes(gray), paint).v));
  }
}


// Cells of fx × fy pixels of a whole decode averaged, each channel
// (sum + n/2) / n, the rule the banded reduction must give.
std::vector<std::uint8_t> reduce_by_hand(const Rgba& img, std::uint32_t fx, std::uint32_t fy) {
  const std::uint32_t rw = (img.width + fx - 1) / fx, rh = (img.height + fy - 1) / fy;
  std::vector<std::uint8_t> out;
  for (std::uint32_t j = 0; j < rh; ++j)
    for (std::uint32_t i = 0; i < rw; ++i) {
      std::uint64_t sum[4] = {}, n = 0;
      for (std::uint32_t y = j * fy; y < std::min(img.height, (j + 1) * fy); ++y)
        for (std::uint32_t x = i * fx; x < std::min(img.width, (i + 1) * fx); ++x, ++n) {
          const Px p = img.at(x, y);
          for (int c = 0; c < 4; ++c) sum[c] += p[c];
        }
      for (int c = 0; c < 4; ++c) out.push_back(static_cast<std::uint8_t>((sum[c] + n / 2) / n));
    }
  return out;
}

struct BandCase {
  const char* name;
  JpegSpec spec;
  std::uint32_t w, h;
  std::vector<std::uint8_t> pixel;
  std::string extra;
  bool cut;  // data ends two thirds in
};

std::vector<BandCase> band_cases() {
  return {
      {"cmyk", {4, JCS_CMYK, JCS_CMYK, true, false, false, true}, 301, 203, {20, 150, 60, 40}, "", false},
      {"ycck decode", {4, JCS_CMYK, JCS_YCCK, true, false, true, true}, 120, 97, {200, 10, 90, 5},
       "/Decode [1 0 0 1 0.2 0.8 1 0]", false},
      {"rgb", {3, JCS_RGB, JCS_YCbCr, false, false, false, true}, 257, 129, {200, 30, 90}, "", false},
      {"grey cut", {1, JCS_GRAYSCALE, JCS_GRAYSCALE, false, false, false, true}, 190, 300, {77}, "", true},
      {"cmyk cut progressive", {4, JCS_CMYK, JCS_CMYK, true, false, true, true}, 160, 160, {0, 90, 200, 30}, "",
       true},
  };
}

// The case's file, cut when it says so.
std::vector<std::uint8_t> band_data(const BandCase& c) {
  auto data = make_jpeg(c.spec, c.w, c.h, c.pixel);
  if (c.cut) data.resize(data.size() * 2 / 3);
  return data;
}

TEST(DctImages, BandedReductionIsTheReducedWholeDecode) {
  for (const BandCase& c : band_cases()) {
    const std::vector<std::uint8_t> data = band_data(c);
    const ImageMeta meta = dct_meta(c.extra);
    const auto whole = decode_jpeg(meta, data);
    ASSERT_TRUE(whole) << c.name;
    const auto size = jpeg_frame_size(meta, data);
    ASSERT_TRUE(size) << c.name;
    EXPECT_EQ(*size, (std::pair{c.w, c.h})) << c.name;
    for (auto [fx, fy] : {std::pair{2u, 2u}, {3u, 7u}, {1u, 5u}, {16u, 1u}, {64u, 64u}, {500u, 3u}}) {
      const auto small = decode_jpeg_reduced(meta, data, fx, fy);
      ASSERT_TRUE(small) << c.name;
      EXPECT_EQ(small->width, (c.w + fx - 1) / fx) << c.name;
      EXPECT_EQ(small->height, (c.h + fy - 1) / fy) << c.name;
      EXPECT_EQ(small->truncated, whole->truncated) << c.name;
      EXPECT_EQ(std::get<Rgba::Expanded>(small->pixels).rgba, reduce_by_hand(*whole, fx, fy))
          << c.name << " by " << fx << " x " << fy;
    }
  }
  const std::uint8_t junk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34};
  EXPECT_FALSE(jpeg_frame_size(dct_meta(""), junk));
  EXPECT_FALSE(decode_jpeg_reduced(dct_meta(""), junk, 2, 2));
}

// Decoded at 1/2, 1/4 or 1/8 first, the cells are those of the full-size
// reduction by scale × (fx, fy), their averages near it; other scales are
// refused.
TEST(DctImages, ScaledDecodeReducesTheSameCells) {
  for (const BandCase& c : band_cases()) {
    const std::vector<std::uint8_t> data = band_data(c);
    const ImageMeta meta = dct_meta(c.extra);
    const auto whole = decode_jpeg(meta, data);
    ASSERT_TRUE(whole) << c.name;
    for (std::uint32_t scale : {2u, 4u, 8u}) {
      EXPECT_EQ(jpeg_scaled(c.w, scale), (c.w + scale - 1) / scale);
      for (auto [fx, fy] : {std::pair{1u, 1u}, {3u, 2u}, {5u, 7u}}) {
        const auto small = decode_jpeg_reduced(meta, data, fx, fy, scale);
        ASSERT_TRUE(small) << c.name;
        const std::uint32_t sx = scale * fx, sy = scale * fy;
        ASSERT_EQ(small->width, (c.w + sx - 1) / sx) << c.name << " at 1/" << scale;
        ASSERT_EQ(small->height, (c.h + sy - 1) / sy) << c.name << " at 1/" << scale;
        EXPECT_EQ(small->truncated, whole->truncated) << c.name;
        const auto& got = std::get<Rgba::Expanded>(small->pixels).rgba;
        const std::vector<std::uint8_t> want = reduce_by_hand(*whole, sx, sy);
        ASSERT_EQ(got.size(), want.size());
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < got.size(); ++i) sum += std::uint64_t(std::abs(int(got[i]) - int(want[i])));
        // A cut file ends at another row when decoded small: its last cell row may differ whole.
        const double bound = c.cut ? 2.0 + 255.0 * 4.0 / double(small->height) : 2.0;
        EXPECT_LE(double(sum) / double(got.size()), bound) << c.name << " at 1/" << scale << " by " << fx << "x" << fy;
      }
    }
    for (std::uint32_t scale : {0u, 3u, 16u}) EXPECT_FALSE(decode_jpeg_reduced(meta, data, 1, 1, scale)) << scale;
  }
}

// Rows a decode never delivered (it stopped at an error) are opaque white,
// as decode_jpeg leaves them, in every cell they fall in.
TEST(DctImages, RowsNeverAddedReduceAsWhite) {
  const std::uint32_t w = 7, h = 11;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4, 255), rgb(std::size_t{w} * 3);
  for (std::uint32_t given : {0u, 4u, 6u, 10u}) {
    RowReducer r(w, h, 3, 4);
    for (std::uint32_t y = 0; y < given; ++y) {
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c) {
          const auto v = static_cast<std::uint8_t>((x * 37 + y * 11 + c * 5) % 200);
          rgb[x * 3 + c] = v;
          rgba[(std::size_t{y} * w + x) * 4 + c] = v;
        }
      r.add_rgb_row(rgb.data());
    }
    Rgba whole;
    whole.width = w;
    whole.height = h;
    whole.pixels = Rgba::Expanded{rgba};
    const Rgba small = std::move(r).finish();
    EXPECT_EQ(std::get<Rgba::Expanded>(small.pixels).rgba, reduce_by_hand(whole, 3, 4)) << given;
  }
}

// Rows summed column by column before they are folded into cells: every cell shape, cells taller
// than the 257 rows 16-bit column sums hold at 255, rows longer than a vector and not a whole
// number of them.
TEST(DctImages, ReducedRowsAverageAsTheBoxFilterDoes) {
  struct Case {
    std::uint32_t w, h, fx, fy;
    bool white;  // every sample 255, the largest sums
  };
  const Case cases[] = {{37, 9, 2, 2, false},  {38, 600, 2, 300, true}, {5, 520, 1, 520, true},
                        {21, 7, 30, 3, false}, {17, 12, 3, 4, false},  {6, 258, 4, 258, true}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> rgba(std::size_t{c.w} * c.h * 4, 255), rgb(std::size_t{c.w} * 3);
    RowReducer r(c.w, c.h, c.fx, c.fy);
    for (std::uint32_t y = 0; y < c.h; ++y) {
      for (std::uint32_t x = 0; x < c.w; ++x)
        for (int k = 0; k < 3; ++k) {
          const auto v = c.white ? std::uint8_t{255} : static_cast<std::uint8_t>((x * 37 + y * 11 + k * 5) % 256);
          rgb[x * 3 + k] = v;
          rgba[(std::size_t{y} * c.w + x) * 4 + k] = v;
        }
      r.add_rgb_row(rgb.data());
    }
    Rgba whole;
    whole.width = c.w;
    whole.height = c.h;
    whole.pixels = Rgba::Expanded{rgba};
    EXPECT_EQ(std::get<Rgba::Expanded>(std::move(r).finish().pixels).rgba, reduce_by_hand(whole, c.fx, c.fy))
        << c.w << "x" << c.h << " by " << c.fx << "x" << c.fy;
  }
}

// A DCT image drawn small is reduced as it decodes; drawn exactly, the
// canvas bytes and the outcome are those of drawing its whole decode.
TEST(DctImages, DrawingReducedAsItDecodesMatchesTheWholeDecode) {
  const ImageAlpha soft{{200}, 1, 1, std::nullopt};
  const ImageAlpha matte{std::vector<std::uint8_t>(301 * 203, 150), 301, 203, Rgb8{255, 0, 0}};
  struct Placement {
    std::array<float, 6> t;
    float alpha;
    const ImageAlpha* mask;
  };
  const Placement placements[] = {
      {{40, 0, 0, -30, 3, 35}, 1.0f, nullptr},      // pre-reduced, then nearest
      {{23, 0, 0, -19, 2.5f, 21}, 1.0f, nullptr},   // pre-reduced, then box filtered
      {{30, 12, -9, -25, 12, 30}, 0.6f, &soft},     // rotated, constant alpha, soft mask
      {{-35, 0, 0, 28, 40, 2}, 1.0f, &matte},       // flipped; the matte of a same-size mask
      {{70, 0, 0, -60, -20, 50}, 1.0f, nullptr},    // partly off the canvas
      {{1e-8f, 0, 0, -30, 4.5f, 34}, 1.0f, nullptr},  // a hair-thin box: factors near the 32-bit limit
  };
  for (const BandCase& c : band_cases()) {
    const std::vector<std::uint8_t> data = band_data(c);
    const ImageMeta meta = dct_meta(c.extra);
    const auto whole = decode_jpeg(meta, data);
    ASSERT_TRUE(whole);
    for (const Placement& pl : placements) {
      for (bool rgb : {false, true}) {
        ImagePaint paint;
        paint.transform = pl.t;
        paint.alpha = pl.alpha;
        paint.soft_mask = pl.mask;
        std::vector<std::uint8_t> rgb_a(48 * 40 * 3), rgb_b(48 * 40 * 3);
        Pixmap a = rgb ? Pixmap::rgb_in(48, 40, rgb_a.data(), {}) : Pixmap(48, 40);
        Pixmap b = rgb ? Pixmap::rgb_in(48, 40, rgb_b.data(), {}) : Pixmap(48, 40);
        paint.exact = true;
        const DrawOutcome out = draw(a, meta, core::Bytes(data), paint);
        draw_rgba(b, *whole, paint, meta.interpolate);
        a.write_all_rows();
        b.write_all_rows();
        EXPECT_EQ(a.data, b.data) << c.name << " placement " << (&pl - placements) << (rgb ? " rgb" : "");
        EXPECT_EQ(std::holds_alternative<DrawOutcome::Truncated>(out.v), whole->truncated) << c.name;
        EXPECT_TRUE(std::holds_alternative<DrawOutcome::Truncated>(out.v) ||
                    std::holds_alternative<DrawOutcome::Drawn>(out.v));
        // Decoded at a reduced scale where the reduction allows it: the
        // outcome is the same and the pixels near.
        paint.exact = false;
        std::vector<std::uint8_t> rgb_s(48 * 40 * 3);
        Pixmap scaled = rgb ? Pixmap::rgb_in(48, 40, rgb_s.data(), {}) : Pixmap(48, 40);
        const DrawOutcome fast = draw(scaled, meta, core::Bytes(data), paint);
        scaled.write_all_rows();
        EXPECT_EQ(fast.v.index(), out.v.index()) << c.name;
        std::uint64_t sum = 0, far = 0;
        for (std::size_t i = 0; i < scaled.data.size(); ++i) {
          const int d = std::abs(int(scaled.data[i]) - int(b.data[i]));
          sum += std::uint64_t(d);
          far += d > 24;
        }
        EXPECT_LE(double(sum) / double(scaled.data.size()), 2.0) << c.name << " placement " << (&pl - placements);
        EXPECT_LE(double(far), 0.05 * double(scaled.data.size())) << c.name << " placement " << (&pl - placements);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::render
