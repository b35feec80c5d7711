/*
 * Checks the PNG encoder by taking its output apart again and by comparing its row filter with a
 * slow, simple one. Most file-level tests call encode_png_with and hand the result to decode,
 * which verifies the container, inflates the rows and unfilters them back to pixels. Filter choice
 * and chunk writing are also tested directly, without a whole image around them. Refused inputs
 * must give the same message through both entry points, and pngcheck and Pillow serve as outside
 * judges where they are installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "encoder_test_util.h"
#include "render/encode/encode.h"
#include "render/encode/png.h"

namespace quorvel::render {
namespace {

using test::Bytes;

constexpr PngCompression kLevels[] = {PngCompression::None, PngCompression::Fast, PngCompression::Default,
                                      PngCompression::Best};

// Keeps each stage of taking a file apart. filtered has one type byte before every row of 4 *
// width bytes, and pixels is the plain RGBA data. When decode stops early the later members stay
// empty.
struct Decoded {
  std::vector<test::Chunk> chunks;
  Bytes filtered;
  Bytes pixels;
};

// Signature, chunk CRCs, chunk order and IHDR checked; rows inflated by zlib.
Decoded decode(const Bytes& png, const Pixmap& p) {
  Decoded d;
  EXPECT_EQ(0, std::memcmp(png.data(), encode::kPngSignature, 8));
  d.chunks = test::png_chunks(png);
  EXPECT_GE(d.chunks.size(), 3u);
  // The expectation above does not end the function, so this return protects front() and back()
  // from an empty list.
  if (d.chunks.size() < 3) return d;
  EXPECT_EQ(d.chunks.front().type, "IHDR");
  EXPECT_EQ(d.chunks.back().type, "IEND");
  EXPECT_TRUE(d.chunks.back().data.empty());
  for (std::size_t i = 1; i + 1 < d.chunks.size(); ++i) EXPECT_EQ(d.chunks[i].type, "IDAT");
  for (const auto& c : d.chunks) EXPECT_TRUE(c.crc_ok) << c.type;
  const Bytes& ihdr = d.chunks.front().data;
  EXPECT_EQ(test::be32(ihdr, 0), p.width);
  EXPECT_EQ(test::be32(ihdr, 4), p.height);
  // Depth 8 and colour type 6, which is RGBA, then zeros for compression method, filter method and
  // no interlacing.
  EXPECT_EQ(Bytes(ihdr.begin() + 8, ihdr.end()), (Bytes{8, 6, 0, 0, 0}));
  // The signature plus each chunk's data and its 12 bytes of length, type and CRC must add up to
  // the file size, so trailing bytes are noticed.
  std::size_t total = 8;
  for (const auto& c : d.chunks) total += 12 + c.data.size();
  EXPECT_EQ(total, png.size()) << "nothing after IEND";
  auto filtered = test::inflate_zlib(test::idat_stream(d.chunks));
  EXPECT_TRUE(filtered);
  if (!filtered) return d;
  d.filtered = *filtered;
  auto px = test::unfilter(d.filtered, p.width, p.height);
  EXPECT_TRUE(px);
  if (px) d.pixels = *px;
  return d;
}

// The sizes include a single pixel, odd widths and an image of nothing but zeros. The comparison
// covers alpha as well, and since PNG is lossless no tolerance is needed.
TEST(PngWriterTest, EveryLevelKeepsThePixelsExactly) {
  std::vector<Pixmap> maps = {test::sample_pixmap(1, 1, 2), test::sample_pixmap(5, 3, 2),
                              test::sample_pixmap(300, 200, 1), test::sample_pixmap(257, 190, 3),
                              test::sample_pixmap(64, 64, 0), Pixmap(31, 17, 0)};
  for (const auto& p : maps) {
    for (auto level : kLevels) {
      auto png = p.encode_png_with(level);
      ASSERT_TRUE(png) << png.error().display();
      const Decoded d = decode(*png, p);
      EXPECT_TRUE(d.pixels == p.data) << p.width << "x" << p.height << " level " << static_cast<int>(level);
    }
  }
}

TEST(PngWriterTest, LevelSettings) {
  const Pixmap p = test::sample_pixmap(40, 30, 1);
  {
    const Decoded d = decode(*p.encode_png_with(PngCompression::Default), p);
    EXPECT_EQ(d.chunks.size(), 3u) << "one IDAT";
    // The zlib header: 0x78 names deflate with a 32K window, and the second byte carries the level
    // hint, 0x9C for the default and 0x01 for the lowest. Read as one number, both pairs are
    // multiples of 31, as zlib demands.
    EXPECT_EQ(d.chunks[1].data[0], 0x78);
    EXPECT_EQ(d.chunks[1].data[1], 0x9C);
  }
  {
    const Decoded d = decode(*p.encode_png_with(PngCompression::None), p);
    const Bytes z = test::idat_stream(d.chunks);
    EXPECT_EQ(z[0], 0x78);
    EXPECT_EQ(z[1], 0x01);
    // Stored blocks only: each is BTYPE 00, LEN and NLEN, then LEN bytes.
    std::size_t at = 2;
    bool final = false;
    while (!final && at + 5 <= z.size()) {
      EXPECT_EQ((z[at] >> 1) & 3, 0) << "block at " << at;
      // Bit 0 marks the last block and bits 1 and 2 hold the block type.
      final = z[at] & 1;
      const std::size_t len = z[at + 1] | z[at + 2] << 8;
      // NLEN is the bitwise complement of LEN, both stored low byte first.
      EXPECT_EQ(len ^ 0xFFFF, std::size_t(z[at + 3] | z[at + 4] << 8));
      at += 5 + len;
    }
    EXPECT_TRUE(final);
    // Only the four-byte Adler-32 checksum may follow the last block.
    EXPECT_EQ(at + 4, z.size());
    // The None level must also leave rows unfiltered, so each row starts with type 0.
    for (std::size_t y = 0; y < p.height; ++y) EXPECT_EQ(d.filtered[y * (1 + 4 * p.width)], 0);
  }
}

TEST(PngWriterTest, Ihdr640x480) {
  const Pixmap p(640, 480, 255);
  const Decoded d = decode(*p.encode_png_with(PngCompression::Default), p);
  // Big-endian sides: 640 is 0x0280 and 480 is 0x01E0.
  EXPECT_EQ(d.chunks[0].data, (Bytes{0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0, 0x08, 0x06, 0x00, 0x00, 0x00}));
}

TEST(PngWriterTest, DefaultFilterChoice) {
  // Rows: zero, zero, non-zero gradient, its copy, noise; then a first row
  // where Up and Paeth would tie with None and Sub.
  Pixmap p(16, 5, 0);
  for (std::uint32_t x = 0; x < 16; ++x) {
    for (int c = 0; c < 4; ++c) {
      p.pixel(x, 2)[c] = static_cast<std::uint8_t>(x * 9 + c);
      p.pixel(x, 3)[c] = static_cast<std::uint8_t>(x * 9 + c);
      p.pixel(x, 4)[c] = static_cast<std::uint8_t>((x * 73 + c * 151) ^ 0x5A);
    }
  }
  const Bytes f = encode::filter_rows(16, 5, p.data, true);
  const std::size_t stride = 1 + 64;
  EXPECT_EQ(f[0], 0);
  // Every filter leaves an all-zero row under another one at zero, so this shows that a full tie
  // goes to the lowest type.
  EXPECT_EQ(f[stride], 0) << "all-zero row";
  // Up leaves only zeros here, and so does Paeth, because with equal rows a equals c and the
  // prediction becomes b. Both sums are 0 and the lower type, 2, must win.
  EXPECT_EQ(f[3 * stride], 2) << "equal to the row above";
  for (int kind : {1, 2, 3}) {
    const Pixmap q = test::sample_pixmap(20, 1, kind, 5);
    const Bytes g = encode::filter_rows(20, 1, q.data, true);
    // With zeros above, Up gives the same bytes as None, and Paeth the same as Sub. Types 2 and 4
    // can then tie but never win, while Average still differs by using half of the left byte.
    EXPECT_TRUE(g[0] == 0 || g[0] == 1 || g[0] == 3) << "first row type " << int(g[0]);
  }
}

// Byte-at-a-time reference of the Default level's row filter: the five
// standard filters, their signed-byte absolute sums, lowest type on a tie.
Bytes reference_filter(std::uint32_t w, std::uint32_t h, const Bytes& px) {
  const std::size_t len = 4 * std::size_t{w};
  Bytes out;
  const Bytes zero(len, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* cur = px.data() + y * len;
    // Predictions use the original bytes of the row above, not its filtered form. The decoder has
    // restored that row by the time it needs it, so both sides see the same values.
    const std::uint8_t* up = y ? cur - len : zero.data();
    Bytes rows[5];
    std::uint64_t sums[5] = {};
    for (int t = 0; t < 5; ++t) rows[t].resize(len);
    for (std::size_t i = 0; i < len; ++i) {
      const int x = cur[i], a = i >= 4 ? cur[i - 4] : 0, b = up[i], c = i >= 4 ? up[i - 4] : 0;
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      const int paeth = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
      const int pred[5] = {0, a, b, (a + b) / 2, paeth};
      for (int t = 0; t < 5; ++t) {
        const auto v = static_cast<std::uint8_t>(x - pred[t]);
        rows[t][i] = v;
        // Residuals count by their distance from zero as signed bytes, so 255 costs 1 and not 255.
        // Widening to int before abs lets -128 count as 128.
        sums[t] += static_cast<std::uint64_t>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
      }
    }
    int type = 0;
    for (int t = 1; t < 5; ++t) {
      // Strictly less, so an equal sum keeps the lower type. The encoder must break ties the same
      // way or the outputs differ.
      if (sums[t] < sums[type]) type = t;
    }
    out.push_back(static_cast<std::uint8_t>(type));
    out.insert(out.end(), rows[type].begin(), rows[type].end());
  }
  return out;
}

TEST(PngWriterTest, DefaultFilterMatchesByteReference) {
  // Widths 1 to 21 cover row lengths below, at and between 16-byte steps;
  // the byte palettes reach 0x80, 0xFF, Paeth's three-way ties and pa + pb
  // past 255.
  std::mt19937 rng(21);
  // The empty palette stands for bytes from the full range. With 0 and 255 alone, a = b = 255 and
  // c = 0 put Paeth's third distance at 510, which does not fit in a byte.
  const std::vector<std::vector<std::uint8_t>> palettes = {
      {0, 255}, {0, 1, 127, 128, 129, 255}, {10, 20, 30}, {}, {0x7F, 0x80}, {0, 64, 128, 192, 255}};
  int types_seen = 0;
  for (std::uint32_t w = 1; w <= 21; ++w) {
    for (std::size_t k = 0; k < palettes.size(); ++k) {
      const std::uint32_t h = 6;
      Bytes px(4 * std::size_t{w} * h);
      for (auto& v : px) v = palettes[k].empty() ? static_cast<std::uint8_t>(rng()) : palettes[k][rng() % palettes[k].size()];
      // A row repeated and a smooth row make Up, Sub and Average win too.
      std::copy_n(px.begin(), 4 * w, px.begin() + 4 * w);
      for (std::uint32_t i = 0; i < 4 * w; ++i) px[2 * 4 * w + i] = static_cast<std::uint8_t>(i * 3 + k);
      for (std::uint32_t i = 0; i < 4 * w; ++i) px[3 * 4 * w + i] = static_cast<std::uint8_t>(px[2 * 4 * w + i] + i % 5);
      const Bytes want = reference_filter(w, h, px);
      EXPECT_EQ(encode::filter_rows(w, h, px, true), want) << "width " << w << " palette " << k;
      // One bit per filter type. The final check for 0x1F, all five bits, shows that the
      // comparison really reached each filter; changed palettes or seeds could lose one without
      // any mismatch.
      for (std::uint32_t y = 0; y < h; ++y) types_seen |= 1 << want[y * (4 * w + 1)];
    }
  }
  EXPECT_EQ(types_seen, 0x1F) << "every filter type chosen somewhere";
}

TEST(PngWriterTest, ChunkCrc) {
  // The CRC of an empty IEND chunk is fixed by the PNG specification.
  Bytes out;
  encode::push_chunk(out, "IEND", {});
  // A zero length, the type and the CRC. The CRC covers type and data but not the length, so it is
  // not zero even for an empty chunk.
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
  // Slicing by 8 against zlib's CRC on lengths around the 8-byte step.
  for (std::size_t n : {1u, 7u, 8u, 9u, 1000u}) {
    const Pixmap p = test::sample_pixmap(static_cast<std::uint32_t>(n), 1, 2);
    // Eight filler bytes take the place of the signature, so that png_chunks finds the chunk where
    // a real file would have its first one.
    Bytes png(8, 0);
    encode::push_chunk(png, "tEXt", std::span(p.data).first(n));
    EXPECT_TRUE(test::png_chunks(png).at(0).crc_ok) << n;
  }
}

TEST(PngWriterTest, ZeroSidesAndShortDataAreErrors) {
  struct Bad {
    Pixmap p;
    const char* msg;
  };
  Pixmap short_data(4, 4, 0);
  short_data.data.resize(10);
  // With both sides zero the width is reported, so it has to be checked first. The short buffer
  // holds 10 bytes where 4 * 4 * 4 = 64 are needed.
  const Bad cases[] = {{Pixmap(0, 5), "png encode: Zero width not allowed"},
                       {Pixmap(5, 0), "png encode: Zero height not allowed"},
                       {Pixmap(0, 0), "png encode: Zero width not allowed"},
                       {short_data, "png encode: pixel data is 10 bytes, 4 x 4 RGBA needs 64"}};
  for (const auto& c : cases) {
    for (auto level : kLevels) {
      auto r = c.p.encode_png_with(level);
      ASSERT_FALSE(r) << c.msg;
      ASSERT_TRUE(r.error().get_if<core::err::Other>());
      EXPECT_EQ(r.error().display(), c.msg);
      // The general entry point must pass the error on unchanged.
      auto via = c.p.encode(ImageFormat{ImageFormat::Png{level}});
      ASSERT_FALSE(via);
      EXPECT_EQ(via.error().display(), c.msg);
    }
  }
}

// Each format must give the same bytes as its own encoder. JPEG is requested by an upper-case name
// and recognised by its opening marker, FF D8.
TEST(PngWriterTest, EncodeDispatchesEveryFormat) {
  const Pixmap p = test::sample_pixmap(9, 7, 2);
  EXPECT_EQ(*p.encode(ImageFormat{ImageFormat::Ppm{}}), encode_ppm(p));
  EXPECT_EQ(*p.encode(ImageFormat{ImageFormat::Bmp{}}), encode_bmp(p));
  EXPECT_EQ(*p.encode(ImageFormat{ImageFormat::Png{PngCompression::Default}}),
            *p.encode_png_with(PngCompression::Default));
  const auto jpg = p.encode(*ImageFormat::from_name("JPG"));
  ASSERT_TRUE(jpg);
  EXPECT_EQ((*jpg)[0], 0xFF);
  EXPECT_EQ((*jpg)[1], 0xD8);
}

// libpng's checker and Pillow, when installed, read every level back.
TEST(PngWriterTest, OutsideDecodersAgree) {
  const bool pngcheck = test::have_tool("pngcheck -h");
  const bool pil = test::have_tool("python3 -c 'import PIL'");
  // One tool is enough to run the test, and each check below depends on its own flag.
  if (!pngcheck && !pil) GTEST_SKIP() << "neither pngcheck nor Python's PIL is installed";
  const Pixmap p = test::sample_pixmap(123, 77, 3, 7);
  const std::string raw = test::temp_path("raw.rgba");
  test::write_file(raw, p.data);
  for (auto level : kLevels) {
    const std::string path = test::temp_path("out" + std::to_string(static_cast<int>(level)) + ".png");
    test::write_file(path, *p.encode_png_with(level));
    if (pngcheck) {
      EXPECT_EQ(std::system(("pngcheck -q " + path + " >/dev/null").c_str()), 0) << path;
    }
    if (pil) {
      // The script exits with 0 only when the mode is RGBA and the decoded bytes equal the raw
      // file. Pillow's tobytes returns rows without padding, the same layout as p.data, so the two
      // can be compared directly.
      const std::string py = "python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                             "im.load(); sys.exit(0 if im.mode == 'RGBA' and im.tobytes() == "
                             "open(sys.argv[2], 'rb').read() else 1)\" " +
                             path + " " + raw;
      EXPECT_EQ(std::system(py.c_str()), 0) << path;
    }
    std::remove(path.c_str());
  }
  std::remove(raw.c_str());
}

}  // namespace
}  // namespace quorvel::render
