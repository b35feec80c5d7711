/*
 * Turns an RGBA pixmap into a baseline JPEG with full-resolution chroma, ignoring alpha. The entry
 * point checks the size, derives quantiser divisors and Huffman codes, writes the header segments,
 * then walks the image in 8 × 8 blocks from left to right and top to bottom. Each block is
 * colour-converted, transformed and quantised into natural-order coefficients plus a zig-zag mask
 * of the non-zero ones, and the entropy coder visits only the bits of that mask. The previous DC
 * values and the bit accumulator carry over from block to block, so blocks must be coded strictly
 * in order. The transform has eight-lane, four-lane and scalar forms, and the coder takes the same
 * coefficient layout and mask from each.
 */
#include "render/encode/jpeg.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif
// An eight-lane kernel for processors with AVX2, chosen at run time.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVEL_JPEG_AVX2 1
#endif

#include <fmt/format.h>

#include "core/cpu.h"
#include "core/numeric.h"
#include "render/raster/pixmap.h"

namespace quorvel::render::jpeg {

// Base divisors in natural (row by row) order, the order divisors() needs; put_dqt alone reorders
// to zig-zag when the table is written out.
const std::array<std::uint8_t, 64> kLumaQuant = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40,  57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55,  64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const std::array<std::uint8_t, 64> kChromaQuant = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// In the BITS arrays entry i counts the codes of length i + 1, and the matching value array lists
// the symbols in code order. The counts must add up to the number of values: here 1 + 5 + 6 × 1 =
// 12.
const std::array<std::uint8_t, 16> kDcLumaBits = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const std::array<std::uint8_t, 16> kDcChromaBits = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const std::array<std::uint8_t, 12> kDcLumaVals = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::array<std::uint8_t, 12> kDcChromaVals = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts add up to 162: 160 run/size pairs (runs 0 to 15, sizes 1 to 10) plus end of block
// 0x00 and the sixteen-zero run 0xF0.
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
// Maps a zig-zag position to its natural index, so entry 2 is 8: row 1, column 0. It is constexpr
// because make_zigzag_masks reads it at compile time.
constexpr std::array<std::uint8_t, 64> kZigzagOrder = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                              12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                              35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                              58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
const std::array<std::uint8_t, 64> kZigzag = kZigzagOrder;

// Gives out canonical codes: consecutive within a length, doubled on moving to the next length.
// With the luma DC table, category 0 gets 00, categories 1 to 5 get 010 to 110, and category 6
// gets 1110 (6 + 1 = 7, shifted to 14).
Huffman Huffman::build(std::span<const std::uint8_t, 16> bits, std::span<const std::uint8_t> huffval) {
  const std::size_t total = std::accumulate(bits.begin(), bits.end(), std::size_t{0});
  // Guards the huffval[k] reads below. Extra values past the total are ignored.
  if (huffval.size() < total) throw core::InternalFault("HUFFVAL shorter than BITS");
  Huffman h;
  std::uint32_t code = 0;
  std::size_t k = 0;
  for (std::size_t len = 1; len <= 16; ++len) {
    for (std::size_t i = 0; i < bits[len - 1]; ++i, ++k, ++code) {
      h.code[huffval[k]] = static_cast<std::uint16_t>(code);
      h.length[huffval[k]] = static_cast<std::uint8_t>(len);
    }
    // Runs for lengths without codes too; skipping it there would give later codes the wrong
    // prefix.
    code <<= 1;
  }
  return h;
}

// Quality 50 gives scale 100 and leaves the base as it is; 90 gives scale 20, so 16 becomes (320 +
// 50) / 100 = 3. Quality 0 is treated as 1.
std::array<std::uint8_t, 64> scaled_table(const std::array<std::uint8_t, 64>& base, std::uint8_t quality) {
  const int q = std::clamp<int>(quality, 1, 100);
  const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
  std::array<std::uint8_t, 64> out{};
  for (std::size_t i = 0; i < 64; ++i) {
    // At quality 100 the scale is 0 and each entry would be 0; the lower bound of 1 keeps
    // divisors() from dividing by zero. The upper bound keeps entries in the single byte that
    // put_dqt writes.
    out[i] = static_cast<std::uint8_t>(std::clamp((base[i] * scale + 50) / 100, 1, 255));
  }
  return out;
}

namespace {

// The frame header stores height and width in 16 bits each.
constexpr std::uint32_t kMaxSide = 65535;
// s(k) = √2 cos(kπ/16), s(0) = 1: the AAN output's per-frequency scale.
constexpr float kAanScale[8] = {1.0f, 1.3870399f, 1.306563f, 1.1758755f, 1.0f, 0.78569496f, 0.5411961f, 0.27589938f};

// kZigzagMask[r][m]: the zig-zag positions of the row-r coefficients whose
// column bits are set in m.
using ZigzagMasks = std::array<std::array<std::uint64_t, 256>, 8>;
// Inverts the zig-zag order, then gives each row its own 256-entry lookup. For example t[1][1]
// stands for natural index 8, which is zig-zag position 2, so it holds 1 << 2 = 4.
constexpr ZigzagMasks make_zigzag_masks() {
  std::array<int, 64> position{};
  for (int i = 0; i < 64; ++i) position[kZigzagOrder[i]] = i;
  ZigzagMasks t{};
  for (int r = 0; r < 8; ++r) {
    for (int m = 0; m < 256; ++m) {
      for (int c = 0; c < 8; ++c) {
        if (m >> c & 1) t[r][m] |= std::uint64_t{1} << position[8 * r + c];
      }
    }
  }
  return t;
}
constexpr ZigzagMasks kZigzagMask = make_zigzag_masks();

// A natural-order mask (bit 8r + c for row r, column c) in zig-zag order.
inline std::uint64_t zigzag_mask(std::uint64_t natural) {
  std::uint64_t zigzag = 0;
  // The rows map to disjoint zig-zag positions, so OR joins them without loss, and eight lookups
  // replace a loop over 64 bits.
  for (int r = 0; r < 8; ++r) zigzag |= kZigzagMask[r][(natural >> (8 * r)) & 0xFF];
  return zigzag;
}

// Y, Cb and Cr of R, G and B (T.81 via JFIF), already level-shifted.
template <class V>
[[gnu::always_inline]] inline void ycc(const V& red, const V& green, const V& blue, V& y, V& cb, V& cr) {
  // Only Y needs the −128: the +128 offset of stored Cb and Cr and the level shift cancel out,
  // which leaves both centred on 0.
  y = 0.299f * red + 0.587f * green + 0.114f * blue - 128.0f;
  cb = -0.168736f * red - 0.331264f * green + 0.5f * blue;
  cr = 0.5f * red - 0.418688f * green - 0.081312f * blue;
}

// One 8-point AAN pass over d[0], d[stride], ... d[7 × stride]. V is float or
// a vector of floats (GCC vector arithmetic, a scalar operand broadcast), so
// every lane does the scalar operations in the same order.
template <class V>
[[gnu::always_inline]] inline void aan_1d(V* d, int stride) {
  // All eight inputs are read into sums and differences before the first store, which is what lets
  // the pass work in place.
  const V tmp0 = d[0] + d[7 * stride], tmp7 = d[0] - d[7 * stride];
  const V tmp1 = d[stride] + d[6 * stride], tmp6 = d[stride] - d[6 * stride];
  const V tmp2 = d[2 * stride] + d[5 * stride], tmp5 = d[2 * stride] - d[5 * stride];
  const V tmp3 = d[3 * stride] + d[4 * stride], tmp4 = d[3 * stride] - d[4 * stride];

  // The sums give the even frequencies. d[0] ends up as the plain sum of the eight inputs, with no
  // normalising.
  V tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  V tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  d[0] = tmp10 + tmp11;
  d[4 * stride] = tmp10 - tmp11;
  const V z1 = (tmp12 + tmp13) * 0.70710677f;
  d[2 * stride] = tmp13 + z1;
  d[6 * stride] = tmp13 - z1;

  // The differences give the odd frequencies. The results are left multiplied by the kAanScale
  // factors, which divisors() takes out later, so this pass needs only five multiplications.
  tmp10 = tmp4 + tmp5;
  tmp11 = tmp5 + tmp6;
  tmp12 = tmp6 + tmp7;
  const V z5 = (tmp10 - tmp12) * 0.38268343f;
  const V z2 = 0.5411961f * tmp10 + z5;
  const V z4 = 1.306563f * tmp12 + z5;
  const V z3 = tmp11 * 0.70710677f;
  const V z11 = tmp7 + z3, z13 = tmp7 - z3;
  d[5 * stride] = z13 + z2;
  d[3 * stride] = z13 - z2;
  d[stride] = z11 + z4;
  d[7 * stride] = z11 - z4;
}

// Folds the row scale, the column scale, the transform's factor of 8 and the quantiser step into
// one reciprocal per coefficient. A block of constant 100 has a DC sum of 6400; with step 16 the
// divisor is 1 / 128 and the quantised DC is 50.
std::array<float, 64> divisors(const std::array<std::uint8_t, 64>& q) {
  std::array<float, 64> out{};
  for (std::size_t k = 0; k < 64; ++k) {
    out[k] = 1.0f / (kAanScale[k / 8] * kAanScale[k % 8] * 8.0f * static_cast<float>(q[k]));
  }
  return out;
}

// Entropy-coded bytes, most significant bit first, 0xFF followed by a
// stuffed 0x00. Bits gather in 64 bits and leave 32 at a time; the byte
// stream is the one a byte-at-a-time writer produces.
class ScanWriter {
 public:
  // Writing starts after whatever `out` already holds. Until finish() the vector may be longer
  // than the bytes written, so nothing else may append to it in between.
  explicit ScanWriter(core::ByteVec& out) : out_(out), pos_(out.size()) {}

