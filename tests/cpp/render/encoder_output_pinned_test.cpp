// The encoders' fast paths (vector filters, Adler-32, DCT, quantiser, bit
// writers) must not change a single output byte. These hashes were taken from
// the plain scalar encoders before any of them was vectorised; a change here
// means the output changed, not just the speed.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include <zlib.h>

#include "encoder_test_util.h"
#include "render/encode/deflate.h"
#include "render/encode/encode.h"

namespace quorvel::render {
namespace {

using test::Bytes;
using test::random_bytes;

// Stands in for a whole encoded file in the tables below. Both members take part in the
// comparison, so output that keeps its length but changes one byte still fails on the checksum.
struct Digest {
  std::size_t size;
  std::uint32_t crc;
  bool operator==(const Digest&) const = default;
};

Digest digest(const Bytes& b) {
  // The zero is the starting value zlib expects for a new CRC. The length is narrowed to zlib's
  // uInt, which is ample for test outputs of a few megabytes.
  return {b.size(), static_cast<std::uint32_t>(::crc32(0, b.data(), static_cast<uInt>(b.size())))};
}

std::string show(const Digest& d) {
  char buf[48];
  // Prints in the same form as the table entries, so a failure message can be compared with them
  // directly. The longest result is 34 characters, with a 20-digit size, and fits the buffer.
  std::snprintf(buf, sizeof buf, "{%zu, 0x%08X}", d.size, d.crc);
  return buf;
}

// A page of anti-aliased "glyphs": short dark strokes on white in lines of
// text, with grey edge pixels, like a rendered text page.
Pixmap text_page(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Pixmap p(w, h, 255);
  // The engine's sequence is fixed by the C++ standard, and the draws are reduced with % because
  // the standard distributions may differ between libraries. Adding, removing or reordering a draw
  // changes the page and with it the pinned digests.
  std::mt19937 rng(seed);
  // A line takes 10 rows of glyph and 5 blank ones. The bound keeps the last glyph row, line + 9,
  // inside the canvas, which matters because pixel() is used for direct writes.
  for (std::uint32_t line = 8; line + 12 < h; line += 15) {
    std::uint32_t x = 6 + rng() % 5;
    // A glyph is at most 8 pixels wide, so its last column is x + 7 and stays inside the row.
    while (x + 10 < w) {
      // This one draw decides the glyph's width, its dot pattern and its edge grey.
      const std::uint32_t glyph = rng();
      const std::uint32_t gw = 4 + glyph % 5;
      for (std::uint32_t dy = 0; dy < 10; ++dy) {
        for (std::uint32_t dx = 0; dx < gw; ++dx) {
          // Each row starts three bits further into the draw. The % 29 keeps the shift below 32:
          // at dy 9 and dx 7 the index is 34, which wraps to 5.
          const std::uint32_t bit = (glyph >> ((dy * 3 + dx) % 29)) & 1;
          if (!bit) continue;
          // The outer columns get one grey per glyph, from 90 to 189, and the columns between them
          // are black.
          const std::uint8_t v = (dx == 0 || dx + 1 == gw) ? static_cast<std::uint8_t>(90 + (glyph >> 8) % 100) : 0;
          std::uint8_t* px = p.pixel(x + dx, line + dy);
          px[0] = px[1] = px[2] = v;
        }
      }
      // Leaves a gap of one pixel, plus six more after about one glyph in nine, like a space
      // between words.
      x += gw + 1 + (rng() % 9 == 0 ? 6 : 0);
    }
  }
  return p;
}

// Smooth integer colour fields with noise, like a photograph.
Pixmap photo(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Pixmap p(w, h, 255);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.pixel(x, y);
      const std::uint32_t n = rng();
      // A position in a triangle wave that rises from 0 to 255 and falls back over 512 steps: 300
      // becomes 511 - 300 = 211. Noise can push the sum past 255, and the cast then wraps it, so
      // 263 is stored as 7.
      const std::uint32_t tri = (x * 3 + y) % 512;
      px[0] = static_cast<std::uint8_t>((tri < 256 ? tri : 511 - tri) + n % 9);
      px[1] = static_cast<std::uint8_t>(((x * y) >> 7) + (n >> 8) % 7);
      px[2] = static_cast<std::uint8_t>((y * 2 + x / 3) + (n >> 16) % 5);
      // Every 97th column, starting with column 0, takes a random alpha, so the encoders also meet
      // pixels that are not opaque. Even the 12-pixel-wide case has one such column.
      px[3] = static_cast<std::uint8_t>(x % 97 == 0 ? n >> 24 : 255);
    }
  }
  return p;
}

