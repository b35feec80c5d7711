/*
 * Checks the way from raw sample bytes to pixels, masks and drawn canvases. The first tests call
 * decode_samples and decode_stencil directly and compare pixels with hand-worked values or with a
 * plain per-pixel conversion. Later ones go through ImageMeta, so that decode_rgba,
 * color_key_mask, decode_alpha and decode_native choose their path from the dictionary. The mask
 * tests hold two forms of the same result against each other, down to the bytes that draw leaves
 * on a canvas. Random data comes from fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "render/function_fake_source.h"
#include "render/image/image.h"

namespace quorvel::render {
namespace {

using testing::FakeSource;
using Px = std::array<std::uint8_t, 4>;

// The source is local and holds no objects, so the text must spell the space out without
// references.
ColorSpace space_of(std::string_view text) {
  FakeSource src;
  return ColorSpace::parse_with(src, FakeSource::parse(text), nullptr);
}

// A null cs passes no separate space to read_with. The text must parse to a dictionary, because
// the result is dereferenced without a test.
ImageMeta samples_meta(std::string_view dict_text, const char* cs = nullptr) {
  FakeSource src;
  core::Object d = FakeSource::parse(dict_text);
  core::Object space;
  if (cs) space = FakeSource::parse(cs);
  return ImageMeta::read_with(src, *d.as_dict(), cs ? &space : nullptr, nullptr);
}

core::Bytes bytes(std::vector<std::uint8_t> v) { return core::Bytes(std::move(v)); }

// Rounds through the same unit_byte as the other expected values, so a comparison is exact to the
// byte and does not need a tolerance.
Px rgb_of(const ColorSpace& cs, std::initializer_list<float> c) {
  std::vector<float> v(c);
  auto r = cs.to_rgb(v);
  return {unit_byte(r[0]), unit_byte(r[1]), unit_byte(r[2]), 255};
}

TEST(ImageSamples, PackedTablesFollowTheDecodeArray) {
  const ColorSpace gray{ColorSpace::DeviceGray{}};
  // The bits 1, 0, 1, 0 and so on are the first pixels. One-bit samples stay packed beside a table
  // of two colours, one for each sample value, and at() looks the colour up.
  Rgba plain = decode_samples(8, 1, bytes({0b10100000}), gray, 1, std::nullopt);
  const auto* p = std::get_if<Rgba::Packed>(&plain.pixels);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->table.size(), 2u);
  EXPECT_EQ(p->table[0], (Px{0, 0, 0, 255}));
  EXPECT_EQ(p->table[1], (Px{255, 255, 255, 255}));
  EXPECT_EQ(plain.at(0, 0), (Px{255, 255, 255, 255}));
  EXPECT_EQ(plain.at(1, 0), (Px{0, 0, 0, 255}));
  // /Decode [1 0] maps sample 1 to 0.0 and sample 0 to 1.0, so the same byte now starts with
  // black.
  Rgba inverted = decode_samples(8, 1, bytes({0b10100000}), gray, 1, std::vector<float>{1, 0});
  EXPECT_EQ(inverted.at(0, 0), (Px{0, 0, 0, 255}));
  EXPECT_EQ(inverted.at(1, 0), (Px{255, 255, 255, 255}));

  // 4-bit Indexed: indices as they are, reversed by /Decode [15 0].
  std::string lookup;
  // Entry i is the colour (i, 0, 0), for example 0E0000 for 14, so the red byte of a pixel tells
  // which index was looked up.
  for (int i = 0; i < 16; ++i) lookup += "0" + std::string(1, "0123456789ABCDEF"[i]) + "0000";
  const ColorSpace indexed = space_of("[/Indexed /DeviceRGB 15 <" + lookup + ">]");
  // 0x1E holds the samples 1 and 14, high half first.
  Rgba direct = decode_samples(2, 1, bytes({0x1E}), indexed, 4, std::nullopt);
  EXPECT_EQ(direct.at(0, 0), (Px{1, 0, 0, 255}));
  EXPECT_EQ(direct.at(1, 0), (Px{14, 0, 0, 255}));
  // The index is 15 - sample here, so 1 looks up entry 14 and 14 looks up entry 1.
  Rgba reversed = decode_samples(2, 1, bytes({0x1E}), indexed, 4, std::vector<float>{15, 0});
  EXPECT_EQ(reversed.at(0, 0), (Px{14, 0, 0, 255}));
  EXPECT_EQ(reversed.at(1, 0), (Px{1, 0, 0, 255}));
  EXPECT_FALSE(direct.truncated);
}

TEST(ImageSamples, ExpandedSamplesDecodeRangesAndDepths) {
  const ColorSpace rgb{ColorSpace::DeviceRGB{}};
  // 16-bit samples keep their precision: 0x00FF is 1/257 of full scale, one level, not zero.
  Rgba deep = decode_samples(2, 1, bytes({0x00, 0xFF, 0xFF, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0, 0, 0, 0}), rgb, 16,
                             std::nullopt);
  // 0x8000 is 32768 / 65535 of full scale, which is 127.502 of 255 and rounds up to 128.
  EXPECT_EQ(deep.at(0, 0), (Px{1, 255, 128, 255}));
  EXPECT_EQ(deep.at(1, 0), (Px{255, 0, 0, 255}));
  // A short /Decode covers red only.
  Rgba partial = decode_samples(1, 1, bytes({0, 0, 255}), rgb, 8, std::vector<float>{1, 0});
  // Red sample 0 becomes 255 by the reversed pair. Green and blue fall back to 0..1, so their 0
  // and 255 come through unchanged.
  EXPECT_EQ(partial.at(0, 0), (Px{255, 0, 255, 255}));
  // 2-bit RGB fields most significant bit first.
  Rgba two = decode_samples(2, 1, bytes({0b11011000, 0b00000000}), rgb, 2, std::nullopt);
  // The fields 11, 01, 10 are 3, 1 and 2 of 3, which gives 255, 85 and 170. A pixel takes 6 bits,
  // so the second one starts in the last two bits of the first byte and ends in the next byte.
  EXPECT_EQ(two.at(0, 0), (Px{255, 85, 170, 255}));
  EXPECT_EQ(two.at(1, 0), (Px{0, 0, 0, 255}));

  // Lab: component 0 over 0..100, the others over the space's /Range.
  const ColorSpace lab = space_of("[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-50 50 -20 80] >>]");
  Rgba l = decode_samples(2, 1, bytes({255, 0, 255, 0, 128, 51}), lab, 8, std::nullopt);
  EXPECT_EQ(l.at(0, 0), rgb_of(lab, {100.0f, -50.0f, 80.0f}));
  // Sample 51 over -20..80 is -20 + 100 × 51 / 255 = 0. Sample 128 over -50..50 lands just above
  // 0, at about 0.2.
  EXPECT_EQ(l.at(1, 0), rgb_of(lab, {0.0f, -50.0f + 100.0f * 128.0f / 255.0f, 0.0f}));
}

TEST(ImageSamples, ColourCacheMatchesDirectConversion) {
  // More distinct colours than cache slots, so slots are overwritten, with
  // runs of repeats in between.
  const ColorSpace lab = space_of("[/Lab << /WhitePoint [0.9642 1 0.8249] >>]");
  // 60000 pixels, about three quarters of them freshly drawn colours.
  const std::uint32_t w = 300, h = 200;
  std::vector<std::uint8_t> data(w * h * 3);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // About one pixel in four repeats its left neighbour, which gives the runs. The first pixel
    // has no neighbour to copy, hence the test on i.
    if (i >= 3 && rng() % 4 == 0) {
      std::copy_n(&data[i - 3], 3, &data[i]);
      continue;
    }
    for (int k = 0; k < 3; ++k) data[i + k] = static_cast<std::uint8_t>(rng());
  }
  Rgba out = decode_samples(w, h, bytes(data), lab, 8, std::nullopt);
  // Three 8-bit components are expected in expanded form; a packed result would not exercise this
  // path.
  ASSERT_TRUE(std::holds_alternative<Rgba::Expanded>(out.pixels));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* s = &data[(y * w + x) * 3];
      // Worked out afresh for each pixel, so a stale or mixed-up cache slot shows as a difference.
      // Without a /Range, a and b run over -100..100: sample 0 is -100 and 255 is 100.
      const float c[3] = {100.0f * s[0] / 255.0f, -100.0f + 200.0f * s[1] / 255.0f, -100.0f + 200.0f * s[2] / 255.0f};
      auto r = lab.to_rgb(c);
      ASSERT_EQ(out.at(x, y), (Px{unit_byte(r[0]), unit_byte(r[1]), unit_byte(r[2]), 255})) << x << "," << y;
    }
}

TEST(ImageSamples, DeviceSpacesMatchTheirConversion) {
  std::mt19937 rng(11);
  for (const char* name : {"/DeviceRGB", "/DeviceCMYK"}) {
    const ColorSpace cs = space_of(name);
    const std::uint32_t n = static_cast<std::uint32_t>(cs.components());
    // Runs once without /Decode and once with four pairs, of which RGB uses the first three. The
    // fourth, -1..2, takes CMYK black outside 0..1: sample 0 gives -1 and 255 gives 2, so
    // out-of-range values have to agree with to_rgb too.
    for (auto decode : {std::optional<std::vector<float>>{}, std::optional<std::vector<float>>{{1, 0, 0.2f, 0.9f, 0, 1, -1, 2}}}) {
      std::vector<std::uint8_t> data(64 * n);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
      Rgba out = decode_samples(8, 8, bytes(data), cs, 8, decode);
      for (std::uint32_t i = 0; i < 64; ++i) {
        float c[4];
        for (std::uint32_t k = 0; k < n; ++k) {
          const float lo = decode ? (*decode)[2 * k] : 0.0f, hi = decode ? (*decode)[2 * k + 1] : 1.0f;
          // Multiplies before dividing. Another grouping can round differently in float and move a
          // value across a byte boundary.
          c[k] = lo + ((hi - lo) * data[i * n + k]) / 255.0f;
        }
        // c has room for CMYK; the span passes just the n values set above, since the fourth is
        // uninitialised for RGB.
        auto r = cs.to_rgb(std::span<const float>(c, n));
        ASSERT_EQ(out.at(i % 8, i / 8), (Px{unit_byte(r[0]), unit_byte(r[1]), unit_byte(r[2]), 255})) << name << " " << i;
      }
    }
  }
}

TEST(ImageSamples, ShortDataIsTruncatedAndReadsAsZero) {
  const ColorSpace gray{ColorSpace::DeviceGray{}};
  // Two of four bytes are given: the first row is whole and the second reads as black.
  Rgba half = decode_samples(2, 2, bytes({200, 200}), gray, 8, std::nullopt);
  EXPECT_TRUE(half.truncated);
  EXPECT_EQ(half.at(1, 0), (Px{200, 200, 200, 255}));
  EXPECT_EQ(half.at(0, 1), (Px{0, 0, 0, 255}));
  // Four bytes of twelve. The second pixel keeps its red 40 and has zeros for green and blue, so a
  // pixel cut in the middle is neither dropped nor shifted.
  Rgba rgb = decode_samples(2, 2, bytes({10, 20, 30, 40}), ColorSpace{ColorSpace::DeviceRGB{}}, 8, std::nullopt);
  EXPECT_TRUE(rgb.truncated);
  EXPECT_EQ(rgb.at(0, 0), (Px{10, 20, 30, 255}));
  EXPECT_EQ(rgb.at(1, 0), (Px{40, 0, 0, 255}));
  EXPECT_EQ(rgb.at(1, 1), (Px{0, 0, 0, 255}));
  // Exactly enough data must not raise the flag.
  EXPECT_FALSE(decode_samples(2, 2, bytes({1, 2, 3, 4}), gray, 8, std::nullopt).truncated);
}

TEST(ImageSamples, StencilRule) {
  const Rgb8 red{255, 0, 0};
  // With no data each bit reads as 0, and 0 paints under the default decode, so the whole stencil
  // is solid red.
  Rgba painted = decode_stencil(3, 2, {}, std::nullopt, red);
  EXPECT_TRUE(painted.truncated);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(painted.at(x, y), (Px{255, 0, 0, 255}));
  // [1 0] turns the rule round: the missing bits, still 0, now leave pixels fully transparent,
  // with zero colour as well.
  Rgba none = decode_stencil(3, 2, {}, std::vector<float>{1, 0}, red);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(none.at(x, y), (Px{0, 0, 0, 0}));
  // Each row of three bits is padded to a whole byte, so the second row starts at the second byte.
  // The rows read 0 1 0 and 1 0 1, and the zeros paint.
  const std::uint8_t rows[] = {0b01000000, 0b10100000};
  Rgba mixed = decode_stencil(3, 2, rows, std::nullopt, red);
  EXPECT_FALSE(mixed.truncated);
  EXPECT_EQ(mixed.at(0, 0)[3], 255);
  EXPECT_EQ(mixed.at(1, 0)[3], 0);
  EXPECT_EQ(mixed.at(1, 1)[3], 255);
  EXPECT_EQ(mixed.at(2, 1)[3], 0);
}

TEST(ImageSamples, DecodeRgbaRoutesByDictionary) {
  const Rgb8 blue{0, 0, 255};
  // Each side is within its limit, but the product is 67174400 pixels, above 67108864. The next
  // case lacks a width.
  EXPECT_FALSE(decode_rgba(samples_meta("<< /Width 65536 /Height 1025 >>"), bytes({}), blue));
  EXPECT_FALSE(decode_rgba(samples_meta("<< /Height 2 >>"), bytes({}), blue));
  // /ImageMask wins over the stated 8 bits: 0x40 is read as the bits 0 and 1, so the first pixel
  // is painted in the given colour and the second stays clear.
  auto mask = decode_rgba(samples_meta("<< /Width 2 /Height 1 /ImageMask true /BitsPerComponent 8 >>"), bytes({0x40}), blue);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->at(0, 0), (Px{0, 0, 255, 255}));
  EXPECT_EQ(mask->at(1, 0), (Px{0, 0, 0, 0}));
  // No colour space reads as DeviceGray; a bad depth as 8.
  auto gray = decode_rgba(samples_meta("<< /Width 1 /Height 1 /BitsPerComponent 12 >>"), bytes({77}), blue);
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->at(0, 0), (Px{77, 77, 77, 255}));
}

TEST(ImageMasks, ColorKeyRanges) {
  const ImageMeta gray = samples_meta("<< /Width 4 /Height 1 /BitsPerComponent 8 >>", "/DeviceGray");
  const std::uint8_t data[] = {0, 1, 0, 255};
  const std::int64_t zero[] = {0, 0};
  // A sample inside the key range is hidden, so both zeros get alpha 0 and the rest 255.
  auto m = color_key_mask(gray, data, zero);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->alpha, (std::vector<std::uint8_t>{0, 255, 0, 255}));
  EXPECT_FALSE(m->matte);
  // One number is not a full low and high pair, so there is no mask at all.
  const std::int64_t short_range[] = {0};
  EXPECT_FALSE(color_key_mask(gray, data, short_range));
  // RGB: every component must lie in its range; raw samples, before /Decode.
  const ImageMeta rgb =
      samples_meta("<< /Width 2 /Height 1 /BitsPerComponent 4 /Decode [1 0 1 0 1 0] >>", "/DeviceRGB");
  // At 4 bits the pixels are (1, 2, 3) and (1, 2, 2); the last byte is spare. The first lies in
  // 1..1, 2..3 and 3..3 and is hidden. The second fails on blue and stays opaque. After the
  // reversed /Decode the 1 would be 14, and neither would match.
  const std::uint8_t packed[] = {0x12, 0x31, 0x22, 0};
  const std::int64_t ranges[] = {1, 1, 2, 3, 3, 3};
  auto k = color_key_mask(rgb, packed, ranges);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->alpha, (std::vector<std::uint8_t>{0, 255}));
  // A stencil has no colours to key, so the same ranges give nothing.
  EXPECT_FALSE(color_key_mask(samples_meta("<< /Width 2 /Height 1 /ImageMask true >>"), packed, ranges));
}

// A one-component key over packed samples, taken a byte at a time, keys
// each pixel by its own sample as the rule reads it: every depth, row
// widths that end inside a byte, data cut short inside a row, and ranges
// that hold no, some or every value.
TEST(ImageMasks, ColorKeyOfPackedSamplesIsThePerPixelRule) {
  std::uint32_t seed = 77;
  // Unsigned arithmetic wraps modulo 2^32. The callers take the top byte, because the low bits of
  // such a generator repeat after short periods.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (const std::uint32_t bits : {1u, 2u, 4u, 8u}) {
    for (const std::uint32_t w : {1u, 3u, 8u, 13u, 64u}) {
      // Rows start on whole bytes: 13 pixels of 2 bits are 26 bits, so the stride is 4 bytes.
      const std::uint32_t h = 5, stride = (w * bits + 7) / 8;
      std::vector<std::uint8_t> data(std::size_t{stride} * h);
      for (auto& b : data) b = static_cast<std::uint8_t>(next() >> 24);
      const std::int64_t top = (1 << bits) - 1;
      // Besides ordinary ranges, this has one that starts below zero, one past the top value at
      // depths under 8, and the reversed 2..1, which matches no sample.
      const std::pair<std::int64_t, std::int64_t> keys[] = {{0, 0}, {1, 1}, {top, top}, {0, top}, {-5, 0},
                                                             {255, 255}, {2, 1}, {1, top}};
      const ImageMeta meta = samples_meta("<< /Width " + std::to_string(w) + " /Height 5 /BitsPerComponent " +
                                              std::to_string(bits) + " >>",
                                          "/DeviceGray");
      // Full data, data short by half a stride plus one byte, and none. With a stride of 4, three
      // bytes go and the last row keeps one; with a stride of 1 or 2 that row is lost whole.
      for (const std::size_t cut : {data.size(), data.size() - stride / 2 - 1, std::size_t{0}}) {
        const core::ByteSpan given(data.data(), cut);
        for (const auto& [lo, hi] : keys) {
          const std::int64_t range[] = {lo, hi};
          const auto m = color_key_mask(meta, given, range);
          ASSERT_TRUE(m);
          // A key of every value or none is one alpha: a plane of one pixel.
          const bool constant = hi < 0 || lo > top || lo > hi || (lo <= 0 && hi >= top);
          ASSERT_EQ(m->width, constant ? 1u : w);
          ASSERT_EQ(m->height, constant ? 1u : h);
          ASSERT_EQ(m->alpha.size(), std::size_t{m->width} * m->height);
          for (std::uint32_t y = 0; y < h; ++y) {
            for (std::uint32_t x = 0; x < w; ++x) {
              // For 13 pixels of 2 bits, pixel 5 of row 1 starts at bit 1 × 4 × 8 + 5 × 2 = 42,
              // which is byte 5, offset 2.
              const std::uint64_t bit = std::uint64_t{y} * stride * 8 + std::uint64_t{x} * bits;
              const std::size_t byte = bit / 8;
              // The shift brings the field to the low end, 8 - 2 - 2 = 4 for that pixel, and top
              // masks off what lies above it. A byte past the cut counts as 0, and that 0 is then
              // keyed like a real sample.
              const std::int64_t v = byte < cut ? (data[byte] >> (8 - bits - bit % 8)) & top : 0;
              // A constant plane has a single pixel, which has to answer for the whole image.
              const std::size_t at = constant ? 0 : std::size_t{y} * w + x;
              ASSERT_EQ(m->alpha[at], lo <= v && v <= hi ? 0 : 255)
                  << bits << " bits, " << w << " wide, cut at " << cut << ", key " << lo << ".." << hi << " at " << x
                  << "," << y;
            }
          }
        }
      }
    }
  }
}

// A one-component key over packed samples drawn from the samples as they
// are, never keyed into a plane of the image's size: its rows and pixels
// are the plane's, and drawing through it paints the bytes drawing through
// the plane paints, by every sampling and on both canvas forms.
TEST(ImageMasks, PackedColorKeyIsThePlane) {
  std::uint32_t seed = 91;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  const std::array<float, 6> placements[] = {
      {13, 0, 0, -9, 1, 10},         // one to one
      {3, 0, 0, -2, 1, 3},           // pre-reduced, then nearest
      {5.5f, 0, 0, -4.2f, 0.5f, 6},  // pre-reduced, then box-filtered
      {40, 0, 0, -30, 0, 31},        // enlarged
      {6, 4, -3, 5, 4, 1},           // turned
  };
  for (const std::uint32_t bits : {1u, 2u, 4u, 8u}) {
    for (const std::uint32_t w : {13u, 64u, 203u}) {
      const std::uint32_t h = 37, stride = (w * bits + 7) / 8;
      std::vector<std::uint8_t> samples(std::size_t{stride} * h);
      for (auto& b : samples) b = static_cast<std::uint8_t>(next() >> 24);
      const ImageMeta meta = samples_meta("<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                                              " /BitsPerComponent " + std::to_string(bits) + " >>",
                                          "/DeviceGray");
      const std::int64_t top = (1 << bits) - 1;
      // Whole data, and a little over half. For 64 pixels of 8 bits, 1185 of 2368 bytes remain: 18
      // full rows and 33 bytes of the next.
      for (const std::size_t cut : {samples.size(), samples.size() / 2 + 1}) {
        auto buffer = std::make_shared<const std::vector<std::uint8_t>>(samples);
        const core::Bytes data(buffer, buffer->data(), cut);
        // None of these keys covers all values or none, so the plane keeps the image's size and
        // the packed form has something to hold. The last one is 1..1 at 1 bit, 1..2 at 2 bits and
        // 1..254 at 8 bits.
        const std::pair<std::int64_t, std::int64_t> keys[] = {{0, 0}, {top, top}, {1, top > 2 ? top - 1 : 1}};
        for (const auto& [lo, hi] : keys) {
          const std::int64_t range[] = {lo, hi};
          const auto plane = color_key_mask(meta, data.span(), range);
          const auto packed = color_key_alpha(meta, data, range);
          ASSERT_TRUE(plane && packed);
          // Proves that the packed form is really under test: with a filled alpha the comparisons
          // below would just set one plane against another.
          ASSERT_TRUE(packed->packed && packed->alpha.empty()) << bits << " bits";
          ASSERT_EQ(packed->width, plane->width);
          ASSERT_EQ(packed->height, plane->height);
          std::vector<std::uint8_t> scratch;
          for (std::uint32_t y = 0; y < h; ++y) {
            // The row may be unpacked into scratch, which is shared by all rows, so the pointer is
            // used up before the next call.
            const std::uint8_t* row = packed->row(y, scratch);
            for (std::uint32_t x = 0; x < w; ++x) {
              const std::uint8_t want = plane->alpha[std::size_t{y} * w + x];
              ASSERT_EQ(row[x], want) << bits << " bits, " << w << " wide, cut " << cut << " at " << x << "," << y;
              ASSERT_EQ(packed->at(x, y), want) << bits << " bits, " << w << " wide, cut " << cut;
            }
          }
          for (const auto& t : placements) {
            for (const bool rgb_form : {false, true}) {
              // Both stores start with the same grey of 200 and are made anew for each placement,
              // so blending has a backdrop to show and no earlier drawing is left in them.
              std::vector<std::uint8_t> store_a(std::size_t{3} * 40 * 32, 200), store_b = store_a;
              // The rgb_in form draws into the caller's store and the other into its own data,
              // which is why the comparison below differs by form.
              Pixmap a = rgb_form ? Pixmap::rgb_in(40, 32, store_a.data(), {}) : Pixmap(40, 32, 0);
              Pixmap b = rgb_form ? Pixmap::rgb_in(40, 32, store_b.data(), {}) : Pixmap(40, 32, 0);
              ImagePaint paint;
              paint.transform = t;
              // soft_mask points into the optional, which outlives both draws. Everything else in
              // paint stays the same, so a difference can come only from the form of the mask.
              paint.soft_mask = &*plane;
              draw(a, meta, data, paint);
              paint.soft_mask = &*packed;
              draw(b, meta, data, paint);
              if (rgb_form) {
                ASSERT_EQ(store_a, store_b) << bits << " bits, " << w << " wide, placed " << t[0] << "x" << t[3];
              } else {
                ASSERT_EQ(a.data, b.data) << bits << " bits, " << w << " wide, placed " << t[0] << "x" << t[3];
              }
            }
            // The rule pixel by pixel reads the key one alpha at a time.
            const auto image = decode_rgba(meta, data, Rgb8{0, 0, 0});
            ASSERT_TRUE(image);
            Pixmap a(40, 32, 0), b(40, 32, 0);
            ImagePaint paint;
            paint.transform = t;
            paint.soft_mask = &*plane;
            draw_rgba_per_pixel(a, *image, paint, false);
            paint.soft_mask = &*packed;
            draw_rgba_per_pixel(b, *image, paint, false);
            ASSERT_EQ(a.data, b.data) << bits << " bits, " << w << " wide, pixel by pixel";
          }
        }
      }
    }
  }
}

// A soft mask's plane is its image's R byte at every pixel, through whole
// rows and a row the data cuts short, with and without a /Decode array.
TEST(ImageMasks, SoftMaskPlaneIsTheImagesGreyEverywhere) {
  std::vector<std::uint8_t> samples;
  // The values wrap at 256, so i = 5 gives 272 and is stored as 16. As 53 is odd, the 35 bytes all
  // differ, and a shifted read would show.
  for (int i = 0; i < 7 * 5; ++i) samples.push_back(static_cast<std::uint8_t>(i * 53 + 7));
  const char* dicts[] = {"<< /Width 7 /Height 5 /BitsPerComponent 8 >>",
                         "<< /Width 7 /Height 5 /BitsPerComponent 8 /Decode [1 0] >>",
                         "<< /Width 7 /Height 5 /BitsPerComponent 4 >>"};
  for (const char* dict : dicts) {
    // At 8 bits, 3 leaves four of the last row's seven samples and 7 removes the row. The 4-bit
    // image needs 4 × 5 = 20 bytes and stays complete at each cut.
    for (const std::size_t cut : {0, 3, 7}) {
      const ImageMeta meta = samples_meta(dict, "/DeviceGray");
      // The bytes past the cut are there, but not part of the data.
      auto buffer = std::make_shared<const std::vector<std::uint8_t>>(samples);
      const core::Bytes data(buffer, buffer->data(), samples.size() - cut);
      const auto alpha = decode_alpha(meta, data);
      const auto image = decode_rgba(meta, data, Rgb8{255, 255, 255});
      ASSERT_TRUE(alpha && image) << dict;
      for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 7; ++x) {
          // The left side is the plane made for masks and the right side the full decode, so the
          // two must agree on missing samples and on /Decode too.
          ASSERT_EQ(alpha->alpha[y * 7 + x], image->at(x, y)[0]) << dict << ", cut " << cut << " at " << x << ", " << y;
        }
      }
    }
  }
}

TEST(ImageMasks, SoftMaskPlaneAndNativeScaling) {
  // A soft-mask image is grey: its R byte is the alpha.
  auto alpha = decode_alpha(samples_meta("<< /Width 2 /Height 2 /BitsPerComponent 8 >>", "/DeviceGray"),
                            bytes({0, 100, 200, 255}));
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->alpha, (std::vector<std::uint8_t>{0, 100, 200, 255}));
  // An image-mask soft mask takes the A byte.
  auto stencil = decode_alpha(samples_meta("<< /Width 2 /Height 1 /ImageMask true >>"), bytes({0x40}));
  ASSERT_TRUE(stencil);
  EXPECT_EQ(stencil->alpha, (std::vector<std::uint8_t>{255, 0}));

  std::vector<std::uint8_t> rgb(4 * 4 * 3, 90);
  // The 2 by 2 mask is spread over a 4 by 4 image, so each mask pixel covers a square of two by
  // two. Pixel (3, 0) takes mask pixel (1, 0), which is 100, and (0, 3) takes (0, 1), which is
  // 200.
  auto native = decode_native(samples_meta("<< /Width 4 /Height 4 /BitsPerComponent 8 >>", "/DeviceRGB"), bytes(rgb),
                              &*alpha);
  ASSERT_TRUE(native);
  ASSERT_EQ(native->width, 4u);
  EXPECT_EQ(native->pixel(3, 0)[3], 100);
  EXPECT_EQ(native->pixel(0, 3)[3], 200);
  EXPECT_EQ(native->pixel(3, 3)[3], 255);
  // This pixel falls under mask alpha 0 and still has its 90, so the colour is not multiplied by
  // alpha.
  EXPECT_EQ(native->pixel(1, 1)[0], 90);
  // A / 255 × m rounded: 255 × 100 / 255.
  ImageAlpha half{{128}, 1, 1, std::nullopt};
  // With no colour space the sample 7 is read as grey and fills all three colour bytes; the alpha
  // is 255 × 128 / 255 = 128.
  auto packed = decode_native(samples_meta("<< /Width 1 /Height 1 /BitsPerComponent 8 >>"), bytes({7}), &half);
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->data, (std::vector<std::uint8_t>{7, 7, 7, 128}));
  // The pixel limit holds on this path as well.
  EXPECT_FALSE(decode_native(samples_meta("<< /Width 65536 /Height 1025 >>"), bytes({}), nullptr));
}

}  // namespace
}  // namespace quorvel::render