  // Room for `n` more bytes, stuffing included, before the next puts.
  void reserve(std::size_t n) {
    // The put functions index without growing the vector, so this must cover the worst case
    // beforehand. Doubling keeps the number of reallocations small.
    if (out_.size() - pos_ < n) out_.resize(std::max(2 * out_.size(), pos_ + n));
  }

  // `bits` holds exactly `count` (at most 32) bits.
  void put(std::uint32_t bits, unsigned count) {
    // Fewer than 32 bits are pending on entry, so at most 63 are held after the shift. Bits
    // already written stay above them and are cut off by the 32-bit cast. A stray bit in `bits`
    // above `count` would corrupt codes queued earlier.
    acc_ = (acc_ << count) | bits;
    pending_ += count;
    if (pending_ >= 32) {
      pending_ -= 32;
      put_word(static_cast<std::uint32_t>(acc_ >> pending_));
    }
  }

  // Fills the last byte with 1 bits (T.81 F.1.2.3) and trims the output.
  void finish() {
    // With 13 bits pending, 3 ones are added. With 29 pending, the padding completes a 32-bit word
    // and put() writes it itself, leaving nothing for the loop.
    if (const unsigned pad = (8 - pending_ % 8) % 8; pad != 0) put((1u << pad) - 1, pad);
    while (pending_ >= 8) {
      pending_ -= 8;
      put_byte(static_cast<std::uint8_t>(acc_ >> pending_));
    }
    // Drops the slack that reserve() added, so the next append follows the last scan byte
    // directly.
    out_.resize(pos_);
  }

