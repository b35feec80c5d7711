#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/each_isa.h"
#include "render/encode/encode.h"

namespace quorvel::render {
namespace {

std::uint32_t u32(const core::ByteVec& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t{b[at + 3]} << 24;
}

TEST(EncodeTest, FormatNames) {
  for (const char* ok : {"PNG", "Png", "png"}) {
    auto f = ImageFormat::from_name(ok);
    ASSERT_TRUE(f);
    ASSERT_TRUE(std::holds_alternative<ImageFormat::Png>(f->value));
    EXPECT_EQ(std::get<ImageFormat::Png>(f->value).level, PngCompression::Default);
  }
  for (const char* ok : {"JPG", "Jpeg", "jpeg"}) {
    auto f = ImageFormat::from_name(ok);
    ASSERT_TRUE(f);
    EXPECT_EQ(std::get<ImageFormat::Jpeg>(f->value).quality, 90);
  }
  EXPECT_TRUE(std::holds_alternative<ImageFormat::Ppm>(ImageFormat::from_name("PPM")->value));
  EXPECT_TRUE(std::holds_alternative<ImageFormat::Bmp>(ImageFormat::from_name("bMp")->value));
  for (const char* bad : {"", " png", "png ", "tiff", "jpe", "p\xc3\xa9g"}) {
    EXPECT_FALSE(ImageFormat::from_name(bad)) << bad;
  }
}

TEST(EncodeTest, PpmBytes) {
  Pixmap p(1, 1);
  std::memcpy(p.data.data(), "\xff\x00\x00\x00", 4);  // transparent red stays red
  const auto out = encode_ppm(p);
  const std::string expect = std::string("P6\n1 1\n255\n") + std::string("\xff\x00\x00", 3);
  EXPECT_EQ(std::string(out.begin(), out.end()), expect);
  EXPECT_EQ(encode_ppm(Pixmap(0, 7)).size(), std::string("P6\n0 7\n255\n").size());
  EXPECT_EQ(encode_ppm(Pixmap(12, 0)).size(), std::string("P6\n12 0\n255\n").size());
}

// Every pixel count around the four-pixel steps of the packing, at every
// level this processor runs: each pixel's colour bytes land in place and
// alpha never leaks.
TEST(EncodeTest, PpmPacksEveryPixelCount) {
  quorvel::test::for_each_isa([](quorvel::core::Isa) {
    for (std::uint32_t w = 1; w <= 21; ++w) {
      for (std::uint32_t h : {1u, 2u, 7u}) {
        Pixmap p(w, h);
        for (std::size_t i = 0; i < p.data.size(); ++i) p.data[i] = static_cast<std::uint8_t>(i * 37 + i / 4);
        const auto out = encode_ppm(p);
        const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        ASSERT_EQ(out.size(), header.size() + 3 * std::size_t{w} * h);
        std::string expect = header;
        for (std::size_t px = 0; px < std::size_t{w} * h; ++px) {
          for (int c = 0; c < 3; ++c) expect += static_cast<char>(p.data[4 * px + c]);
        }
        EXPECT_EQ(std::string(out.begin(), out.end()), expect) << w << "x" << h;
      }
    }
  });
}

// A canvas whose rows are written on first touch, made in memory that
// still holds other bytes: rows never touched read as the blank byte in
// every encoder, touched rows keep what was painted, and the result equals
// the same picture painted on a plain canvas.
TEST(EncodeTest, UnwrittenRowsEncodeBlank) {
  const std::uint32_t w = 7, h = 6;
  const std::vector<std::uint8_t> stale(4 * w * h + 40, 0x11);
  auto paint = [](Pixmap& p) {
    p.pixel(3, 1)[0] = 9;
    p.pixel(0, 4)[2] = 200;
    p.pixel(6, 5)[3] = 0;
  };
  Pixmap plain(w, h, 255);
  paint(plain);
  Pixmap lazy = Pixmap::with_unwritten_rows(w, h, 255, std::vector<std::uint8_t>(stale));
  paint(lazy);
  EXPECT_TRUE(lazy.row_written(1));
  EXPECT_FALSE(lazy.row_written(0));
  EXPECT_FALSE(lazy.row_written(3));
  EXPECT_EQ(encode_ppm(lazy), encode_ppm(plain));
  for (const ImageFormat& f : {ImageFormat{ImageFormat::Png{}}, ImageFormat{ImageFormat::Bmp{}}}) {
    const auto a = lazy.encode(f), b = plain.encode(f);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
  }
  lazy.write_all_rows();
  EXPECT_EQ(lazy.data, plain.data);
  EXPECT_TRUE(lazy.unwritten.empty());
}

// A page canvas in the RGB form over its PPM file, whose blank rows come
// in runs longer and shorter than the size where filling bypasses the
// caches, between rows painted: the file holds the blank byte in every row
// never touched and the painted rows as painted, as from a plain canvas.
TEST(EncodeTest, RgbFormBlankRunsEncodeBlank) {
  const std::uint32_t w = 700, h = 1200;  // 2,100 bytes a row; 125 rows pass 256 KiB
  const std::size_t size = ppm_size(w, h);
  std::vector<std::uint8_t> file(size, 0x11);
  const std::size_t pixels_at = size - 3 * std::size_t{w} * h;
  Pixmap rgb = Pixmap::rgb_in(w, h, file.data() + pixels_at, {});
  Pixmap plain(w, h, 255);
  for (const std::uint32_t y : {0u, 3u, 4u, 600u, 1198u}) {
    rgb.rgb_row(y)[3 * (y % w) + 1] = 7;
    plain.pixel(y % w, y)[1] = 7;
  }
  write_ppm(rgb, file);
  EXPECT_EQ(file, encode_ppm(plain));
}

TEST(EncodeTest, BmpHeaderAndRows) {
  Pixmap p(1, 1);
  std::memcpy(p.data.data(), "\xff\x00\x00\x00", 4);
  auto one = encode_bmp(p);
  ASSERT_EQ(one.size(), 58u);
  EXPECT_EQ(one[0], 'B');
  EXPECT_EQ(one[1], 'M');
  EXPECT_EQ(u32(one, 2), 58u);
  EXPECT_EQ(u32(one, 10), 54u);
  EXPECT_EQ(u32(one, 14), 40u);
  EXPECT_EQ(u32(one, 34), 4u);
  EXPECT_EQ(one[26], 1);
  EXPECT_EQ(one[28], 24);
  EXPECT_EQ((std::vector<std::uint8_t>(one.begin() + 54, one.end())),
            (std::vector<std::uint8_t>{0, 0, 255, 0}));

  struct Stride {
    std::uint32_t w, stride;
  };
  for (Stride s : {Stride{5, 16}, Stride{4, 12}}) {
    EXPECT_EQ(u32(encode_bmp(Pixmap(s.w, 2)), 34), 2 * s.stride);
  }
  // Bottom row first: its left pixel opens the pixel area.
  Pixmap q(2, 2);
  q.pixel(0, 1)[0] = 10;
  q.pixel(0, 1)[1] = 20;
  q.pixel(0, 1)[2] = 30;
  auto two = encode_bmp(q);
  EXPECT_EQ(two[54], 30);
  EXPECT_EQ(two[55], 20);
  EXPECT_EQ(two[56], 10);
  EXPECT_EQ(two[60], 0) << "padding";

  auto empty = encode_bmp(Pixmap(3, 0));
  EXPECT_EQ(empty.size(), 54u);
  EXPECT_EQ(u32(empty, 22), 0u);
  EXPECT_EQ(u32(empty, 34), 0u);
  EXPECT_EQ(encode_bmp(Pixmap(0, 3)).size(), 54u);

  // Short pixel data: complete rows present are written, the rest stays zero.
  Pixmap shortp(2, 2);
  shortp.data.resize(12);
  auto part = encode_bmp(shortp);
  ASSERT_EQ(part.size(), 54u + 16u);
  EXPECT_EQ(part[54], 255) << "the one present row comes first";
  EXPECT_EQ(part[54 + 8], 0);
}

}  // namespace
}  // namespace quorvel::render
