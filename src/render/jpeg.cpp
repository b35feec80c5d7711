/*
 * Turns an RGBA pixmap into a baseline JPEG with full-resolution chroma and fixed Huffman tables.
 * encode_jpeg checks the size, scales the quantisation tables by quality, writes the headers, then
 * walks the image in 8 by 8 blocks. At each position it converts the pixels to YCbCr and hands the
 * three blocks in turn to encode_block, which transforms, quantises and entropy-codes them through
 * one shared BitWriter. That writer appends to the same buffer as the headers, so the headers must
 * be complete before the first block and finish must run before the end marker.
 */
#include "render/jpeg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include <fmt/format.h>

#include "core/numeric.h"
#include "render/pixmap.h"

namespace quorvel::render::jpeg {

// Held row by row, the order in which divisors and the DCT output are indexed; put_dqt reorders it
// for the file.
const std::array<std::uint8_t, 64> kLumaQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const std::array<std::uint8_t, 64> kChromaQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i counts the codes of length i + 1: here one 2-bit code, five 3-bit codes and one each of
// 4 to 9 bits. That makes 12, the length of kDcLumaVals.
const std::array<std::uint8_t, 16> kDcLumaBits = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const std::array<std::uint8_t, 16> kDcChromaBits = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const std::array<std::uint8_t, 12> kDcLumaVals = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::array<std::uint8_t, 12> kDcChromaVals = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// These counts sum to 162, the length of kAcLumaVals. put_dht writes the value array whole, so a
// change to one array needs a matching change to the other.
const std::array<std::uint8_t, 16> kAcLumaBits = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const std::array<std::uint8_t, 162> kAcLumaVals = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const std::array<std::uint8_t, 16> kAcChromaBits = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const std::array<std::uint8_t, 162> kAcChromaVals = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// Maps a scan position to a row-major index: position 2 gives 8, which is row 1, column 0. Table
// output and coefficient coding share it, which keeps each divisor paired with its coefficient in
// the decoder.
const std::array<std::uint8_t, 64> kZigzag = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Assigns canonical codes: consecutive numbers within a length, in huffval order. With the luma DC
// tables, symbol 0 gets 00, symbols 1 to 5 get 010 to 110, and symbol 6 gets 1110. A decoder
// rebuilds the same codes from the counts and values that put_dht writes.
Huffman Huffman::build(std::span<const std::uint8_t, 16> bits, std::span<const std::uint8_t> huffval) {
  const std::size_t total = std::accumulate(bits.begin(), bits.end(), std::size_t{0});
  // Surplus values are accepted and ignored; too few would make the loop read past the end of
  // huffval.
  if (huffval.size() < total) throw core::InternalFault("HUFFVAL shorter than BITS");
  Huffman h;
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (std::size_t len = 1; len <= 16; ++len) {
    for (std::size_t i = 0; i < bits[len - 1]; ++i, ++k, ++code) {
      h.code[huffval[k]] = static_cast<std::uint16_t>(code);
      h.length[huffval[k]] = static_cast<std::uint8_t>(len);
    }
    // Moving to the next length appends a zero bit, so no shorter code is a prefix of a longer
    // one. After 110 the counter is 7, and the shift gives 1110.
    code <<= 1;
  }
  return h;
}

// Quality 50 gives scale 100 and leaves the base table as it is. Quality 10 gives scale 500, so 16
// becomes (16 * 500 + 50) / 100 = 80; quality 75 gives scale 50 and turns 16 into 8.
std::array<std::uint8_t, 64> scaled_table(const std::array<std::uint8_t, 64>& base, std::uint8_t quality) {
  // Quality 0 would otherwise divide by zero in the next step.
  const int q = std::clamp<int>(quality, 1, 100);
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::array<std::uint8_t, 64> out{};
  for (std::size_t i = 0; i < 64; ++i) {
    // Entries must fit one byte in the file and must not be zero, because divisors takes their
    // reciprocal. At quality 100 the scale is 0 and each entry ends up as 1.
    out[i] = static_cast<std::uint8_t>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
  }
  return out;
}

namespace {

// Largest side that the 16-bit height and width fields of the frame header can hold.
constexpr std::uint32_t kMaxSide = 65535;
// s(k) = √2 cos(kπ/16), s(0) = 1: the AAN output's per-frequency scale.
constexpr float kAanScale[8] = {1.0f, 1.3870399f, 1.306563f, 1.1758755f, 1.0f, 0.78569496f, 0.5411961f, 0.27589938f};

// One 8-point AAN pass over d[0], d[stride], ... d[7 × stride].
void aan_1d(float* d, int stride) {
  // All eight inputs are read into sums and differences before anything is stored, which is what
  // lets the pass work in place.
  const float tmp0 = d[0] + d[7 * stride], tmp7 = d[0] - d[7 * stride];
  const float tmp1 = d[stride] + d[6 * stride], tmp6 = d[stride] - d[6 * stride];
  const float tmp2 = d[2 * stride] + d[5 * stride], tmp5 = d[2 * stride] - d[5 * stride];
  const float tmp3 = d[3 * stride] + d[4 * stride], tmp4 = d[3 * stride] - d[4 * stride];

  // Even half: the mirrored sums give outputs 0, 2, 4 and 6. Output 0 is the plain sum of the
  // eight inputs, with no normalising factor.
  float tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  float tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  d[0] = tmp10 + tmp11;
  d[4 * stride] = tmp10 - tmp11;
  const float z1 = (tmp12 + tmp13) * 0.70710677f;
  d[2 * stride] = tmp13 + z1;
  d[6 * stride] = tmp13 - z1;

  // Odd half: the mirrored differences give outputs 1, 3, 5 and 7. z5 is shared by two rotations,
  // which saves a multiplication.
  tmp10 = tmp4 + tmp5;
  tmp11 = tmp5 + tmp6;
  tmp12 = tmp6 + tmp7;
  const float z5 = (tmp10 - tmp12) * 0.38268343f;
  const float z2 = 0.5411961f * tmp10 + z5;
  const float z4 = 1.306563f * tmp12 + z5;
  const float z3 = tmp11 * 0.70710677f;
  const float z11 = tmp7 + z3, z13 = tmp7 - z3;
  d[5 * stride] = z13 + z2;
  d[3 * stride] = z13 - z2;
  d[stride] = z11 + z4;
  d[7 * stride] = z11 - z4;
}

// Rows first, then columns over the row results, all in place. The output is still unnormalised: a
// flat block of 100 leaves 6400 in block[0], and divisors supplies the missing scale.
void fdct(float* block) {
  for (int r = 0; r < 8; ++r) aan_1d(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) aan_1d(block + c, 8);
}

// Folds the AAN scale, the factor 8 of the two passes and the quantiser into one multiplier per
// coefficient. For block[0] = 6400 and a quantiser of 16 the result is 6400 / (8 * 16) = 50.
std::array<float, 64> divisors(const std::array<std::uint8_t, 64>& q) {
  std::array<float, 64> out{};
  for (std::size_t k = 0; k < 64; ++k) {
    out[k] = 1.0f / (kAanScale[k / 8] * kAanScale[k % 8] * 8.0f * static_cast<float>(q[k]));
  }
  return out;
}

// Packs codes into bytes, highest bit first. Between calls fewer than 8 bits are pending, so a
// 16-bit code brings the accumulator to 23 bits at most, well inside its 32. It holds a reference
// to the output buffer, which must outlive it.
class BitWriter {
 public:
  explicit BitWriter(core::ByteVec& out) : out_(out) {}
  void put(std::uint32_t bits, unsigned count) {
    // The mask matters for negative coefficients: encode_block passes them as 32-bit two's
    // complement, and just the low count bits belong in the stream.
    acc_ = (acc_ << count) | (bits & ((1u << count) - 1));
    pending_ += count;
    while (pending_ >= 8) {
      const auto byte = static_cast<std::uint8_t>(acc_ >> (pending_ - 8));
      out_.push_back(byte);
      // In entropy-coded data a 0xFF byte would look like the start of a marker; the zero after it
      // tells the decoder that it is data.
      if (byte == 0xFF) out_.push_back(0x00);
      pending_ -= 8;
    }
    acc_ &= (1u << pending_) - 1;
  }
  void put(const Huffman& h, std::uint8_t symbol) { put(h.code[symbol], h.length[symbol]); }
  // Fills the last byte with 1 bits (T.81 F.1.2.3).
  void finish() {
    // With 3 bits pending this puts five ones, (1 << 5) - 1 = 31. With none pending nothing is
    // written.
    if (pending_ > 0) put((1u << (8 - pending_)) - 1, 8 - pending_);
  }