 private:
  void put_byte(std::uint8_t b) {
    out_[pos_++] = b;
    // Without the zero a decoder would take 0xFF and the byte after it for a marker.
    if (b == 0xFF) out_[pos_++] = 0x00;
  }
  void put_word(std::uint32_t w) {
    // A byte of w is 0xFF exactly when that byte of ~w is zero.
    const std::uint32_t inv = ~w;
    // The usual zero-byte test on the inverted word: it is 0 only if no byte of w is 0xFF, and
    // then four bytes can go out in one store. For 0x12FF3456 it is not 0, and the loop below
    // writes 12 FF 00 34 56.
    if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
      // The swap puts the most significant byte first in memory on a little-endian processor.
      const std::uint32_t be = __builtin_bswap32(w);
      std::memcpy(out_.data() + pos_, &be, 4);
      pos_ += 4;
      return;
    }
    for (int shift = 24; shift >= 0; shift -= 8) put_byte(static_cast<std::uint8_t>(w >> shift));
  }

  core::ByteVec& out_;
  std::size_t pos_;
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;
};

// Worst case of one MCU: three blocks of 64 codes of at most 27 bits, every
// byte stuffed, and the final padding.
constexpr std::size_t kMcuBytes = 3 * 2 * 64 * 27 / 8 + 16;

// The low `size` bits of v, v − 1 for negative v (T.81 F.1.2.1).
inline std::uint32_t magnitude(int v, unsigned size) {
  // With size 2, the values −3, −2, 2, 3 become 00, 01, 10, 11. Size 0 gives an empty mask and so
  // 0.
  return static_cast<std::uint32_t>(v < 0 ? v - 1 : v) & ((1u << size) - 1);
}

// The JPEG size category: 0 for 0, 1 for ±1, 3 for −5.
inline unsigned magnitude_bits(int v) {
  return static_cast<unsigned>(std::bit_width(static_cast<unsigned>(v < 0 ? -v : v)));
}

// One block's DC difference and AC run/size codes from natural-order
// coefficients; `nonzero` has bit i set when the i-th in zig-zag order is
// not zero.
void encode_block(ScanWriter& sw, const std::int16_t* coef, std::uint64_t nonzero, int& prev_dc, const Huffman& dc,
                  const Huffman& ac) {
  const int diff = coef[0] - prev_dc;
  // The DC is coded as a difference from the same component's previous block, so the caller must
  // keep a separate prev_dc for each component.
  prev_dc = coef[0];
  const unsigned cat = magnitude_bits(diff);
  // Code and magnitude bits go out in one put; a difference of 0 has category 0 and sends the code
  // alone.
  sw.put((std::uint32_t{dc.code[cat]} << cat) | magnitude(diff, cat), dc.length[cat] + cat);
  unsigned last = 0;
  // Bit 0 is the DC, already coded. Each step clears the lowest set bit, so zeros cost no
  // iterations. The mask must agree with coef: a set bit over a zero value would produce a symbol
  // of size 0.
  for (std::uint64_t rest = nonzero & ~std::uint64_t{1}; rest != 0; rest &= rest - 1) {
    const auto i = static_cast<unsigned>(std::countr_zero(rest));
    unsigned run = i - last - 1;
    // A symbol holds a run of at most 15, so each sixteen zeros beyond that take one 0xF0 code.
    // Non-zeros at positions 1 and 20 leave a run of 18: one 0xF0, then run 2, and a value of 3
    // makes the symbol 0x22.
    for (; run > 15; run -= 16) sw.put(ac.code[0xF0], ac.length[0xF0]);
    const int v = coef[kZigzagOrder[i]];
    const unsigned size = magnitude_bits(v);
    const auto symbol = static_cast<std::uint8_t>(run * 16 + size);
    sw.put((std::uint32_t{ac.code[symbol]} << size) | magnitude(v, size), ac.length[symbol] + size);
    last = i;
  }
  // End of block stands for all trailing zeros and is left out when position 63 itself was coded.
  // With no AC values `last` is still 0, so it is sent.
  if (last != 63) sw.put(ac.code[0x00], ac.length[0x00]);
}

// Colour conversion of one MCU: rows[r] points at the 8 RGBA pixels of
// block row r (edge pixels already repeated); outputs in natural order.
void convert_mcu(const std::uint8_t* const rows[8], float* y, float* cb, float* cr) {
#if defined(__SSE2__)
  // Loaded as a little-endian 32-bit lane, a pixel has red in its low byte, then green, blue and
  // alpha; shifting and masking isolates the three colours.
  const __m128i low = _mm_set1_epi32(0xFF);
  for (int r = 0; r < 8; ++r) {
    for (int h = 0; h < 2; ++h) {
      const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + 16 * h));
      const __m128 red = _mm_cvtepi32_ps(_mm_and_si128(px, low));
      const __m128 green = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), low));
      const __m128 blue = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), low));
      __m128 vy, vb, vr;
      ycc(red, green, blue, vy, vb, vr);
      const int at = 8 * r + 4 * h;
      _mm_storeu_ps(y + at, vy);
      _mm_storeu_ps(cb + at, vb);
      _mm_storeu_ps(cr + at, vr);
    }
  }
