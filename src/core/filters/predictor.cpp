#include "core/filters/predictor.h"

#include <algorithm>
#include <cstdlib>

#include "core/filters/params.h"
#include "core/numeric.h"

namespace quorvel::core::filters::predictor {

namespace {

bool valid_bpc(uint32_t b) { return b == 1 || b == 2 || b == 4 || b == 8 || b == 16; }

struct Geometry {
  size_t row_bytes;
  size_t pixel_bytes;  // PNG bytes per pixel
};

Geometry geometry(uint32_t colors, uint32_t bpc, uint32_t columns) {
  const uint64_t samples = saturating_mul<uint64_t>(colors, columns);
  const uint64_t bits = saturating_mul<uint64_t>(samples, bpc);
  const uint64_t row = bits / 8 + (bits % 8 != 0);
  return {saturating_cast<size_t>(row), std::max<size_t>(1, size_t{colors} * bpc / 8)};
}

// TIFF 6.0 section 14, 8 bits: each byte adds the byte one pixel to the left.
void tiff8_in_place(uint8_t* data, size_t len, size_t row_bytes, size_t colors) {
  for (size_t start = 0; start < len; start += row_bytes) {
    const size_t end = std::min(len, start + std::min(row_bytes, len));
    for (size_t i = start + colors; i < end; ++i) data[i] = static_cast<uint8_t>(data[i] + data[i - colors]);
    if (row_bytes >= len) break;
  }
}

void tiff16(ByteVec& out, size_t row_bytes, size_t colors) {
  const size_t len = out.size();
  const size_t step = 2 * colors;
  for (size_t start = 0; start < len; start += row_bytes) {
    const size_t end = std::min(len, start + std::min(row_bytes, len));
    for (size_t i = start + step; i + 1 < end; i += 2) {
      const unsigned left = out[i - step] << 8 | out[i - step + 1];
      const unsigned cur = out[i] << 8 | out[i + 1];
      const unsigned v = (cur + left) & 0xFFFF;
      out[i] = static_cast<uint8_t>(v >> 8);
      out[i + 1] = static_cast<uint8_t>(v);
    }
    if (row_bytes >= len) break;
  }
}

// 1, 2 and 4 bits: samples packed MSB first; only the row's own samples are
// touched, padding bits stay as stored.
void tiff_packed(ByteVec& out, size_t row_bytes, uint32_t colors, uint32_t bpc, uint32_t columns) {
  const size_t len = out.size();
  const uint64_t samples = uint64_t{colors} * columns;
  const unsigned mask = (1u << bpc) - 1;
  uint8_t prev[128];
  for (size_t start = 0; start < len; start += row_bytes) {
    const size_t end = std::min(len, start + std::min(row_bytes, len));
    const uint64_t avail = std::min<uint64_t>(samples, uint64_t{end - start} * 8 / bpc);
    for (uint64_t s = 0; s < avail; ++s) {
      const uint64_t bit = s * bpc;
      uint8_t& byte = out[start + bit / 8];
      const unsigned shift = 8 - bpc - bit % 8;
      unsigned v = (byte >> shift) & mask;
      const size_t c = s % colors;
      if (s >= colors) v = (v + prev[c]) & mask;
      prev[c] = static_cast<uint8_t>(v);
      byte = static_cast<uint8_t>((byte & ~(mask << shift)) | (v << shift));
    }
    if (row_bytes >= len) break;
  }
}

uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  if (pb <= pc) return static_cast<uint8_t>(b);
  return static_cast<uint8_t>(c);
}

ByteVec png(ByteSpan in, size_t row_bytes, size_t bpp) {
  if (in.size() < row_bytes + 1) row_bytes = in.size();
  ByteVec out;
  out.reserve(in.size() / (row_bytes + 1) * row_bytes + row_bytes);
  ByteVec prev(row_bytes, 0);
  size_t pos = 0;
  while (pos < in.size()) {
    const uint8_t type = in[pos++];
    const size_t n = std::min(row_bytes, in.size() - pos);
    const uint8_t* src = in.data() + pos;
    pos += n;
    const size_t base = out.size();
    out.insert(out.end(), src, src + n);
    uint8_t* cur = out.data() + base;
    const uint8_t* up = prev.data();
    switch (type) {
      case 1:
        for (size_t x = bpp; x < n; ++x) cur[x] = static_cast<uint8_t>(cur[x] + cur[x - bpp]);
        break;
      case 2:
        for (size_t x = 0; x < n; ++x) cur[x] = static_cast<uint8_t>(cur[x] + up[x]);
        break;
      case 3:
        for (size_t x = 0; x < n; ++x) {
          const unsigned a = x >= bpp ? cur[x - bpp] : 0;
          cur[x] = static_cast<uint8_t>(cur[x] + ((a + up[x]) >> 1));
        }
        break;
      case 4:
        for (size_t x = 0; x < n; ++x) {
          const int a = x >= bpp ? cur[x - bpp] : 0;
          const int c = x >= bpp ? up[x - bpp] : 0;
          cur[x] = static_cast<uint8_t>(cur[x] + paeth(a, up[x], c));
        }
        break;
      default:  // 0, and 5..255 which leave the row as stored
        break;
    }
    std::copy(cur, cur + n, prev.begin());
    std::fill(prev.begin() + static_cast<ptrdiff_t>(n), prev.end(), 0);
  }
  return out;
}

}  // namespace

ByteVec apply(ByteSpan data, int32_t predictor, uint32_t colors, uint32_t bpc, uint32_t columns) {
  if (!valid_bpc(bpc)) bpc = 8;
  colors = std::max(colors, 1u);
  columns = std::max(columns, 1u);
  const Geometry g = geometry(colors, bpc, columns);
  if (predictor >= 10) return png(data, g.row_bytes, g.pixel_bytes);
  ByteVec out(data.begin(), data.end());
  if (predictor != 2 || out.empty()) return out;
  if (bpc == 8) {
    tiff8_in_place(out.data(), out.size(), g.row_bytes, colors);
  } else if (bpc == 16) {
    tiff16(out, g.row_bytes, colors);
  } else {
    tiff_packed(out, g.row_bytes, colors, bpc, columns);
  }
  return out;
}

Result<ByteVec> post_pass(ByteVec data, const Dict* params) {
  const auto pred = param_number(params, "Predictor", BoolAs::Ignored);
  if (!pred || *pred < 2) return data;
  const int32_t predictor = saturating_cast<int32_t>(*pred);
  const uint32_t colors =
      static_cast<uint32_t>(std::clamp<int64_t>(param_number(params, "Colors", BoolAs::Number).value_or(1), 1, 128));
  int64_t bpc = param_number(params, "BitsPerComponent", BoolAs::Number).value_or(8);
  if (!valid_bpc(saturating_cast<uint32_t>(bpc))) bpc = 8;
  const uint32_t columns = static_cast<uint32_t>(
      std::clamp<int64_t>(param_number(params, "Columns", BoolAs::Number).value_or(1), 1, int64_t{1} << 24));
  if (predictor == 2 && bpc == 8) {
    tiff8_in_place(data.data(), data.size(), geometry(colors, 8, columns).row_bytes, colors);
    return data;
  }
  if (predictor > 2 && predictor < 10) return data;
  return apply(data, predictor, colors, static_cast<uint32_t>(bpc), columns);
}

}  // namespace quorvel::core::filters::predictor
