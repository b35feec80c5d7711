#include "render/encode/png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "render/encode/deflate.h"
#include "render/encode/encode.h"
#include "render/raster/pixmap.h"

namespace quorvel::render::encode {

namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Slicing by 8: table k advances the register over a byte followed by k zeros.
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::size_t n = 0; n < 256; ++n) {
    for (std::size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr CrcTables kCrc = make_crc_tables();

std::uint32_t crc_update(std::uint32_t c, core::ByteSpan data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n >= 8) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) c = kCrc[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

void put_be32(core::ByteVec& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

#if defined(__SSE2__)

// Sixteen bytes of a row at once with their left (a), up (b) and up-left (c)
// neighbours; the first pixel's left neighbours are zero.
struct Lanes {
  __m128i x, a, b, c;
};

inline __m128i load16(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Calls f(lanes, offset, count) over the row in steps of 16 bytes. A short
// last step is padded with zero bytes, which every filter maps to 0, so the
// padding adds nothing to a score.
template <class F>
void for_each_step(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t len, F&& f) {
  std::size_t i = 0;
  if (len >= 16) {
    const __m128i x = load16(cur), b = load16(prev);
    f(Lanes{x, _mm_slli_si128(x, 4), b, _mm_slli_si128(b, 4)}, 0, 16);
    for (i = 16; i + 16 <= len; i += 16) {
      f(Lanes{load16(cur + i), load16(cur + i - 4), load16(prev + i), load16(prev + i - 4)}, i, 16);
    }
  }
  if (i < len) {
    alignas(16) std::uint8_t t[4][16] = {};
    const std::size_t n = len - i;
    for (std::size_t k = 0; k < n; ++k) {
      t[0][k] = cur[i + k];
      t[2][k] = prev[i + k];
      if (i + k >= 4) {
        t[1][k] = cur[i + k - 4];
        t[3][k] = prev[i + k - 4];
      }
    }
    f(Lanes{load16(t[0]), load16(t[1]), load16(t[2]), load16(t[3])}, i, n);
  }
}

inline __m128i le_u8(__m128i a, __m128i b) { return _mm_cmpeq_epi8(_mm_subs_epu8(a, b), _mm_setzero_si128()); }
inline __m128i absdiff_u8(__m128i a, __m128i b) { return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)); }
inline __m128i pick(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// ⌊(a + b) / 2⌋: the rounded-up average less the dropped low bit.
inline __m128i average_floor(const Lanes& l) {
  return _mm_sub_epi8(_mm_avg_epu8(l.a, l.b), _mm_and_si128(_mm_xor_si128(l.a, l.b), _mm_set1_epi8(1)));
}

// ISO/IEC 15948 9.4 Paeth in bytes: pa = |b − c|, pb = |a − c|, and
// pc = |(a − c) + (b − c)| is pa + pb when the two differences share a sign,
// else |pa − pb|. A saturated pa + pb still compares ≥ pa and ≥ pb, as the
// exact sum does, so the choice is the standard's.
inline __m128i paeth(const Lanes& l) {
  const __m128i pa = absdiff_u8(l.b, l.c), pb = absdiff_u8(l.a, l.c);
  const __m128i same = _mm_cmpeq_epi8(le_u8(l.a, l.c), le_u8(l.b, l.c));
  const __m128i pc = pick(same, _mm_adds_epu8(pa, pb), absdiff_u8(pa, pb));
  const __m128i take_a = _mm_and_si128(le_u8(pa, pb), le_u8(pa, pc));
  return pick(take_a, l.a, pick(le_u8(pb, pc), l.b, l.c));
}

template <int Type>
inline __m128i filtered(const Lanes& l) {
  if constexpr (Type == 0) return l.x;
  if constexpr (Type == 1) return _mm_sub_epi8(l.x, l.a);
  if constexpr (Type == 2) return _mm_sub_epi8(l.x, l.b);
  if constexpr (Type == 3) return _mm_sub_epi8(l.x, average_floor(l));
  if constexpr (Type == 4) return _mm_sub_epi8(l.x, paeth(l));
}

// Two 64-bit lanes of score sums: min(v, −v) is |v| for v read signed.
inline __m128i score16(__m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero);
}

inline std::uint64_t lane_sum(__m128i v) {
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(v)) +
         static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}

// The five filters' scores of one row in one pass, nothing stored.
void row_scores(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t len, std::uint64_t sums[5]) {
  __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0, s4 = s0;
  for_each_step(cur, prev, len, [&](const Lanes& l, std::size_t, std::size_t) __attribute__((always_inline)) {
    s0 = _mm_add_epi64(s0, score16(filtered<0>(l)));
    s1 = _mm_add_epi64(s1, score16(filtered<1>(l)));
    s2 = _mm_add_epi64(s2, score16(filtered<2>(l)));
    s3 = _mm_add_epi64(s3, score16(filtered<3>(l)));
    s4 = _mm_add_epi64(s4, score16(filtered<4>(l)));
  });
  sums[0] = lane_sum(s0), sums[1] = lane_sum(s1), sums[2] = lane_sum(s2), sums[3] = lane_sum(s3);
  sums[4] = lane_sum(s4);
}

template <int Type>
void write_filtered(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t len, std::uint8_t* dst) {
  for_each_step(cur, prev, len, [&](const Lanes& l, std::size_t i, std::size_t n) __attribute__((always_inline)) {
    const __m128i v = filtered<Type>(l);
    if (n == 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    } else {
      alignas(16) std::uint8_t t[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
      std::memcpy(dst + i, t, n);
    }
  });
}

// Scores all five filters, then writes the winner's bytes to dst.
int filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t len, std::uint8_t* dst) {
  std::uint64_t sums[5];
  row_scores(cur, prev, len, sums);
  int type = 0;
  // Strictly smaller wins, so a tie keeps the lower type.
  for (int t = 1; t < 5; ++t) {
    if (sums[t] < sums[type]) type = t;
  }
  switch (type) {
    case 0: std::memcpy(dst, cur, len); break;
    case 1: write_filtered<1>(cur, prev, len, dst); break;
    case 2: write_filtered<2>(cur, prev, len, dst); break;
    case 3: write_filtered<3>(cur, prev, len, dst); break;
    default: write_filtered<4>(cur, prev, len, dst); break;
  }
  return type;
}

#else

// |byte read as signed 8-bit|.
inline std::uint32_t score(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Branch-free so the row loops vectorise (ISO/IEC 15948 9.4).
inline int paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// All five filters of one row in one pass into scratch rows, scored; the
// winner is copied to dst. The first pixel has no left neighbours.
int filter_row(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t len, std::uint8_t* dst) {
  thread_local core::ByteVec scratch;
  scratch.resize(5 * len);
  std::uint8_t* const rows[5] = {scratch.data(), scratch.data() + len, scratch.data() + 2 * len,
                                 scratch.data() + 3 * len, scratch.data() + 4 * len};
  std::uint64_t sums[5] = {0, 0, 0, 0, 0};
  for (std::size_t i = 0; i < len; ++i) {
    const int x = cur[i], a = i >= 4 ? cur[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
    const std::uint8_t f[5] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x - a),
                               static_cast<std::uint8_t>(x - b), static_cast<std::uint8_t>(x - ((a + b) >> 1)),
                               static_cast<std::uint8_t>(x - paeth(a, b, c))};
    for (int t = 0; t < 5; ++t) {
      rows[t][i] = f[t];
      sums[t] += score(f[t]);
    }
  }
  int type = 0;
  for (int t = 1; t < 5; ++t) {
    if (sums[t] < sums[type]) type = t;
  }
  std::memcpy(dst, rows[type], len);
  return type;
}

#endif

// The rows as given, or padded with zeros when the caller's bytes fall short.
core::ByteSpan complete_pixels(std::uint32_t width, std::uint32_t height, core::ByteSpan rgba, core::ByteVec& pad) {
  const std::size_t need = 4 * std::size_t{width} * height;
  if (rgba.size() >= need) return rgba.first(need);
  pad.assign(need, 0);
  std::copy(rgba.begin(), rgba.end(), pad.begin());
  return pad;
}

// zlib over the whole buffer; avail_in is 32-bit, so feed it in pieces.
core::Result<core::ByteVec> zlib_compress(core::ByteSpan data, int level) {
  z_stream zs{};
  if (deflateInit(&zs, level) != Z_OK) return core::fail(core::Error::other("png encode: deflate init failed"));
  core::ByteVec out(deflateBound(&zs, static_cast<uLong>(std::min<std::size_t>(data.size(), 1u << 30))) + 64);
  std::size_t in_pos = 0, out_pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    constexpr std::size_t kStep = 1u << 30;
    const std::size_t in_n = std::min(kStep, data.size() - in_pos);
    zs.next_in = const_cast<Bytef*>(data.data() + in_pos);
    zs.avail_in = static_cast<uInt>(in_n);
    if (out.size() - out_pos < 1024) out.resize(out.size() * 2);
    const std::size_t out_n = std::min(kStep, out.size() - out_pos);
    zs.next_out = out.data() + out_pos;
    zs.avail_out = static_cast<uInt>(out_n);
    rc = deflate(&zs, in_pos + in_n == data.size() ? Z_FINISH : Z_NO_FLUSH);
    in_pos += in_n - zs.avail_in;
    out_pos += out_n - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&zs);
      return core::fail(core::Error::other(fmt::format("png encode: deflate failed ({})", rc)));
    }
  }
  deflateEnd(&zs);
  out.resize(out_pos);
  return out;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> type, core::ByteSpan data) {
  return ~crc_update(crc_update(0xFFFFFFFFu, type), data);
}