#else
  for (int r = 0; r < 8; ++r) {
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t* p = rows[r] + 4 * x;
      const float red = p[0], green = p[1], blue = p[2];
      ycc(red, green, blue, y[8 * r + x], cb[8 * r + x], cr[8 * r + x]);
    }
  }
#endif
}

#if defined(QUORVEL_JPEG_AVX2)
// 8 × 8 transpose: v[k] becomes the k-th column.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline void transpose8(__m256* v) {
  // Unpacking interleaves pairs of rows, the shuffles collect four values of a column within each
  // 128-bit half, and the final permutes join the halves.
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  const __m256 t4 = _mm256_unpacklo_ps(v[4], v[5]), t5 = _mm256_unpackhi_ps(v[4], v[5]);
  const __m256 t6 = _mm256_unpacklo_ps(v[6], v[7]), t7 = _mm256_unpackhi_ps(v[6], v[7]);
  const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xEE);
  const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xEE);
  const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xEE);
  const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xEE);
  v[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
  v[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
  v[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
  v[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
  v[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
  v[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
  v[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
  v[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The whole MCU in eight lanes, kept in registers from pixels to integers:
// the same conversion, rows-then-columns transform and rounding as the
// four-lane path, one block row per vector.
[[gnu::target(QUORVEL_TARGET_AVX2)]] void transform_mcu8(const std::uint8_t* const rows[8], const float* const divisors[3],
                                                         std::int16_t (*coef)[64], std::uint64_t* nonzero) {
  __m256 ch[3][8];
  const __m256i low = _mm256_set1_epi32(0xFF);
  for (int r = 0; r < 8; ++r) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[r]));
    const __m256 red = _mm256_cvtepi32_ps(_mm256_and_si256(px, low));
    const __m256 green = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 8), low));
    const __m256 blue = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px, 16), low));
    ycc(red, green, blue, ch[0][r], ch[1][r], ch[2][r]);
  }
  const __m256 lo = _mm256_set1_ps(-65536.0f), hi = _mm256_set1_ps(65536.0f);
  const __m256 up = _mm256_set1_ps(0.5f), down = _mm256_set1_ps(-0.5f);
  for (int c = 0; c < 3; ++c) {
    __m256* v = ch[c];
    // aan_1d combines whole vectors, so it transforms along the columns of v. Transposing first
    // makes that the row pass; transposing back makes the second call the column pass and leaves
    // the result in natural order.
    transpose8(v);
    aan_1d(v, 1);
    transpose8(v);
    aan_1d(v, 1);
    __m256i q[8];
    for (int r = 0; r < 8; ++r) {
      // The clamp keeps the conversion to integer within range.
      const __m256 x = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(v[r], _mm256_loadu_ps(divisors[c] + 8 * r)), lo), hi);
      const __m256i t = _mm256_cvttps_epi32(x);
      const __m256 frac = _mm256_sub_ps(x, _mm256_cvtepi32_ps(t));
      // A true comparison is −1 in every lane, so subtracting the first mask adds 1 and adding the
      // second takes 1 away: 2.5 gives 3, and −2.5 truncates to −2 and then becomes −3.
      q[r] = _mm256_add_epi32(_mm256_sub_epi32(t, _mm256_castps_si256(_mm256_cmp_ps(frac, up, _CMP_GE_OQ))),
                              _mm256_castps_si256(_mm256_cmp_ps(frac, down, _CMP_LE_OQ)));
    }
    std::uint64_t zero = 0;
    for (int r = 0; r < 8; r += 2) {
      // packs works per 128-bit half; the permute restores row order.
      const __m256i rows2 = _mm256_permute4x64_epi64(_mm256_packs_epi32(q[r], q[r + 1]), 0xD8);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(coef[c] + 8 * r), rows2);
      const __m256i z = _mm256_cmpeq_epi16(rows2, _mm256_setzero_si256());
      // Packing z with itself per half leaves row r in mask bits 0 to 7 and row r + 1 in bits 16
      // to 23; the shift below moves the latter down to bits 8 to 15.
      const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(z, z)));
      zero |= std::uint64_t{(m & 0xFF) | ((m >> 8) & 0xFF00)} << (8 * r);
    }
    nonzero[c] = zigzag_mask(~zero);
  }
}
#endif

