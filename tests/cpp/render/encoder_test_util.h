// Helpers for the encoder tests: zlib inflate, a PNG chunk reader, PNG
// unfiltering, and running outside decoders when they are installed.
#pragma once

#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "render/raster/pixmap.h"

namespace quorvel::render::test {

using Bytes = std::vector<std::uint8_t>;

// Succeeds only if the stream ends exactly where the input does: damaged data, a truncated stream
// and trailing bytes all give nullopt.
inline std::optional<Bytes> inflate_zlib(const Bytes& in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  Bytes out;
  std::uint8_t buf[1 << 16];
  // zlib declares next_in without const by default, though inflate only reads through it.
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  // Truncated input ends the loop as well: once inflate can make no progress it returns
  // Z_BUF_ERROR, and the check after the loop rejects the result.
  while (rc == Z_OK) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Runs before rc is examined, because the call that returns Z_STREAM_END may also deliver the
    // last bytes.
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  const bool ok = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

// Reads a big-endian value without a bounds check, so the caller must ensure that at + 4 does not
// pass the end. Widening before the shift keeps a high byte of 0x80 or more out of the sign bit of
// int.
inline std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

struct Chunk {
  std::string type;
  Bytes data;
  bool crc_ok;
};

// Walks the chunks in file order and stops at the first one that does not fit, returning those
// before it. A wrong CRC is recorded in crc_ok and does not stop the walk.
inline std::vector<Chunk> png_chunks(const Bytes& png) {
  std::vector<Chunk> out;
  // Skips the 8-byte PNG signature without checking it.
  std::size_t at = 8;
  // A chunk has 12 bytes besides its data: length, type and CRC, four each.
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(png, at);
    if (at + 12 + len > png.size()) break;
    Chunk c;
    c.type.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    c.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  png.begin() + static_cast<std::ptrdiff_t>(at + 8 + len));
    // The CRC covers the type and the data but not the length field, hence the start at + 4 and
    // the size 4 + len.
    const uLong crc = ::crc32(0, png.data() + at + 4, 4 + len);
    c.crc_ok = crc == be32(png, at + 8 + len);
    out.push_back(std::move(c));
    at += 12 + len;
  }
  return out;
}

// One zlib stream may be split over several IDAT chunks at arbitrary points, so they must be
// joined in order before inflating.
inline Bytes idat_stream(const std::vector<Chunk>& chunks) {
  Bytes s;
  for (const auto& c : chunks) {
    if (c.type == "IDAT") s.insert(s.end(), c.data.begin(), c.data.end());
  }
  return s;
}

// Undoes PNG filter method 0 for 4 bytes a pixel; nullopt on a bad type.
inline std::optional<Bytes> unfilter(const Bytes& f, std::uint32_t w, std::uint32_t h) {
  const std::size_t len = 4 * std::size_t{w};
  // Each row is a filter type byte followed by its pixels: a 2 x 3 image needs 3 * (8 + 1) = 27
  // bytes.
  if (f.size() != h * (len + 1)) return std::nullopt;
  Bytes out(len * h), zero(len, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t type = f[y * (len + 1)];
    const std::uint8_t* src = f.data() + y * (len + 1) + 1;
    std::uint8_t* cur = out.data() + y * len;
    // The first row has no row above it, and PNG treats the missing one as zeros.
    const std::uint8_t* prev = y ? cur - len : zero.data();
    for (std::size_t i = 0; i < len; ++i) {
      // The neighbours come from bytes already restored, not from the filtered input, so rows and
      // bytes must be handled in this order.
      const int a = i >= 4 ? cur[i - 4] : 0, b = prev[i], c = i >= 4 ? prev[i - 4] : 0;
      int pred = 0;
      switch (type) {
        case 0: break;
        case 1: pred = a; break;
        case 2: pred = b; break;
        // The sum is taken in int: 200 and 100 average to 150, where a sum cut to a byte would
        // give 22.
        case 3: pred = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // The Paeth choice, with ties going to a, then b. For a = 10, b = 20, c = 12, p is 18
          // and the distances are 8, 2 and 6, so b is used.
          pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
          break;
        }
        default: return std::nullopt;
      }
      // Filtering works modulo 256: 250 plus a prediction of 10 is stored as 4.
      cur[i] = static_cast<std::uint8_t>(src[i] + pred);
    }
  }
  return out;
}

inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  return b;
}

// Page-like test canvases: flat, gradient with noise, random, text-like.
inline Pixmap sample_pixmap(std::uint32_t w, std::uint32_t h, int kind, std::uint32_t seed = 1) {
  Pixmap p(w, h, 255);
  std::mt19937 rng(seed);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.pixel(x, y);
      switch (kind) {
        case 0: break;
        case 1:
          px[0] = static_cast<std::uint8_t>((x * 255) / (w ? w : 1));
          px[1] = static_cast<std::uint8_t>((y * 255) / (h ? h : 1));
          px[2] = static_cast<std::uint8_t>(((x + y) * 3 + rng() % 5) & 0xFF);
          break;
        case 2:
          for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>(rng());
          break;
        default:
          // Whole 3 x 5 cells are chosen, then about two thirds of their pixels are darkened to a
          // grey below 64. The && means that pixels outside those cells use no random draws.
          if ((x / 3 + y / 5) % 7 == 0 && rng() % 3) px[0] = px[1] = px[2] = static_cast<std::uint8_t>(rng() % 64);
          break;
      }
    }
  }
  return p;
}

inline bool have_tool(const std::string& probe) { return std::system((probe + " >/dev/null 2>&1").c_str()) == 0; }

// The process id keeps test processes that run side by side apart. Within one process the same
// name gives the same path, and no file is created here.
inline std::string temp_path(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/quorvel-enc-" + std::to_string(::getpid()) + "-" + name;
}

inline void write_file(const std::string& path, const Bytes& b) {
  // The temporary stream is closed at the end of this statement, so the bytes are written out
  // before the function returns. Errors are not reported.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes read_file(const std::string& path) {
  // A file that cannot be opened reads as empty, just like a file of no bytes.
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace quorvel::render::test
