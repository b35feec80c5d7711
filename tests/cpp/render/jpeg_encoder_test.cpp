/*
 * Checks the baseline JPEG encoder from three sides: byte offsets and table contents in finished
 * files, the transform, quantise and Huffman routines called directly, and pictures decoded again
 * by an outside tool. The file-level tests go through Pixmap::encode and then read fixed
 * positions, which works because the header has a constant length. The kernel tests compare
 * against a plain scalar version or a second kernel and demand identical results, so a change in
 * rounding or operation order shows up there first. Decoding uses djpeg and compares by
 * signal-to-noise ratio, and that test is skipped when the tool is absent. Random inputs come from
 * fixed seeds, so a failing block number can be reproduced.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "encoder_test_util.h"
#include "core/numeric.h"
#include "render/encode/encode.h"
#include "render/encode/jpeg.h"

namespace quorvel::render::jpeg {
namespace {

using test::Bytes;

// Bytes before the scan data: 20 for SOI and APP0, 2 * 69 for the quantisation tables, 19 for
// SOF0, 33 + 183 + 33 + 183 for the Huffman tables and 14 for SOS. A new or resized segment moves
// this and the offsets in HeaderLayout.
constexpr std::size_t kHeader = 623;

// A failed encode is recorded here with its message and yields no bytes, so the test carries on.
// HeaderLayout therefore asserts the size before it indexes the result.
Bytes encoded(const Pixmap& p, std::uint8_t quality) {
  auto r = p.encode(ImageFormat{ImageFormat::Jpeg{quality}});
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : Bytes{};
}

// The 64 entries of DQT table `id` (zig-zag order) in the file.
Bytes dqt(const Bytes& f, int id) {
  // A table segment takes 69 bytes: marker 2, length 2, one id byte and 64 entries. Table 1 thus
  // starts at 20 + 69 = 89 and its entries at 94.
  const std::size_t at = 20 + 69 * static_cast<std::size_t>(id);
  EXPECT_EQ(f[at], 0xFF);
  EXPECT_EQ(f[at + 1], 0xDB);
  // This byte holds the precision in its high half and the id in its low half, so equality with a
  // bare id also demands 8-bit entries.
  EXPECT_EQ(f[at + 4], id);
  return Bytes(f.begin() + static_cast<std::ptrdiff_t>(at + 5), f.begin() + static_cast<std::ptrdiff_t>(at + 69));
}

// Brings a table from row-by-row order into the order the file stores. kZigzag maps a file
// position to a natural index: position 2 takes natural entry 8, the first entry of the second
// row.
Bytes zigzagged(const std::array<std::uint8_t, 64>& natural) {
  Bytes z(64);
  for (std::size_t i = 0; i < 64; ++i) z[i] = natural[kZigzag[i]];
  return z;
}

TEST(JpegEncoderTest, HeaderLayout) {
  // A width above 255 makes both of its bytes non-zero, and a height that differs from it reveals
  // swapped fields: SOF0 stores the height first, as 00 02, then 300 as 01 2C.
  const Bytes f = encoded(test::sample_pixmap(300, 2, 1), 90);
  ASSERT_GT(f.size(), kHeader + 2);
  const Bytes app0 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00,
                      0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 20), app0);
  // The 0x11 in each component entry means one block per MCU for all three, so chroma is not
  // subsampled. The byte after it picks the quantisation table: 0 for the first component, 1 for
  // the other two.
  const Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x02, 0x01, 0x2C, 0x03, 0x01,
                     0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
  EXPECT_EQ(Bytes(f.begin() + 158, f.begin() + 177), sof);
  const std::size_t dht_at[] = {177, 210, 393, 426};
  // The high half of each id is the class, 0 for DC and 1 for AC, and the low half is the table
  // number. A DC segment is 2 + 2 + 1 + 16 + 12 = 33 bytes and an AC one, with 162 symbols, is
  // 183, which gives the offsets above.
  const std::uint8_t dht_id[] = {0x00, 0x10, 0x01, 0x11};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(f[dht_at[i]], 0xFF);
    EXPECT_EQ(f[dht_at[i] + 1], 0xC4);
    EXPECT_EQ(f[dht_at[i] + 4], dht_id[i]);
  }
  const Bytes sos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
  EXPECT_EQ(Bytes(f.begin() + 609, f.begin() + kHeader), sos);
  EXPECT_EQ(f[f.size() - 2], 0xFF);
  EXPECT_EQ(f[f.size() - 1], 0xD9);
}

TEST(JpegEncoderTest, QualityScaling) {
  // A flat image is enough, because the tables depend on the quality and not on the pixels.
  const Pixmap p(8, 8, 128);
  EXPECT_EQ(dqt(encoded(p, 50), 0), zigzagged(kLumaQuant));
  EXPECT_EQ(dqt(encoded(p, 50), 1), zigzagged(kChromaQuant));
  for (int id : {0, 1}) {
    EXPECT_EQ(dqt(encoded(p, 100), id), Bytes(64, 1));
    EXPECT_EQ(dqt(encoded(p, 1), id), Bytes(64, 255));
    EXPECT_EQ(dqt(encoded(p, 0), id), Bytes(64, 255)) << "0 counts as 1";
    EXPECT_EQ(dqt(encoded(p, 200), id), Bytes(64, 1)) << "above 100 counts as 100";
  }
  // The standard luma table starts with 16. Quality 90 scales it to 200 - 2 * 90 = 20 percent, and
  // 3.2 rounds to 3.
  EXPECT_EQ(dqt(encoded(p, 90), 0)[0], 3);
}

TEST(JpegEncoderTest, SideLimits) {
  struct Case {
    std::uint32_t w, h;
    const char* msg;
  };
  const Case bad[] = {{0, 480, "jpeg encode: 0 x 480 px is outside 1 to 65535 per side"},
                      {65536, 1, "jpeg encode: 65536 x 1 px is outside 1 to 65535 per side"},
                      {1, 65536, "jpeg encode: 1 x 65536 px is outside 1 to 65535 per side"},
                      {7, 0, "jpeg encode: 7 x 0 px is outside 1 to 65535 per side"}};
  for (const auto& c : bad) {
    Pixmap p;
    p.width = c.w;
    p.height = c.h;
    // The buffer matches the stated sides, so the side check is the one reason left to refuse.
    // Widening the width first keeps the product out of 32-bit arithmetic.
    p.data.assign(4 * std::size_t{c.w} * c.h, 0);
    auto r = p.encode(ImageFormat{ImageFormat::Jpeg{90}});
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().get_if<core::err::Other>());
    EXPECT_EQ(r.error().display(), c.msg);
  }
  // The largest legal side must still be accepted, which pins the limit from the other side of the
  // 65536 cases.
  EXPECT_TRUE(Pixmap(65535, 1).encode(ImageFormat{ImageFormat::Jpeg{90}}));
}

TEST(JpegEncoderTest, HuffmanTables) {
  // K.3: category 0 is 00, category 1 is 010, category 11 is 111111110.
  const Huffman dc = Huffman::build(kDcLumaBits, kDcLumaVals);
  EXPECT_EQ(dc.code[0], 0b00);
  EXPECT_EQ(dc.length[0], 2);
  EXPECT_EQ(dc.code[1], 0b010);
  EXPECT_EQ(dc.length[11], 9);
  EXPECT_EQ(dc.code[11], 0b111111110);
  // Every run/size symbol an 8-bit image can need has a code in K.5 and K.6.
  for (const auto& ac : {Huffman::build(kAcLumaBits, kAcLumaVals), Huffman::build(kAcChromaBits, kAcChromaVals)}) {
    // Symbol 0x00 ends a block and 0xF0 stands for sixteen zeros. Neither fits the run/size
    // pattern of the loop below, so they are checked apart.
    EXPECT_GT(ac.length[0x00], 0);
    EXPECT_GT(ac.length[0xF0], 0);
    for (int run = 0; run < 16; ++run) {
      for (int size = 1; size <= 10; ++size) EXPECT_GT(ac.length[run * 16 + size], 0) << run << "/" << size;
    }
  }
  // The bit counts promise twelve symbols and only three are supplied, so build must throw instead
  // of reading past the values. Catching by hand lets the message be compared too.
  const std::array<std::uint8_t, 3> few = {1, 2, 3};
  try {
    Huffman::build(kDcLumaBits, few);
    ADD_FAILURE() << "no fault";
  } catch (const core::InternalFault& e) {
    EXPECT_STREQ(e.what(), "HUFFVAL shorter than BITS");
  }
}

TEST(JpegEncoderTest, ScanDataStuffingAndPadding) {
  for (int kind : {1, 2, 3}) {
    const Bytes f = encoded(test::sample_pixmap(61, 45, kind), 95);
    ASSERT_GT(f.size(), kHeader + 2);
    // The bound leaves out the closing FF D9 as a starting point, yet the last i still looks at
    // its FF. A scan whose final byte is FF must therefore carry its own 00 before the end marker.
    for (std::size_t i = kHeader; i + 2 < f.size(); ++i) {
      if (f[i] == 0xFF) {
        EXPECT_EQ(f[i + 1], 0x00) << "kind " << kind << " at " << i;
      }
    }
  }
  // 1 × 1 grey: DC codes and end-of-block codes only, so the padding is visible.
  const Bytes one = encoded(Pixmap(1, 1, 128), 90);
  ASSERT_GT(one.size(), kHeader + 2);
  EXPECT_EQ(one[one.size() - 2], 0xFF);
}

// The float AAN 8-point transform written out per sample, rows then columns:
// the order of operations the encoder's lanes must reproduce exactly.
void reference_aan(float* d, int stride) {
  const float t0 = d[0] + d[7 * stride], t7 = d[0] - d[7 * stride];
  const float t1 = d[stride] + d[6 * stride], t6 = d[stride] - d[6 * stride];
  const float t2 = d[2 * stride] + d[5 * stride], t5 = d[2 * stride] - d[5 * stride];
  const float t3 = d[3 * stride] + d[4 * stride], t4 = d[3 * stride] - d[4 * stride];
  const float e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  d[0] = e10 + e11;
  d[4 * stride] = e10 - e11;
  const float z1 = (e12 + e13) * 0.70710677f;
  d[2 * stride] = e13 + z1;
  d[6 * stride] = e13 - z1;
  const float o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
  const float z5 = (o10 - o12) * 0.38268343f;
  const float z2 = 0.5411961f * o10 + z5;
  const float z4 = 1.306563f * o12 + z5;
  const float z3 = o11 * 0.70710677f;
  const float z11 = t7 + z3, z13 = t7 - z3;
  d[5 * stride] = z13 + z2;
  d[3 * stride] = z13 - z2;
  d[stride] = z11 + z4;
  d[7 * stride] = z11 - z4;
}

TEST(JpegEncoderTest, ForwardDctIsTheScalarTransformBitForBit) {
  std::mt19937 rng(17);
  for (int n = 0; n < 2000; ++n) {
    float block[64], want[64];
    for (int i = 0; i < 64; ++i) {
      // Level-shifted samples, extremes, and fractions as colour conversion makes them.
      const std::uint32_t r = rng();
      // One block in four holds nothing but the two extremes, for the largest sums. In the others
      // the integer part comes from the low bits of r and the fraction from its top byte, so the
      // two vary separately.
      block[i] = n % 4 == 0 ? ((r & 1) ? 127.0f : -128.0f)
                            : static_cast<float>(static_cast<int>(r % 256) - 128) + static_cast<float>(r >> 24) / 256.0f;
    }
    std::memcpy(want, block, sizeof block);
    // Rows must come before columns. In exact arithmetic the order would not matter, but the
    // rounding differs.
    for (int r = 0; r < 8; ++r) reference_aan(want + 8 * r, 1);
    for (int c = 0; c < 8; ++c) reference_aan(want + c, 8);
    forward_dct(block);
    // Comparing bytes is stricter than comparing floats with ==, as it also tells -0.0 from 0.0.
    ASSERT_EQ(0, std::memcmp(block, want, sizeof block)) << "block " << n;
  }
}

TEST(JpegEncoderTest, QuantiseRoundsHalvesAwayAndMasksZigzag) {
  std::mt19937 rng(23);
  std::array<float, 64> div{};
  // Multipliers of one leave the coefficients as they are, so the outputs show the rounding alone.
  for (auto& d : div) d = 1.0f;
  for (int n = 0; n < 500; ++n) {
    alignas(16) float dct[64];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t r = rng();
      switch (n % 3) {
        // Halves go away from zero, as in std::round: 2.5 becomes 3 and -2.5 becomes -3. Rounding
        // to even would give 2 and -2.
        case 0: dct[i] = static_cast<float>(static_cast<int>(r % 41) - 20) * 0.5f; break;  // exact halves
        // About four in five coefficients are zero here, which gives the mask a mix of set and
        // clear bits.
        case 1: dct[i] = (r % 5 == 0) ? static_cast<float>(static_cast<int>(r % 2049) - 1024) : 0.0f; break;
        // One float step to either side of a half. Adding 0.5 and truncating fails here:
        // 0.49999997 + 0.5 rounds to 1.0 in float, although the right answer is 0.
        default: dct[i] = std::nextafter(static_cast<float>(static_cast<int>(r % 21) - 10) + 0.5f, (r & 1) ? 100.0f : -100.0f);
      }
    }
    alignas(16) std::int16_t got[64];
    const std::uint64_t mask = quantise(dct, div.data(), got);
    std::uint64_t want_mask = 0;
    for (int i = 0; i < 64; ++i) {
      const auto want = static_cast<std::int16_t>(std::round(dct[i]));
      EXPECT_EQ(got[i], want) << dct[i];
    }
    // Coefficients stay in natural order while mask bits follow zig-zag order, so a non-zero value
    // at natural index 8 sets bit 2. Building the mask from got is sound because the loop above
    // has already compared got with the expected values.
    for (int z = 0; z < 64; ++z) want_mask |= std::uint64_t{got[kZigzag[z]] != 0} << z;
    EXPECT_EQ(mask, want_mask) << "block " << n;
  }
}

// Exact agreement matters because the choice of kernel must not change the encoded bytes from one
// processor to another.
TEST(JpegEncoderTest, WideAndFourLaneMcuKernelsAgree) {
  if (!have_wide_lanes()) GTEST_SKIP() << "this processor has no eight-lane kernel (AVX2)";
  std::mt19937 rng(31);
  const auto q90 = scaled_table(kLumaQuant, 90), c90 = scaled_table(kChromaQuant, 90);
  const auto q100 = scaled_table(kLumaQuant, 100);
  std::array<float, 64> div[3];
  for (int k = 0; k < 64; ++k) {
    div[0][k] = 1.0f / (static_cast<float>(q90[k]) * 8.0f);
    div[1][k] = 1.0f / (static_cast<float>(c90[k]) * 8.0f);
    // Without the factor of 8 the quotients come out eight times larger, which exercises bigger
    // coefficients than the first two tables do.
    div[2][k] = 1.0f / static_cast<float>(q100[k]);
  }
  const float* const divs[3] = {div[0].data(), div[1].data(), div[2].data()};
  for (int n = 0; n < 3000; ++n) {
    std::uint8_t px[8][32];
    for (auto& row : px) {
      for (auto& v : row) {
        const std::uint32_t r = rng();
        // Three kinds of block take turns: full-range noise, only 0 and 255, and nearly flat
        // values from 100 to 108 whose coefficients mostly quantise to zero.
        v = n % 3 == 0 ? static_cast<std::uint8_t>(r) : n % 3 == 1 ? ((r & 1) ? 255 : 0) : static_cast<std::uint8_t>(100 + r % 9);
      }
    }
    const std::uint8_t* rows[8];
    for (int r = 0; r < 8; ++r) rows[r] = px[r];
    alignas(32) std::int16_t wide[3][64], narrow[3][64];
    std::uint64_t wide_nz[3], narrow_nz[3];
    transform_mcu(rows, divs, wide, wide_nz, true);
    transform_mcu(rows, divs, narrow, narrow_nz, false);
    ASSERT_EQ(0, std::memcmp(wide, narrow, sizeof wide)) << "MCU " << n;
    for (int c = 0; c < 3; ++c) ASSERT_EQ(wide_nz[c], narrow_nz[c]) << "MCU " << n << " component " << c;
  }
}

struct Ppm {
  std::uint32_t w = 0, h = 0;
  Bytes rgb;
};

// Passes the file through the djpeg command and parses its binary PPM output. A failing command,
// an unexpected header or a wrong pixel count all give nullopt.
std::optional<Ppm> djpeg(const Bytes& jpeg) {
  const std::string in = test::temp_path("in.jpg"), out = test::temp_path("out.ppm");
  test::write_file(in, jpeg);
  const int rc = std::system(("djpeg -pnm -outfile " + out + " " + in + " 2>/dev/null").c_str());
  const Bytes f = test::read_file(out);
  // Both files are removed before the checks, so no early return leaves them behind.
  std::remove(in.c_str());
  std::remove(out.c_str());
  if (rc != 0) return std::nullopt;
  Ppm p;
  unsigned maxval = 0;
  int consumed = 0;
  // %n is not counted in the return value, so success is 3.
  if (std::sscanf(reinterpret_cast<const char*>(f.data()), "P6 %u %u %u%n", &p.w, &p.h, &maxval, &consumed) != 3) {
    return std::nullopt;
  }
  // Exactly one whitespace byte follows the maximum value, and a pixel may itself have a
  // whitespace value, so one byte is skipped and no more. For "P6 203 117 255" consumed is 14 and
  // pixels start at 15.
  p.rgb.assign(f.begin() + consumed + 1, f.end());
  if (p.rgb.size() != 3 * std::size_t{p.w} * p.h) return std::nullopt;
  return p;
}

// Compares colour only, stepping 4 bytes in a and 3 in b, so b needs at least as many pixels as a.
// An error of 1 in every channel gives about 48 dB, and the 38 dB bound used below allows an error
// of roughly 3.
double psnr(const Pixmap& a, const Ppm& b) {
  double se = 0;
  const std::size_t n = std::size_t{a.width} * a.height;
  for (std::size_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(a.data[4 * i + c]) - b.rgb[3 * i + c];
      se += d * d;
    }
  }
  const double mse = se / (3.0 * n);
  // Identical images would divide by zero, so they get a fixed high score.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A smooth photo-like image: overlapping waves with mild noise.
Pixmap photo(std::uint32_t w, std::uint32_t h) {
  Pixmap p(w, h, 255);
  std::uint32_t seed = 12345;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      // Noise from -3 to 3, taken from the upper bits because the low bits of such a generator
      // repeat quickly. All three channels get the same value, so it disturbs brightness more than
      // colour.
      const float n = static_cast<float>((seed >> 16) % 7) - 3.0f;
      std::uint8_t* px = p.pixel(x, y);
      px[0] = core::saturating_cast<std::uint8_t>(128.0f + 90.0f * std::sin(x * 0.05f) + n);
      px[1] = core::saturating_cast<std::uint8_t>(128.0f + 80.0f * std::cos(y * 0.04f + x * 0.01f) + n);
      px[2] = core::saturating_cast<std::uint8_t>(110.0f + 60.0f * std::sin((x + y) * 0.03f) + n);
      px[3] = static_cast<std::uint8_t>(x);  // alpha is ignored
    }
  }
  return p;
}

TEST(JpegEncoderTest, LibjpegDecodesCloseToTheInput) {
  if (!test::have_tool("command -v djpeg")) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
  {
    // Neither side is a multiple of 8, so the right and bottom blocks are only partly covered by
    // pixels.
    const Pixmap p = photo(203, 117);
    const auto d = djpeg(encoded(p, 90));
    ASSERT_TRUE(d);
    ASSERT_EQ(d->w, 203u);
    ASSERT_EQ(d->h, 117u);
    EXPECT_GE(psnr(p, *d), 38.0);
    const auto best = djpeg(encoded(p, 100));
    ASSERT_TRUE(best);
    EXPECT_GT(psnr(p, *best), psnr(p, *d));
  }
  // Grey stays grey: every chroma coefficient quantises to 0.
  Pixmap grey(9, 9, 0);
  for (std::uint32_t y = 0; y < 9; ++y) {
    // Sets three bytes and leaves alpha at 0. The largest value is 8 * 25 + 8 = 208, so nothing
    // wraps.
    for (std::uint32_t x = 0; x < 9; ++x) std::memset(grey.pixel(x, y), static_cast<int>(x * 25 + y), 3);
  }
  const auto g = djpeg(encoded(grey, 90));
  ASSERT_TRUE(g);
  for (std::size_t i = 0; i < 81; ++i) {
    EXPECT_LE(std::abs(g->rgb[3 * i] - g->rgb[3 * i + 1]), 1) << i;
    EXPECT_LE(std::abs(g->rgb[3 * i] - g->rgb[3 * i + 2]), 1) << i;
  }
  EXPECT_GE(psnr(grey, *g), 38.0);
  // 1 × 1 and a transparent pixel: its stored colour is what gets coded.
  Pixmap red(1, 1, 0);
  red.data = {255, 0, 0, 0};
  const auto r = djpeg(encoded(red, 90));
  ASSERT_TRUE(r);
  EXPECT_GE(r->rgb[0], 245);
  EXPECT_LE(r->rgb[1], 10);
}

}  // namespace
}  // namespace quorvel::render::jpeg