void put_be16(core::ByteVec& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Length 67 is 2 length bytes, the id and 64 entries. The entries must be the same ones the
// divisors were built from, or a decoder scales the coefficients wrongly.
void put_dqt(core::ByteVec& out, std::uint8_t id, const std::array<std::uint8_t, 64>& q) {
  out.insert(out.end(), {0xFF, 0xDB});
  put_be16(out, 67);
  out.push_back(id);
  for (std::size_t i = 0; i < 64; ++i) out.push_back(q[kZigzag[i]]);
}

// class_id has the table class in its high nibble (0 for DC, 1 for AC) and the slot in its low
// one, so 0x11 is AC table 1. The 3 counts the length field and this byte.
void put_dht(core::ByteVec& out, std::uint8_t class_id, std::span<const std::uint8_t> bits,
             std::span<const std::uint8_t> vals) {
  out.insert(out.end(), {0xFF, 0xC4});
  put_be16(out, static_cast<std::uint32_t>(3 + bits.size() + vals.size()));
  out.push_back(class_id);
  out.insert(out.end(), bits.begin(), bits.end());
  out.insert(out.end(), vals.begin(), vals.end());
}

}  // namespace

// Works in place and leaves the AAN scaling in the output, so the result only makes sense with the
// factors from divisors().
void forward_dct(float* block) {
#if defined(__SSE2__)
  // Rows first: lanes are four rows, so each block half is transposed in,
  // transformed, transposed back; then the columns with lanes as columns.
  __m128 v[2][8];
  for (int h = 0; h < 2; ++h) {
    for (int k = 0; k < 8; ++k) v[h][k] = _mm_loadu_ps(block + 8 * (4 * h + k % 4) + 4 * (k / 4));
    _MM_TRANSPOSE4_PS(v[h][0], v[h][1], v[h][2], v[h][3]);
    _MM_TRANSPOSE4_PS(v[h][4], v[h][5], v[h][6], v[h][7]);
    aan_1d(v[h], 1);
    _MM_TRANSPOSE4_PS(v[h][0], v[h][1], v[h][2], v[h][3]);
    _MM_TRANSPOSE4_PS(v[h][4], v[h][5], v[h][6], v[h][7]);
  }
  // v[h][k] now holds row 4h + k % 4, columns 4(k / 4) to 4(k / 4) + 3.
  for (int half = 0; half < 2; ++half) {
    __m128 col[8];
    // For r = 5 and half = 1 this picks v[1][5], which is row 5, columns 4 to 7.
    for (int r = 0; r < 8; ++r) col[r] = v[r / 4][r % 4 + 4 * half];
    aan_1d(col, 1);
    for (int r = 0; r < 8; ++r) _mm_storeu_ps(block + 8 * r + 4 * half, col[r]);
  }
#else
  // Stride 1 walks along a row and stride 8 down a column.
  for (int r = 0; r < 8; ++r) aan_1d(block + 8 * r, 1);
  for (int c = 0; c < 8; ++c) aan_1d(block + c, 8);
#endif
}