 private:
  core::ByteVec& out_;
  std::uint32_t acc_ = 0;
  unsigned pending_ = 0;
};

// Nearest integer, halves away from zero; exact, since v − trunc(v) is.
inline int round_half_away(float v) {
  // Bounds the value so that the conversion to int is defined. Within the bounds 2.5 becomes 3 and
  // -2.5 becomes -3.
  v = std::clamp(v, -65536.0f, 65536.0f);
  int i = static_cast<int>(v);
  const float frac = v - static_cast<float>(i);
  if (frac >= 0.5f) ++i;
  if (frac <= -0.5f) --i;
  return i;
}

// Size category of a coefficient: 0 needs 0 bits, and 5 and -5 both need 3. The sign is carried by
// the extra bits, not by the category.
unsigned magnitude_bits(int v) {
  return v == 0 ? 0 : static_cast<unsigned>(std::bit_width(static_cast<unsigned>(std::abs(v))));
}

// Codes one block of one component. block is overwritten by the transform, so the caller must
// refill it, and prev_dc must be the same variable for successive blocks of a component.
void encode_block(BitWriter& bw, float* block, const std::array<float, 64>& div, int& prev_dc, const Huffman& dc,
                  const Huffman& ac) {
  fdct(block);
  int coef[64];
  for (std::size_t i = 0; i < 64; ++i) {
    // Block and divisors are both row-major, so one zigzag index picks a matching pair; coef comes
    // out in scan order, low frequencies first.
    const float v = block[kZigzag[i]] * div[kZigzag[i]];
    coef[i] = round_half_away(v);
  }
  // DC is coded as the change from the component's previous block. Going from 50 to 47 gives -3,
  // category 2.
  const int diff = coef[0] - prev_dc;
  prev_dc = coef[0];
  const unsigned cat = magnitude_bits(diff);
  bw.put(dc, static_cast<std::uint8_t>(cat));
  // Negative values are sent as v - 1 cut to the category's width: -3 becomes -4, whose low two
  // bits are 00. A leading 0 thus marks a negative value and a leading 1 a positive one.
  if (cat != 0) bw.put(static_cast<std::uint32_t>(diff < 0 ? diff - 1 : diff), cat);
  int run = 0;
  for (std::size_t i = 1; i < 64; ++i) {
    const int v = coef[i];
    if (v == 0) {
      ++run;
      continue;
    }
    // A symbol has four bits for the run, so longer runs are split. Twenty zeros before a 5 give
    // one 0xF0 for sixteen of them, then 4 * 16 + 3 = 0x43 and the bits 101. The split waits for a
    // nonzero value, so trailing zeros never cause a 0xF0.
    while (run > 15) {
      bw.put(ac, 0xF0);
      run -= 16;
    }
    const unsigned size = magnitude_bits(v);
    bw.put(ac, static_cast<std::uint8_t>(run * 16 + static_cast<int>(size)));
    bw.put(static_cast<std::uint32_t>(v < 0 ? v - 1 : v), size);
    run = 0;
  }
  // End of block stands for the remaining zeros. When the last coefficient is nonzero run is 0 and
  // the symbol is left out, since the decoder has already counted 64.
  if (run != 0) bw.put(ac, 0x00);
}

void put_be16(core::ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The length 67 covers its own two bytes, the id and 64 entries. Entries go out in zigzag order,
// and an id below 16 also declares them as 8-bit.
void put_dqt(core::ByteVec& out, std::uint8_t id, const std::array<std::uint8_t, 64>& q) {
  out.insert(out.end(), {0xFF, 0xDB});
  put_be16(out, 67);
  out.push_back(id);
  for (std::size_t i = 0; i < 64; ++i) out.push_back(q[kZigzag[i]]);
}

// The high nibble of class_id selects DC (0) or AC (1), the low nibble the table slot. With 16
// counts and 12 values the length is 3 + 16 + 12 = 31.
void put_dht(core::ByteVec& out, std::uint8_t class_id, std::span<const std::uint8_t> bits,
             std::span<const std::uint8_t> vals) {
  out.insert(out.end(), {0xFF, 0xC4});
  put_be16(out, static_cast<std::uint32_t>(3 + bits.size() + vals.size()));
  out.push_back(class_id);
  out.insert(out.end(), bits.begin(), bits.end());
  out.insert(out.end(), vals.begin(), vals.end());
}

}  // namespace

// Reads four bytes per pixel but ignores the fourth, so transparency is dropped without blending.
// A bad side or a short buffer is returned as an error before any output is built; surplus pixel
// data is accepted.
core::Result<core::ByteVec> encode_jpeg(const Pixmap& pixmap, std::uint8_t quality) {
  const std::uint32_t w = pixmap.width, h = pixmap.height;
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) {
    return core::fail(
        core::Error::other(fmt::format("jpeg encode: {} x {} px is outside 1 to {} per side", w, h, kMaxSide)));
  }
  if (pixmap.data.size() < 4 * std::size_t{w} * h) {
    return core::fail(core::Error::other(fmt::format("jpeg encode: pixel data is {} bytes, {} x {} RGBA needs {}",
                                                     pixmap.data.size(), w, h, 4 * std::size_t{w} * h)));
  }
  // The same scaled tables go into the file and into the divisors. If they differed, the decoder
  // would multiply by other steps than the encoder divided by.
  const auto luma_q = scaled_table(kLumaQuant, quality);
  const auto chroma_q = scaled_table(kChromaQuant, quality);
  const auto luma_div = divisors(luma_q);
  const auto chroma_div = divisors(chroma_q);
  const Huffman dc_luma = Huffman::build(kDcLumaBits, kDcLumaVals);
  const Huffman ac_luma = Huffman::build(kAcLumaBits, kAcLumaVals);
  const Huffman dc_chroma = Huffman::build(kDcChromaBits, kDcChromaVals);
  const Huffman ac_chroma = Huffman::build(kAcChromaBits, kAcChromaVals);