// A flat page: one colour block and a rule on white.
Pixmap flat(std::uint32_t w, std::uint32_t h) {
  Pixmap p(w, h, 255);
  // Integer division sets the edges: at 301 x 203 the block covers rows 50 to 100 and columns 60
  // to 239.
  for (std::uint32_t y = h / 4; y < h / 2; ++y) {
    for (std::uint32_t x = w / 5; x < 4 * w / 5; ++x) {
      std::uint8_t* px = p.pixel(x, y);
      px[0] = 40, px[1] = 90, px[2] = 200;
    }
  }
  // Only three bytes a pixel are cleared, so the rule is black with its alpha still 255.
  for (std::uint32_t x = 0; x < w; ++x) std::fill_n(p.pixel(x, 3 * h / 4), 3, std::uint8_t{0});
  return p;
}

// The table fills this by position, so the digests must stay in the order of these members: PNG,
// then JPEG at 90, 50, 100 and 1, which is not ascending.
struct ImageCase {
  const char* name;
  Pixmap pixmap;
  Digest png, jpeg90, jpeg50, jpeg100, jpeg1;
};

std::vector<ImageCase> image_cases() {
  using test::sample_pixmap;
  // The third argument of sample_pixmap selects the pattern and the fourth is the seed, which
  // defaults to 1. A change to any generator used here invalidates the digests of its rows.
  return {
      {"1x1-gradient", sample_pixmap(1, 1, 1), {76, 0xC740C288}, {629, 0x5ECD29EE}, {628, 0x035301F6}, {630, 0xF24E6AFF}, {628, 0xA0ECB65A}},
      {"7x9-random", sample_pixmap(7, 9, 2, 4), {374, 0x148DE695}, {793, 0x352AB058}, {714, 0xACABE253}, {955, 0x03049FC6}, {644, 0x0753551E}},
      {"9x9-gradient", sample_pixmap(9, 9, 1, 2), {177, 0xD4A15B2E}, {699, 0xC7AE5FBA}, {662, 0x2A2B6F7A}, {779, 0x31515EEF}, {640, 0xBB4780D9}},
      {"33x17-textlike", sample_pixmap(33, 17, 3, 5), {313, 0x9F6740AA}, {879, 0x091084EE}, {776, 0xA5C1C878}, {1075, 0x6AB3A17C}, {677, 0x56AF5139}},
      {"257x131-random", sample_pixmap(257, 131, 2, 6), {134945, 0x3089A93D}, {66083, 0x0C413C06}, {30367, 0xA2F673E2}, {143879, 0x3FFDCD1F}, {4059, 0xCC53CD8D}},
      {"640x480-gradient", sample_pixmap(640, 480, 1, 7), {242980, 0x48B97250}, {75705, 0xBE3F82D8}, {31784, 0xC25EAF54}, {279570, 0xAAADD900}, {10303, 0x24D77299}},
      {"500x300-textlike", sample_pixmap(500, 300, 3, 8), {46173, 0x79C88D14}, {81695, 0xB70F58D7}, {44041, 0x8823097E}, {157385, 0x4A5B1345}, {12848, 0x14AE2D22}},
      {"301x203-flat", flat(301, 203), {769, 0xE5FDDA20}, {5021, 0x98D39ADE}, {3852, 0xDACE50F8}, {6258, 0x8A6594FF}, {2699, 0x3C5AE924}},
      {"1203x907-flat", flat(1203, 907), {6458, 0x80F09B47}, {41366, 0x6D6B10A8}, {36777, 0xC252D658}, {45637, 0xB1F1838C}, {32179, 0x3772A293}},
      {"613x411-text", text_page(613, 411, 9), {112109, 0xE94C0A09}, {205084, 0xF04DACD9}, {113273, 0xED7DD534}, {400929, 0xB7E6E44A}, {38492, 0x0E3CF423}},
      {"1100x1500-text", text_page(1100, 1500, 10), {743095, 0x7C607605}, {1368248, 0xDD84BA06}, {754232, 0xE7312B17}, {2676897, 0x8B1838E2}, {255522, 0xC8899DE5}},
      {"365x243-photo", photo(365, 243, 11), {175427, 0x73E0BE95}, {36441, 0x00F03B03}, {13755, 0xA839880E}, {151162, 0xBE6640EE}, {3720, 0xD7290FAD}},
      {"12x700-photo", photo(12, 700, 12), {17961, 0x9FFB3F0F}, {4002, 0x41E455D6}, {1909, 0x638F119A}, {16614, 0xF32DD173}, {1000, 0x4C5A8D70}},
  };
}