// Writes the rounded coefficients in natural order but returns the non-zero mask in zig-zag order,
// the pairing encode_block expects.
std::uint64_t quantise(const float* dct, const float* divisors, std::int16_t* natural) {
#if defined(__SSE2__)
  // Nearest, halves away from zero, exactly: v − trunc(v) is exact in
  // floats, and the clamp keeps the truncation in range. Coefficients of
  // 8-bit samples stay far inside 16 bits, so the packing never saturates.
  const __m128 lo = _mm_set1_ps(-65536.0f), hi = _mm_set1_ps(65536.0f);
  const __m128 up = _mm_set1_ps(0.5f), down = _mm_set1_ps(-0.5f);
  std::uint64_t zero = 0;
  for (int k = 0; k < 64; k += 8) {
    __m128i q[2];
    for (int j = 0; j < 2; ++j) {
      const __m128 v =
          _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(dct + k + 4 * j), _mm_loadu_ps(divisors + k + 4 * j)), lo), hi);
      const __m128i t = _mm_cvttps_epi32(v);
      const __m128 frac = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
      q[j] = _mm_add_epi32(_mm_sub_epi32(t, _mm_castps_si128(_mm_cmpge_ps(frac, up))),
                           _mm_castps_si128(_mm_cmple_ps(frac, down)));
    }
    const __m128i row = _mm_packs_epi32(q[0], q[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(natural + k), row);
    // Packing with zeros leaves the eight lane results in the low mask byte, and k, a multiple of
    // 8, shifts that byte to its row.
    const __m128i z = _mm_packs_epi16(_mm_cmpeq_epi16(row, _mm_setzero_si128()), _mm_setzero_si128());
    zero |= std::uint64_t{static_cast<std::uint8_t>(_mm_movemask_epi8(z))} << k;
  }
  const std::uint64_t nonzero = ~zero;
