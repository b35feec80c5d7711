#include "core/filters/jbig2/generic.h"

#include <algorithm>
#include <cstring>
#include <variant>

#include "core/filters/ccitt/decoder.h"

namespace quorvel::core::filters::jbig2 {

std::array<AtPixel, 4> nominal_at(uint8_t gb_template) {
  if (gb_template == 0) return {AtPixel{3, -1}, AtPixel{-3, -1}, AtPixel{2, -2}, AtPixel{-2, -2}};
  if (gb_template == 1) return {AtPixel{3, -1}, AtPixel{}, AtPixel{}, AtPixel{}};
  return {AtPixel{2, -1}, AtPixel{}, AtPixel{}, AtPixel{}};
}

namespace {

// Contexts have at most 16 bits.
constexpr size_t kGenericContexts = 65536;
constexpr uint16_t kSltpContext[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};

// The fixed pixels of each template form one run per row: row −2 from
// x + a2 to x + b2, row −1 from x + a1 to x + b1, the current row from
// x − n0 to x − 1. They are kept as shifting windows; AT pixels are read
// with bounds checks and or-ed in at their bit positions.
struct Shape {
  int a2, b2, a1, b1, n0;
  int shift2, shift1;  // where each window sits in the context
  int at_bits[4];      // bit positions of A1..A4 (−1 unused)
};

constexpr Shape kShapes[4] = {
    {-1, 1, -2, 2, 4, 12, 5, {4, 10, 11, 15}},
    {-1, 2, -2, 2, 3, 9, 4, {3, -1, -1, -1}},
    {-1, 1, -2, 1, 2, 7, 3, {2, -1, -1, -1}},
    {0, -1, -3, 1, 4, 0, 5, {4, -1, -1, -1}},
};

inline uint32_t px(const uint8_t* row, int64_t x, uint32_t width) {
  return (row != nullptr && x >= 0 && x < width) ? row[x] : 0;
}

template <int T>
void decode_rows(MqDecoder& shared_mq, MqContexts& cx, Bitmap& out, const GenericParams& p, const Bitmap* skip) {
  // The decoder's state in locals: pixel stores may alias any object they
  // can reach, which would force it through memory at every pixel.
  MqDecoder mq = shared_mq;
  CtxState* const contexts = cx.data();  // 2^16 of them, checked by the caller
  constexpr Shape s = kShapes[T];
  constexpr int n_at = T == 0 ? 4 : 1;
  const uint32_t width = out.width();
  const uint32_t height = out.height();
  constexpr uint32_t mask2 = (1u << (s.b2 - s.a2 + 1)) - 1;
  constexpr uint32_t mask1 = (1u << (s.b1 - s.a1 + 1)) - 1;
  constexpr uint32_t mask0 = (1u << s.n0) - 1;
  int ltp = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* cur = out.row(y);
    if (p.tpgdon) {
      ltp ^= mq.decode(cx[kSltpContext[T]]);
      if (ltp) {
        if (y > 0) std::copy_n(out.row(y - 1), width, cur);
        continue;
      }
    }
    const uint8_t* r1 = y >= 1 ? out.row(y - 1) : nullptr;
    const uint8_t* r2 = y >= 2 ? out.row(y - 2) : nullptr;
    const uint8_t* sk = skip != nullptr ? skip->row(y) : nullptr;
    const uint8_t* at_rows[4];
    for (int k = 0; k < n_at; ++k) {
      const int64_t ay = static_cast<int64_t>(y) + p.at[k].y;
      at_rows[k] = (ay >= 0 && ay < height) ? out.row(static_cast<uint32_t>(ay)) : nullptr;
    }
    // Windows primed for x = 0: they hold the pixels left of the first one.
    uint32_t w2 = 0, w1 = 0, w0 = 0;
    if constexpr (s.b2 >= s.a2) {
      for (int dx = s.a2; dx < s.b2; ++dx) w2 = (w2 << 1) | px(r2, dx, width);
    }
    for (int dx = s.a1; dx < s.b1; ++dx) w1 = (w1 << 1) | px(r1, dx, width);
    for (uint32_t x = 0; x < width; ++x) {
      if constexpr (s.b2 >= s.a2) w2 = ((w2 << 1) | px(r2, static_cast<int64_t>(x) + s.b2, width)) & mask2;
      w1 = ((w1 << 1) | px(r1, static_cast<int64_t>(x) + s.b1, width)) & mask1;
      if (sk != nullptr && sk[x]) {
        w0 = (w0 << 1) & mask0;
        continue;
      }
      uint32_t ctx = (w2 << s.shift2) | (w1 << s.shift1) | w0;
      for (int k = 0; k < n_at; ++k)
        ctx |= px(at_rows[k], static_cast<int64_t>(x) + p.at[k].x, width) << s.at_bits[k];
      const int d = mq.decode(contexts[ctx]);
      cur[x] = static_cast<uint8_t>(d);
      w0 = ((w0 << 1) | static_cast<uint32_t>(d)) & mask0;
    }
  }
  shared_mq = mq;
}

// The same contexts when every AT pixel sits at its nominal place: the
// windows are widened to take the AT pixels in as well, so no pixel needs a
// bounds check of its own. With the AT pixels at their nominal places, the
// widened windows land in the context in order: each window is one shift.
struct Wide {
  int a2, b2, a1, b1, n0;
  int shift2, shift1;
};
constexpr Wide kWide[4] = {
    {-2, 2, -3, 3, 4, 11, 4}, {-1, 2, -2, 3, 3, 9, 3}, {-1, 1, -2, 2, 2, 7, 2}, {0, -1, -3, 2, 4, 0, 4}};

template <int T, bool kSkip>
void decode_rows_nominal(MqDecoder& shared_mq, MqContexts& cx, Bitmap& out, bool tpgdon, const Bitmap* skip) {
  MqDecoder mq = shared_mq;  // in locals, as in decode_rows
  CtxState* const ctx = cx.data();
  constexpr Wide s = kWide[T];
  constexpr bool kRow2 = s.b2 >= s.a2;
  const uint32_t width = out.width();
  const uint32_t height = out.height();
  constexpr uint32_t mask2 = (1u << (s.b2 - s.a2 + 1)) - 1;
  constexpr uint32_t mask1 = (1u << (s.b1 - s.a1 + 1)) - 1;
  constexpr uint32_t mask0 = (1u << s.n0) - 1;
  // Up to safe_end the rows above are read without checks, once there are
  // two of them; the first rows take the checked path, which reads the
  // missing rows as zeros.
  const uint32_t safe_end = width > static_cast<uint32_t>(std::max(s.b1, s.b2))
                                ? width - static_cast<uint32_t>(std::max(s.b1, s.b2))
                                : 0;
  int ltp = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* cur = out.row(y);
    if (tpgdon) {
      ltp ^= mq.decode(cx[kSltpContext[T]]);
      if (ltp) {
        if (y > 0) std::copy_n(out.row(y - 1), width, cur);
        continue;
      }
    }
    const uint8_t* r1 = y >= 1 ? out.row(y - 1) : nullptr;
    const uint8_t* r2 = y >= 2 ? out.row(y - 2) : nullptr;
    const uint32_t fast_end = r1 == nullptr || (kRow2 && r2 == nullptr) ? 0 : safe_end;
    const uint8_t* sk = kSkip ? skip->row(y) : nullptr;
    uint32_t w2 = 0, w1 = 0, w0 = 0;
    if constexpr (kRow2) {
      for (int dx = s.a2; dx < s.b2; ++dx) w2 = (w2 << 1) | px(r2, dx, width);
    }
    for (int dx = s.a1; dx < s.b1; ++dx) w1 = (w1 << 1) | px(r1, dx, width);
    auto pixel = [&](uint32_t x) __attribute__((always_inline)) {
      if constexpr (kSkip) {
        if (sk[x]) {
          w0 = (w0 << 1) & mask0;
          return;
        }
      }
      const int d = mq.decode(ctx[(w2 << s.shift2) | (w1 << s.shift1) | w0]);
      cur[x] = static_cast<uint8_t>(d);
      w0 = ((w0 << 1) | static_cast<uint32_t>(d)) & mask0;
    };
    uint32_t x = 0;
    for (; x < fast_end; ++x) {
      if constexpr (kRow2) w2 = ((w2 << 1) | r2[x + s.b2]) & mask2;
      w1 = ((w1 << 1) | r1[x + s.b1]) & mask1;
      pixel(x);
    }
    for (; x < width; ++x) {
      if constexpr (kRow2) w2 = ((w2 << 1) | px(r2, static_cast<int64_t>(x) + s.b2, width)) & mask2;
      w1 = ((w1 << 1) | px(r1, static_cast<int64_t>(x) + s.b1, width)) & mask1;
      pixel(x);
    }
  }
  shared_mq = mq;
}