void push_chunk(core::ByteVec& out, const char (&type)[5], core::ByteSpan data) {
  const std::span<const std::uint8_t> t(reinterpret_cast<const std::uint8_t*>(type), 4);
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), t.begin(), t.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(t, data));
}

void push_ihdr(core::ByteVec& out, std::uint32_t width, std::uint32_t height) {
  std::uint8_t ihdr[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  push_chunk(out, "IHDR", ihdr);
}

void push_idats(core::ByteVec& out, core::ByteSpan zlib_stream) {
  constexpr std::size_t kMaxChunk = 0x7FFFFFFF;
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kMaxChunk, zlib_stream.size() - pos);
    push_chunk(out, "IDAT", zlib_stream.subspan(pos, n));
    pos += n;
  } while (pos < zlib_stream.size());
}

core::ByteVec filter_rows(std::uint32_t width, std::uint32_t height, core::ByteSpan rgba, bool adaptive) {
  core::ByteVec pad;
  const core::ByteSpan pixels = complete_pixels(width, height, rgba, pad);
  const std::size_t len = 4 * std::size_t{width};
  core::ByteVec out(height * (len + 1), 0);
  const core::ByteVec zero_row(len, 0);
  const std::uint8_t* prev = zero_row.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* cur = pixels.data() + y * len;
    std::uint8_t* dst = out.data() + y * (len + 1);
    int type = 0;
    if (adaptive) {
      // A row equal to the one above scores 0 under Up, and a lower type
      // can tie that only when the row is all zero (None, and Sub with it).
      // Either way the filtered bytes are zeros, which `out` already holds.
      if (std::memcmp(cur, prev, len) == 0) {
        type = std::memcmp(cur, zero_row.data(), len) == 0 ? 0 : 2;
      } else {
        type = filter_row(cur, prev, len, dst + 1);
      }
    } else {
      std::copy(cur, cur + len, dst + 1);
    }
    dst[0] = static_cast<std::uint8_t>(type);
    prev = cur;
  }
  return out;
}