#else
  std::uint64_t nonzero = 0;
  for (int k = 0; k < 64; ++k) {
    const float v = std::clamp(dct[k] * divisors[k], -65536.0f, 65536.0f);
    int i = static_cast<int>(v);
    const float frac = v - static_cast<float>(i);
    if (frac >= 0.5f) ++i;
    if (frac <= -0.5f) --i;
    natural[k] = static_cast<std::int16_t>(std::clamp(i, -32768, 32767));
    nonzero |= std::uint64_t{i != 0} << k;
  }
#endif
  return zigzag_mask(nonzero);
}

// The build decides whether the eight-lane code exists, and the instruction set chosen at run time
// decides whether it may run.
bool have_wide_lanes() {
#if defined(QUORVEL_JPEG_AVX2)
  return core::chosen_isa() >= core::Isa::Avx2;
#else
  return false;
#endif
}

// Each rows[r] must have 32 readable bytes. `wide` is a request only: the processor is checked
// again here, so passing true without AVX2 falls back to the narrower path.
void transform_mcu(const std::uint8_t* const rows[8], const float* const divisors[3], std::int16_t (*coef)[64],
                   std::uint64_t* nonzero, bool wide) {
#if defined(QUORVEL_JPEG_AVX2)
  if (wide && have_wide_lanes()) {
    transform_mcu8(rows, divisors, coef, nonzero);
    return;
  }
#else
  (void)wide;
#endif
  alignas(16) float blk[3][64];
  convert_mcu(rows, blk[0], blk[1], blk[2]);
  for (int c = 0; c < 3; ++c) {
    forward_dct(blk[c]);
    nonzero[c] = quantise(blk[c], divisors[c], coef[c]);
  }
}