Digest encoded(const Pixmap& p, const ImageFormat& f) {
  auto r = p.encode(f);
  // The message is evaluated only when the expectation fails, so error() is not called on a result
  // that holds a value. A failed encode then yields a zero digest, which matches no entry in the
  // table.
  EXPECT_TRUE(r) << r.error().display();
  return r ? digest(*r) : Digest{};
}

ImageFormat jpeg(std::uint8_t q) { return ImageFormat{ImageFormat::Jpeg{q}}; }

TEST(EncoderOutputPinned, DefaultPngAndJpegBytesUnchanged) {
  for (const auto& c : image_cases()) {
    // Names the case for failures reported inside encoded() too, where the case is not known.
    SCOPED_TRACE(c.name);
    const Digest got[5] = {encoded(c.pixmap, ImageFormat{ImageFormat::Png{PngCompression::Default}}),
                           encoded(c.pixmap, jpeg(90)), encoded(c.pixmap, jpeg(50)), encoded(c.pixmap, jpeg(100)),
                           encoded(c.pixmap, jpeg(1))};
    const Digest want[5] = {c.png, c.jpeg90, c.jpeg50, c.jpeg100, c.jpeg1};
    bool same = true;
    // The five results are folded into one expectation so that a mismatch prints the whole row of
    // digests, in table order, instead of the first bad one.
    for (int i = 0; i < 5; ++i) same = same && got[i] == want[i];
    EXPECT_TRUE(same) << c.name << ": " << show(got[0]) << ", " << show(got[1]) << ", " << show(got[2]) << ", "
                      << show(got[3]) << ", " << show(got[4]);
  }
}

struct StreamCase {
  const char* name;
  Bytes data;
  Digest zlib;
};

std::vector<StreamCase> stream_cases() {
  std::vector<StreamCase> cases;
  cases.push_back({"empty", {}, {18, 0xC93CA647}});
  cases.push_back({"three", {1, 2, 3}, {20, 0xE011E12E}});
  // Random bytes do not compress: the pinned stream is 76 bytes longer than its input.
  cases.push_back({"random-100k", random_bytes(100000, 3), {100076, 0x447C9A6B}});
  // Copies from distances at, just past and well inside the window.
  Bytes far = random_bytes(40000, 4);
  // Deflate can refer back at most 32768 bytes, so the copies made at 32769 repeat data that is
  // just out of reach at that distance.
  constexpr std::size_t kDistances[] = {32768, 32769, 1000, 7, 258, 32767};
  // The distance changes every 500 bytes, which goes through the six values 20 times. The 40000
  // starting bytes exceed the largest distance, so the index cannot go below zero.
  for (std::size_t i = 0; i < 60000; ++i) far.push_back(far[far.size() - kDistances[(i / 500) % 6]]);
  cases.push_back({"window-repeats", far, {50380, 0x1A8D58C8}});
  // Sparse non-zero bytes in zeros: runs of every length up to 300.
  Bytes runs;
  std::mt19937 rng(5);
  for (int r = 0; r < 3000; ++r) {
    runs.push_back(static_cast<std::uint8_t>(1 + rng() % 255));
    // Lengths run from 0 to 300, so two non-zero bytes can also be neighbours.
    runs.insert(runs.end(), rng() % 301, 0);
  }
  cases.push_back({"zero-runs", runs, {10053, 0xB0170DFB}});
  // Low-entropy bytes with few repeats: the miss step grows.
  Bytes low(300000);
  // About a third of the bytes range over 0 to 15 and the rest over 1 to 4. The generator carries
  // on from the zero runs above, so changing those draws changes this data as well.
  for (auto& v : low) v = static_cast<std::uint8_t>(rng() % 3 == 0 ? rng() % 16 : 1 + rng() % 4);
  cases.push_back({"low-entropy", low, {149428, 0x9670FD19}});
  return cases;
}

TEST(EncoderOutputPinned, DeflateStreamsUnchanged) {
  for (const auto& c : stream_cases()) {
    // Starts empty for each case, since the digest covers the whole buffer.
    Bytes out;
    encode::deflate_zlib(out, c.data);
    EXPECT_EQ(digest(out), c.zlib) << c.name << ": " << show(digest(out));
  }
}

}  // namespace
}  // namespace quorvel::render