// The nominal templates over packed rows (ceil(width / 8) bytes, MSB
// first, padding 0): each row above is read a byte at a time into a 24-bit
// window of the bytes before, at and after the current one, so no pixel
// needs a bounds check, and eight decoded pixels are stored as one byte.
// The contexts are those of decode_rows_nominal, bit for bit.
template <int T>
void decode_packed_nominal(MqDecoder& shared_mq, MqContexts& cx, uint8_t* rows, size_t stride, uint32_t width,
                           uint32_t height, bool tpgdon) {
  MqDecoder mq = shared_mq;  // in locals, as in decode_rows
  CtxState* const ctx = cx.data();
  constexpr Wide s = kWide[T];
  constexpr bool kRow2 = s.b2 >= s.a2;
  static_assert(s.a1 >= -8 && s.b1 <= 8 && s.a2 >= -8 && s.b2 <= 8);
  constexpr uint32_t mask2 = (1u << (s.b2 - s.a2 + 1)) - 1;
  constexpr uint32_t mask1 = (1u << (s.b1 - s.a1 + 1)) - 1;
  constexpr uint32_t mask0 = (1u << s.n0) - 1;
  int ltp = 0;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* cur = rows + stride * y;
    if (tpgdon) {
      ltp ^= mq.decode(cx[kSltpContext[T]]);
      if (ltp) {
        if (y > 0 && stride > 0) std::memcpy(cur, cur - stride, stride);
        continue;
      }
    }
    const uint8_t* r1 = y >= 1 ? cur - stride : nullptr;
    const uint8_t* r2 = y >= 2 ? cur - 2 * stride : nullptr;
    auto byte = [stride](const uint8_t* r, size_t i) -> uint32_t { return r != nullptr && i < stride ? r[i] : 0; };
    // Bits 23..16: byte i − 1, 15..8: byte i, 7..0: byte i + 1.
    uint32_t b1 = byte(r1, 0) << 8 | byte(r1, 1);
    uint32_t b2 = kRow2 ? (byte(r2, 0) << 8 | byte(r2, 1)) : 0;
    uint32_t w0 = 0;
    for (size_t i = 0; i < stride; ++i) {
      const uint32_t n = std::min<uint32_t>(8, width - static_cast<uint32_t>(i * 8));
      uint32_t got = 0;
      for (uint32_t k = 0; k < n; ++k) {
        // Pixel x + d sits at bit 15 − k − d.
        const uint32_t c1 = (b1 >> (15 - k - s.b1)) & mask1;
        uint32_t context = (c1 << s.shift1) | w0;
        if constexpr (kRow2) context |= ((b2 >> (15 - k - s.b2)) & mask2) << s.shift2;
        const uint32_t d = static_cast<uint32_t>(mq.decode(ctx[context]));
        got = (got << 1) | d;
        w0 = ((w0 << 1) | d) & mask0;
      }
      cur[i] = static_cast<uint8_t>(got << (8 - n));
      b1 = ((b1 << 8) | byte(r1, i + 2)) & 0xFFFFFF;
      if constexpr (kRow2) b2 = ((b2 << 8) | byte(r2, i + 2)) & 0xFFFFFF;
    }
  }
  shared_mq = mq;
}