  core::ByteVec out;
  // A starting guess of a quarter byte per pixel; the buffer grows if needed. The product fits 32
  // bits because 65535 * 65535 is 4294836225.
  out.reserve(static_cast<std::uint32_t>(w * h) / 4 + 1024);
  // Start marker, then a 16-byte JFIF header: version 1.1, no density unit, a 1:1 aspect ratio and
  // no thumbnail.
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                         0x00, 0x01, 0x00, 0x00});
  put_dqt(out, 0, luma_q);
  put_dqt(out, 1, chroma_q);
  out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
  // The frame header wants height before width.
  put_be16(out, h);
  put_be16(out, w);
  // Three components, each with 1 by 1 sampling. Component 1 uses quantisation table 0, components
  // 2 and 3 use table 1, matching the ids given to put_dqt.
  out.insert(out.end(), {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  put_dht(out, 0x00, kDcLumaBits, kDcLumaVals);
  put_dht(out, 0x10, kAcLumaBits, kAcLumaVals);
  put_dht(out, 0x01, kDcChromaBits, kDcChromaVals);
  put_dht(out, 0x11, kAcChromaBits, kAcChromaVals);
  // The scan assigns Huffman slot 0 to component 1 and slot 1 to the others, and covers
  // coefficients 0 to 63 in a single pass.
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});

  BitWriter bw(out);
  // One DC predictor per component, zero at the start of the scan as the decoder assumes. No
  // restart markers are written, so they are never reset.
  int prev[3] = {0, 0, 0};
  float y_blk[64], cb_blk[64], cr_blk[64];
  const std::uint8_t* px = pixmap.data.data();
  for (std::uint32_t by = 0; by < (h + 7) / 8; ++by) {
    for (std::uint32_t bx = 0; bx < (w + 7) / 8; ++bx) {
      for (std::uint32_t y = 0; y < 8; ++y) {
        // Blocks that overhang the image repeat the last row or column. At width 10 the second
        // block reads columns 8, 9, 9, 9 and so on, which avoids an artificial edge and a read
        // past the data.
        const std::size_t sy = std::min(by * 8 + y, h - 1);
        for (std::uint32_t x = 0; x < 8; ++x) {
          const std::size_t sx = std::min(bx * 8 + x, w - 1);
          const std::uint8_t* p = px + 4 * (sy * w + sx);
          const float r = p[0], g = p[1], b = p[2];
          // Luma is shifted to be centred on zero. The usual +128 chroma offset would be cancelled
          // by the same shift, so neither appears; a grey pixel gives 0 in both chroma blocks.
          y_blk[8 * y + x] = 0.299f * r + 0.587f * g + 0.114f * b - 128.0f;
          cb_blk[8 * y + x] = -0.168736f * r - 0.331264f * g + 0.5f * b;
          cr_blk[8 * y + x] = 0.5f * r - 0.418688f * g - 0.081312f * b;
        }
      }
      // The order Y, Cb, Cr must match the component order in the scan header.
      encode_block(bw, y_blk, luma_div, prev[0], dc_luma, ac_luma);
      encode_block(bw, cb_blk, chroma_div, prev[1], dc_chroma, ac_chroma);
      encode_block(bw, cr_blk, chroma_div, prev[2], dc_chroma, ac_chroma);
    }
  }
  // Flushes the last partial byte, which would otherwise be missing before the end marker.
  bw.finish();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace quorvel::render::jpeg