core::Result<core::ByteVec> encode_jpeg(const Pixmap& pixmap, std::uint8_t quality) {
  const std::uint32_t w = pixmap.width, h = pixmap.height;
  // Rules out zero sides, which h − 1 and w − 1 in the edge handling below rely on.
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide) {
    return core::fail(
        core::Error::other(fmt::format("jpeg encode: {} x {} px is outside 1 to {} per side", w, h, kMaxSide)));
  }
  // Pixel rows are read through raw pointers later without further checks, so short data has to be
  // refused here.
  if (pixmap.data.size() < 4 * std::size_t{w} * h) {
    return core::fail(core::Error::other(fmt::format("jpeg encode: pixel data is {} bytes, {} x {} RGBA needs {}",
                                                     pixmap.data.size(), w, h, 4 * std::size_t{w} * h)));
  }
  const auto luma_q = scaled_table(kLumaQuant, quality);
  const auto chroma_q = scaled_table(kChromaQuant, quality);
  const auto luma_div = divisors(luma_q);
  const auto chroma_div = divisors(chroma_q);
  const Huffman dc_luma = Huffman::build(kDcLumaBits, kDcLumaVals);
  const Huffman ac_luma = Huffman::build(kAcLumaBits, kAcLumaVals);
  const Huffman dc_chroma = Huffman::build(kDcChromaBits, kDcChromaVals);
  const Huffman ac_chroma = Huffman::build(kAcChromaBits, kAcChromaVals);

  core::ByteVec out;
  // A starting guess of a quarter byte per pixel, not a limit. The largest product, 65535 × 65535
  // = 4,294,836,225, still fits in 32 bits.
  out.reserve(static_cast<std::uint32_t>(w * h) / 4 + 1024);
  out.insert(out.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
                         0x00, 0x01, 0x00, 0x00});
  put_dqt(out, 0, luma_q);
  put_dqt(out, 1, chroma_q);
  // Baseline frame header with 8-bit samples; height comes before width.
  out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
  put_be16(out, h);
  put_be16(out, w);
  // Three components with 1 × 1 sampling, the first using quantiser table 0 and the others table
  // 1. An MCU is therefore one block per component, which kMcuBytes and the loop below depend on.
  out.insert(out.end(), {0x03, 0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  put_dht(out, 0x00, kDcLumaBits, kDcLumaVals);
  put_dht(out, 0x10, kAcLumaBits, kAcLumaVals);
  put_dht(out, 0x01, kDcChromaBits, kDcChromaVals);
  put_dht(out, 0x11, kAcChromaBits, kAcChromaVals);
  // Ties component 1 to Huffman tables 0 and components 2 and 3 to tables 1, covering coefficients
  // 0 to 63. The table choice in the encode_block call must match.
  out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});

  // Created only after the last header byte, since it takes its write position from the current
  // size of `out`.
  ScanWriter sw(out);
  int prev[3] = {0, 0, 0};
  alignas(32) std::int16_t coef[3][64];
  std::uint64_t nonzero[3];
  const float* const divs[3] = {luma_div.data(), chroma_div.data(), chroma_div.data()};
  const bool wide = have_wide_lanes();
  std::uint8_t edge[8][32];
  const std::uint8_t* rows[8];
  const std::uint8_t* px = pixmap.data.data();
  // Rounds up to whole blocks: a width of 17 gives three, the last with one real column.
  for (std::uint32_t by = 0; by < (h + 7) / 8; ++by) {
    for (std::uint32_t bx = 0; bx < (w + 7) / 8; ++bx) {
      // Samples outside the image repeat the nearest edge pixel.
      for (std::uint32_t r = 0; r < 8; ++r) {
        // Rows below the image all point at the last real row, so the bottom edge needs no
        // copying.
        const std::size_t sy = std::min(by * 8 + r, h - 1);
        if (bx * 8 + 8 <= w) {
          rows[r] = px + 4 * (sy * w + bx * 8);
#if defined(__SSE2__)
          // Eight rows a block apart defeat the hardware prefetcher; ask
          // for the pixels four blocks ahead.
          if (bx * 8 + 40 <= w) _mm_prefetch(reinterpret_cast<const char*>(rows[r] + 128), _MM_HINT_T0);
#endif
          continue;
        }
        // A block crossing the right edge is assembled in a buffer, because reading on in the
        // pixmap would run into the next row or past the end. At width 17, columns 17 to 23 copy
        // column 16.
        for (std::uint32_t x = 0; x < 8; ++x) {
          std::memcpy(edge[r] + 4 * x, px + 4 * (sy * w + std::min(bx * 8 + x, w - 1)), 4);
        }
        rows[r] = edge[r];
      }
      transform_mcu(rows, divs, coef, nonzero, wide);
      // Must precede the three blocks, since the writer does not check for space while coding.
      sw.reserve(kMcuBytes);
      for (int c = 0; c < 3; ++c) {
        encode_block(sw, coef[c], nonzero[c], prev[c], c == 0 ? dc_luma : dc_chroma, c == 0 ? ac_luma : ac_chroma);
      }
    }
  }
  // Flushes and trims first, so that the end-of-image marker starts on a byte boundary right after
  // the scan data.
  sw.finish();
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace quorvel::render::jpeg
