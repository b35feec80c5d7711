/*
 * Encodes RGBA pixels as PNG: each row gets a filter byte and filtered data, the result is
 * compressed into a zlib stream, and that stream is wrapped in checksummed chunks.
 * Pixmap::encode_png_with validates the size and picks the route. The default level goes through
 * encode_rgba and deflate_zlib, the other levels through zlib_compress. Both routes share
 * filter_rows and the chunk writers, which append to the output and so must be called in file
 * order: signature, IHDR, IDAT, IEND.
 */
#include "render/png.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <zlib.h>

#include <fmt/format.h>

#include "render/deflate.h"
#include "render/encode.h"
#include "render/pixmap.h"

namespace quorvel::render::encode {

namespace {

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Slicing by 8: table k advances the register over a byte followed by k zeros.
constexpr CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // Eight shifts, one for each bit of the byte, lowest bit first.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  // Table k comes from table k - 1 by feeding in one more zero byte. Table 0 must be complete
  // first, since any of its entries may be looked up here.
  for (std::size_t n = 0; n < 256; ++n) {
    for (std::size_t k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

constexpr CrcTables kCrc = make_crc_tables();

// Works on the raw register, without the initial or final inversion, so calls can be chained over
// separate pieces as crc32 does.
std::uint32_t crc_update(std::uint32_t c, core::ByteSpan data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n >= 8) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + 4, 4);
    // The register is four bytes wide, so it mixes into the first four input bytes alone.
    lo ^= c;
    // The first byte has seven more behind it and so uses table 7; the last uses table 0. Taking
    // the low byte of lo as the first input byte relies on a little-endian load.
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  // Handles the 0 to 7 bytes left over, one at a time.
  for (; n > 0; --n, ++p) c = kCrc[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c;
}

void put_be32(core::ByteVec& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// Branch-free so the row loops vectorise (ISO/IEC 15948 9.4).
inline int paeth(int a, int b, int c) {
  // These are the distances from the estimate a + b - c to a, b and c, simplified. With a = 10, b
  // = 20, c = 12 they are 8, 2 and 6, so b is chosen. Ties favour a, then b, as the decoder does.
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

// |byte read as signed 8-bit|.
inline std::uint32_t score(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// All five filters of one row in one pass: outputs into rows[0..4] and
// their scores into sums. The first pixel has no left neighbours.
void filter_all(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t len, std::uint8_t* const rows[5],
                std::uint64_t sums[5]) {
  std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  // a, b and c are the bytes to the left, above and above left. Index t in rows and sums is the
  // PNG filter type t. The arithmetic is in int, so a + b does not wrap before halving; the cast
  // then reduces modulo 256. For x = 5 and a = 10 the difference is 251, which scores 5.
  auto one = [&](std::size_t i, int a, int b, int c) {
    const int x = cur[i];
    const auto f0 = static_cast<std::uint8_t>(x), f1 = static_cast<std::uint8_t>(x - a),
               f2 = static_cast<std::uint8_t>(x - b), f3 = static_cast<std::uint8_t>(x - ((a + b) >> 1)),
               f4 = static_cast<std::uint8_t>(x - paeth(a, b, c));
    rows[0][i] = f0;
    rows[1][i] = f1;
    rows[2][i] = f2;
    rows[3][i] = f3;
    rows[4][i] = f4;
    s0 += score(f0);
    s1 += score(f1);
    s2 += score(f2);
    s3 += score(f3);
    s4 += score(f4);
  };
  std::uint64_t acc[5] = {0, 0, 0, 0, 0};
  auto spill = [&] {
    acc[0] += s0, acc[1] += s1, acc[2] += s2, acc[3] += s3, acc[4] += s4;
    s0 = s1 = s2 = s3 = s4 = 0;
  };
  for (std::size_t i = 0; i < std::min<std::size_t>(4, len); ++i) one(i, 0, prev[i], 0);
  // 32-bit partial sums, spilled before they could reach 2^32 (128 a byte).
  for (std::size_t start = 4; start < len; start += 1 << 24) {
    // A piece of 2^24 bytes adds at most 2^31 to a partial sum, and the first pixel at most 512
    // more.
    const std::size_t end = std::min(len, start + (std::size_t{1} << 24));
    // Offset 4 reaches the same channel of the pixel to the left.
    for (std::size_t i = start; i < end; ++i) one(i, cur[i - 4], prev[i], prev[i - 4]);
    spill();
  }
  // Rows of a single pixel never enter the loop, so their sums are collected here; otherwise this
  // adds zeros.
  spill();
  for (int t = 0; t < 5; ++t) sums[t] = acc[t];
}

// The rows as given, or padded with zeros when the caller's bytes fall short.
core::ByteSpan complete_pixels(std::uint32_t width, std::uint32_t height, core::ByteSpan rgba, core::ByteVec& pad) {
  // The returned span points either into rgba or into pad, so both must stay alive and unchanged
  // while it is used. Surplus input is cut off.
  const std::size_t need = 4 * std::size_t{width} * height;
  if (rgba.size() >= need) return rgba.first(need);
  pad.assign(need, 0);
  std::copy(rgba.begin(), rgba.end(), pad.begin());
  return pad;
}

// zlib over the whole buffer; avail_in is 32-bit, so feed it in pieces.
core::Result<core::ByteVec> zlib_compress(core::ByteSpan data, int level) {
  // Zeroed fields select zlib's default allocators.
  z_stream zs{};
  if (deflateInit(&zs, level) != Z_OK) return core::fail(core::Error::other("png encode: deflate init failed"));
  // The bound is a first size, taken for at most 2^30 bytes of input; the loop enlarges the buffer
  // when that is too little.
  core::ByteVec out(deflateBound(&zs, static_cast<uLong>(std::min<std::size_t>(data.size(), 1u << 30))) + 64);
  std::size_t in_pos = 0, out_pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    constexpr std::size_t kStep = 1u << 30;
    const std::size_t in_n = std::min(kStep, data.size() - in_pos);
    zs.next_in = const_cast<Bytef*>(data.data() + in_pos);
    zs.avail_in = static_cast<uInt>(in_n);
    // Leaves deflate room to advance on each round. The resize may move the buffer, so next_out is
    // set again afterwards.
    if (out.size() - out_pos < 1024) out.resize(out.size() * 2);
    const std::size_t out_n = std::min(kStep, out.size() - out_pos);
    zs.next_out = out.data() + out_pos;
    zs.avail_out = static_cast<uInt>(out_n);
    // Z_FINISH is given once the current piece reaches the end of the data, and stays in force on
    // later rounds until the stream ends. Empty input finishes at once.
    rc = deflate(&zs, in_pos + in_n == data.size() ? Z_FINISH : Z_NO_FLUSH);
    // zlib leaves the unread and unused amounts in avail_in and avail_out, so the differences are
    // what this round consumed and produced.
    in_pos += in_n - zs.avail_in;
    out_pos += out_n - zs.avail_out;
    // Z_BUF_ERROR just means that no progress was possible, and the next round retries. Other
    // codes end the attempt, after the zlib state is released.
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

// The checksum covers the four type bytes and the data but not the length field. For an empty IEND
// chunk it is 0xAE426082.
std::uint32_t crc32(std::span<const std::uint8_t> type, core::ByteSpan data) {
  return ~crc_update(crc_update(0xFFFFFFFFu, type), data);
}

// The array type takes a four-letter literal with its terminator, which is not written. The length
// counts the data alone, so a chunk adds 12 bytes to it. Data must fit the 32-bit length;
// push_idats splits for that reason.
void push_chunk(core::ByteVec& out, const char (&type)[5], core::ByteSpan data) {
  const std::span<const std::uint8_t> t(reinterpret_cast<const std::uint8_t*>(type), 4);
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), t.begin(), t.end());
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, crc32(t, data));
}

void push_ihdr(core::ByteVec& out, std::uint32_t width, std::uint32_t height) {
  // The fixed tail means 8 bits per channel, colour type 6 (RGBA), deflate compression, standard
  // filtering and no interlacing.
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
  // Testing at the end writes one IDAT even for an empty stream. The limit is the largest chunk
  // length that PNG permits, 2^31 - 1.
  do {
    const std::size_t n = std::min(kMaxChunk, zlib_stream.size() - pos);
    push_chunk(out, "IDAT", zlib_stream.subspan(pos, n));
    pos += n;
  } while (pos < zlib_stream.size());
}

// Returns height rows of one filter byte plus 4 * width data bytes, so a 2 by 2 image gives 18
// bytes. Without adaptive, each row has type 0 and is copied unchanged.
core::ByteVec filter_rows(std::uint32_t width, std::uint32_t height, core::ByteSpan rgba, bool adaptive) {
  core::ByteVec pad;
  const core::ByteSpan pixels = complete_pixels(width, height, rgba, pad);
  const std::size_t len = 4 * std::size_t{width};
  core::ByteVec out(height * (len + 1), 0);
  core::ByteVec scratch(5 * len + 1, 0);
  const core::ByteVec zero_row(len, 0);
  std::uint8_t* const rows[5] = {scratch.data(), scratch.data() + len, scratch.data() + 2 * len,
                                 scratch.data() + 3 * len, scratch.data() + 4 * len};
  // The row above the first one counts as zeros, as the decoder assumes.
  const std::uint8_t* prev = zero_row.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* cur = pixels.data() + y * len;
    std::uint8_t* dst = out.data() + y * (len + 1);
    int type = 0;
    if (adaptive) {
      // Picks the filter with the smallest sum of absolute residuals, an estimate of which row
      // will compress best.
      std::uint64_t sums[5];
      filter_all(cur, prev, len, rows, sums);
      // Strictly smaller wins, so a tie keeps the lower type.
      for (int t = 1; t < 5; ++t) {
        if (sums[t] < sums[type]) type = t;
      }
      std::copy(rows[type], rows[type] + len, dst + 1);
    } else {
      std::copy(cur, cur + len, dst + 1);
    }
    dst[0] = static_cast<std::uint8_t>(type);
    // Prediction uses the unfiltered row above, because that is what the decoder has rebuilt by
    // then.
    prev = cur;
  }
  return out;
}

// Appends to out without checking the dimensions; short pixel data is padded by filter_rows.
void encode_rgba(core::ByteVec& out, std::uint32_t width, std::uint32_t height, core::ByteSpan rgba) {
  const core::ByteVec filtered = filter_rows(width, height, rgba, true);
  core::ByteVec stream;
  deflate_zlib(stream, filtered);
  // 8 bytes of signature, 25 for IHDR, 12 for IEND and 12 around each IDAT. A 1000-byte stream
  // needs 1057.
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
  // Stricter than filter_rows: surplus data is refused as well as missing data.
  if (data.size() != need) {
    return core::fail(core::Error::other(
        fmt::format("png encode: pixel data is {} bytes, {} x {} RGBA needs {}", data.size(), width, height, need)));
  }
  core::ByteVec out;
  if (level == PngCompression::Default) {
    encode::encode_rgba(out, width, height, data);
    return out;
  }
  // None stores the rows unfiltered at zlib level 0, Fast uses level 1, and the remaining levels
  // use 9.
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