void decode_packed(MqDecoder& mq, MqContexts& cx, uint8_t* rows, size_t stride, uint32_t width, uint32_t height,
                   uint8_t gb_template, bool tpgdon) {
  switch (gb_template & 3) {
    case 0: decode_packed_nominal<0>(mq, cx, rows, stride, width, height, tpgdon); break;
    case 1: decode_packed_nominal<1>(mq, cx, rows, stride, width, height, tpgdon); break;
    case 2: decode_packed_nominal<2>(mq, cx, rows, stride, width, height, tpgdon); break;
    default: decode_packed_nominal<3>(mq, cx, rows, stride, width, height, tpgdon); break;
  }
}

bool at_nominal(const GenericParams& p) {
  const auto nom = nominal_at(p.gb_template);
  const int n = p.gb_template == 0 ? 4 : 1;
  for (int k = 0; k < n; ++k)
    if (p.at[k].x != nom[k].x || p.at[k].y != nom[k].y) return false;
  return true;
}

}  // namespace

namespace {

// Packed rows to a byte a pixel.
void unpack_into(Bitmap& out, const ByteVec& rows, size_t stride) {
  for (uint32_t y = 0; y < out.height(); ++y) {
    const uint8_t* s = rows.data() + stride * y;
    uint8_t* d = out.row(y);
    for (uint32_t x = 0; x < out.width(); ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
  }
}

}  // namespace

Jbig2Result<Bitmap> decode_generic_region(MqDecoder& mq, MqContexts& cx, uint64_t& work, uint32_t width,
                                          uint32_t height, const GenericParams& params, const Bitmap* skip) {
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  if (cx.size() < kGenericContexts) return jbig2_fail(Jbig2Error::malformed("too few generic region contexts"));
  auto out = Bitmap::filled(width, height, 0);
  if (!out) return out;
  if (skip != nullptr && (skip->width() != width || skip->height() != height)) skip = nullptr;
  if (at_nominal(params)) {
    if (skip == nullptr) {
      const size_t stride = (size_t{width} + 7) / 8;
      ByteVec rows(stride * height);
      decode_packed(mq, cx, rows.data(), stride, width, height, params.gb_template, params.tpgdon);
      unpack_into(*out, rows, stride);
      return out;
    }
    switch (params.gb_template & 3) {
      case 0: decode_rows_nominal<0, true>(mq, cx, *out, params.tpgdon, skip); break;
      case 1: decode_rows_nominal<1, true>(mq, cx, *out, params.tpgdon, skip); break;
      case 2: decode_rows_nominal<2, true>(mq, cx, *out, params.tpgdon, skip); break;
      default: decode_rows_nominal<3, true>(mq, cx, *out, params.tpgdon, skip); break;
    }
    return out;
  }
  switch (params.gb_template & 3) {
    case 0: decode_rows<0>(mq, cx, *out, params, skip); break;
    case 1: decode_rows<1>(mq, cx, *out, params, skip); break;
    case 2: decode_rows<2>(mq, cx, *out, params, skip); break;
    default: decode_rows<3>(mq, cx, *out, params, skip); break;
  }
  return out;
}

Jbig2Result<ByteVec> decode_generic_region_packed(MqDecoder& mq, MqContexts& cx, uint64_t& work, uint32_t width,
                                                  uint32_t height, const GenericParams& params) {
  if (!at_nominal(params)) {
    auto b = decode_generic_region(mq, cx, work, width, height, params, nullptr);
    if (!b) return jbig2_fail(b.error());
    return Bitmap::pack_rows(*b);
  }
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  if (cx.size() < kGenericContexts) return jbig2_fail(Jbig2Error::malformed("too few generic region contexts"));
  if (uint64_t{width} * height > Bitmap::kMaxPixels) return jbig2_fail(jerr::TooLarge{width, height});
  const size_t stride = (size_t{width} + 7) / 8;
  ByteVec rows(stride * height);
  decode_packed(mq, cx, rows.data(), stride, width, height, params.gb_template, params.tpgdon);
  return rows;
}

namespace {

Jbig2Error from_ccitt(const ccitt::CcittError& e) {
  struct Visitor {
    Jbig2Error operator()(const ccitt::cerr::NoSuchCode&) const { return Jbig2Error::malformed("no such MMR code"); }
    Jbig2Error operator()(const ccitt::cerr::RunPastEnd&) const {
      return Jbig2Error::malformed("MMR run past the end of the row");
    }
    Jbig2Error operator()(const ccitt::cerr::Malformed& m) const { return Jbig2Error::malformed(m.what); }
    Jbig2Error operator()(const ccitt::cerr::UnusableParameter& m) const { return Jbig2Error::malformed(m.what); }
    Jbig2Error operator()(const ccitt::cerr::Unsupported& m) const { return Jbig2Error::unsupported(m.what); }
    Jbig2Error operator()(const ccitt::cerr::TooLarge& t) const { return jerr::TooLarge{t.columns, t.rows}; }
  };
  return std::visit(Visitor{}, e.variant());
}

// T.88 6.2.6: MMR is T.6 coding, without end-of-line codes or byte alignment.
ccitt::FaxParams mmr_params(uint32_t width, uint32_t height) {
  ccitt::FaxParams p;
  p.columns = width;
  p.rows = height;
  p.k = -1;
  p.end_of_line = false;
  p.encoded_byte_align = false;
  return p;
}

}  // namespace

Jbig2Result<Bitmap> decode_mmr_region(std::span<const uint8_t> data, uint64_t& work, uint32_t width, uint32_t height) {
  if (width > 65536) return jbig2_fail(jerr::TooLarge{width, height});
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  auto b = ccitt::decode(data, mmr_params(width, height));
  if (!b) return jbig2_fail(from_ccitt(b.error()));
  return std::move(*b);
}

Jbig2Result<ByteVec> decode_mmr_region_packed(std::span<const uint8_t> data, uint64_t& work, uint32_t width,
                                              uint32_t height) {
  if (width > 65536) return jbig2_fail(jerr::TooLarge{width, height});
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  auto b = ccitt::decode_packed(data, mmr_params(width, height), true);
  if (!b) return jbig2_fail(from_ccitt(b.error()));
  return std::move(*b);
}

Jbig2Result<Bitmap> decode_mmr_plane(std::span<const uint8_t> data, uint64_t& work, uint32_t width, uint32_t height,
                                     size_t& used) {
  used = 0;
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  if (height == 0) return jbig2_fail(Jbig2Error::malformed("MMR region of no rows"));
  ccitt::Rows rows(data, mmr_params(width, height));
  auto b = rows.paint(height);
  if (!b) return jbig2_fail(from_ccitt(b.error()));
  rows.consume_eols();
  used = static_cast<size_t>((rows.reader().position() + 7) / 8);
  return std::move(*b);
}

}  // namespace quorvel::core::filters::jbig2