void encode_rgba(core::ByteVec& out, std::uint32_t width, std::uint32_t height, core::ByteSpan rgba) {
  const core::ByteVec filtered = filter_rows(width, height, rgba, true);
  core::ByteVec stream;
  deflate_zlib(stream, filtered);
  out.reserve(out.size() + 8 + 25 + 12 + stream.size() + 12 * (stream.size() / 0x7FFFFFFF + 1));
  out.insert(out.end(), std::begin(kPngSignature), std::end(kPngSignature));
  push_ihdr(out, width, height);
  push_idats(out, stream);
  push_chunk(out, "IEND", {});
}

}  // namespace quorvel::render::encode

namespace quorvel::render {

core::Result<core::ByteVec> Pixmap::encode_png_with(PngCompression level) const {
  // A PNG may not have a zero side (ISO/IEC 15948 11.2.2): refused at every
  // level, width first.
  if (width == 0) return core::fail(core::Error::other("png encode: Zero width not allowed"));
  if (height == 0) return core::fail(core::Error::other("png encode: Zero height not allowed"));
  const std::size_t need = 4 * std::size_t{width} * height;
  if (data.size() != need) {
    return core::fail(core::Error::other(
        fmt::format("png encode: pixel data is {} bytes, {} x {} RGBA needs {}", data.size(), width, height, need)));
  }
  core::ByteVec out;
  if (level == PngCompression::Default) {
    encode::encode_rgba(out, width, height, data);
    return out;
  }
  const bool adaptive = level != PngCompression::None;
  const int zlevel = level == PngCompression::None ? 0 : level == PngCompression::Fast ? 1 : 9;
  const core::ByteVec filtered = encode::filter_rows(width, height, data, adaptive);
  auto stream = encode::zlib_compress(filtered, zlevel);
  if (!stream) return core::fail(stream.error());
  out.reserve(8 + 25 + 12 + stream->size() + 12 * (stream->size() / 0x7FFFFFFF + 1));
  out.insert(out.end(), std::begin(encode::kPngSignature), std::end(encode::kPngSignature));
  encode::push_ihdr(out, width, height);
  encode::push_idats(out, *stream);
  encode::push_chunk(out, "IEND", {});
  return out;
}

}  // namespace quorvel::render
