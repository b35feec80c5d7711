#include "jpx/t1.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace quorvel::jpx {

namespace {


constexpr size_t kContexts = 19;
constexpr uint8_t kRunContext = 17;
constexpr uint8_t kUniformContext = 18;

void reset_contexts(std::array<MqContext, kContexts>& cx) {
  cx.fill({});
  cx[0].state = 4;
  cx[kRunContext].state = 3;
  cx[kUniformContext].state = 46;
}

// Per-sample state flags. The eight neighbour-significance bits and the four
// neighbour signs are kept up to date as samples become significant, so each
// context is one table lookup.
enum : uint16_t {
  kSigNW = 1 << 0,
  kSigN = 1 << 1,
  kSigNE = 1 << 2,
  kSigW = 1 << 3,
  kSigE = 1 << 4,
  kSigSW = 1 << 5,
  kSigS = 1 << 6,
  kSigSE = 1 << 7,
  kNegN = 1 << 8,
  kNegW = 1 << 9,
  kNegE = 1 << 10,
  kNegS = 1 << 11,
  kSig = 1 << 12,
  kVisited = 1 << 13,
  kRefined = 1 << 14,
  kNeighbours = 0xFF,
  // What the vertically causal mode hides from a stripe's last row (T.800 D.7).
  kBelow = kSigSW | kSigS | kSigSE | kNegS,
};

// One flag value repeated over the four samples of a stripe column.
constexpr uint64_t kEach = 0x0001000100010001ull;

// T.800 Table D.1.
constexpr uint8_t zero_context(unsigned h, unsigned v, unsigned d, uint8_t orientation) {
  if (orientation == geometry::HH) {
    const unsigned hv = h + v;
    if (d >= 3) return 8;
    if (d == 2) return hv >= 1 ? 7 : 6;
    if (d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
    return hv >= 2 ? 2 : hv == 1 ? 1 : 0;
  }
  if (orientation == geometry::HL) std::swap(h, v);
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : d >= 1 ? 6 : 5;
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : d == 1 ? 1 : 0;
}

struct ZeroTables {
  std::array<std::array<uint8_t, 256>, 4> by_orientation{};
};
constexpr ZeroTables make_zero_tables() {
  ZeroTables t;
  for (uint8_t o = 0; o < 4; ++o)
    for (unsigned n = 0; n < 256; ++n) {
      const unsigned h = ((n & kSigW) != 0) + ((n & kSigE) != 0);
      const unsigned v = ((n & kSigN) != 0) + ((n & kSigS) != 0);
      const unsigned d = ((n & kSigNW) != 0) + ((n & kSigNE) != 0) + ((n & kSigSW) != 0) + ((n & kSigSE) != 0);
      t.by_orientation[o][n] = zero_context(h, v, d, o);
    }
  return t;
}
constexpr ZeroTables kZero = make_zero_tables();

// T.800 Table D.3, indexed by the four neighbour significance and sign bits:
// low nibble context 9..13, bit 4 the sign flip.
constexpr unsigned sign_index(uint16_t f) {
  return ((f & kSigN) ? 1u : 0u) | ((f & kSigW) ? 2u : 0u) | ((f & kSigE) ? 4u : 0u) | ((f & kSigS) ? 8u : 0u) |
         ((f & kNegN) ? 16u : 0u) | ((f & kNegW) ? 32u : 0u) | ((f & kNegE) ? 64u : 0u) | ((f & kNegS) ? 128u : 0u);
}
constexpr std::array<uint8_t, 256> make_sign_table() {
  std::array<uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    auto contrib = [&](unsigned sig_bit, unsigned neg_bit) { return (i & sig_bit) ? ((i & neg_bit) ? -1 : 1) : 0; };
    const int hs = contrib(2, 32) + contrib(4, 64), vs = contrib(1, 16) + contrib(8, 128);
    const int h = hs < -1 ? -1 : hs > 1 ? 1 : hs, v = vs < -1 ? -1 : vs > 1 ? 1 : vs;
    uint8_t context = 0, flip = 0;
    if (h == 0) {
      context = v == 0 ? 9 : 10;
      flip = v < 0;
    } else {
      context = static_cast<uint8_t>(v == 0 ? 12 : (v == h ? 13 : 11));
      flip = h < 0;
    }
    t[i] = static_cast<uint8_t>(context | flip << 4);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kSign = make_sign_table();

struct Segment {
  ByteSpan bytes;
  uint32_t passes;
};

// Marks flags[fi] significant and tells its eight neighbours. The flags are stored by stripe column
// (the four samples of a column in a stripe side by side, a one-sample border all round), so a
// sample's row in its stripe is fi & 3.
[[gnu::always_inline]] inline void become_significant(uint16_t* flags, size_t stride, size_t fi, bool negative) {
  const size_t r = fi & 3;
  const size_t n = r != 0 ? fi - 1 : fi - stride + 3;
  const size_t s = r != 3 ? fi + 1 : fi + stride - 3;
  flags[fi] |= kSig;
  flags[fi - 4] |= static_cast<uint16_t>(kSigE | (negative ? kNegE : 0));
  flags[fi + 4] |= static_cast<uint16_t>(kSigW | (negative ? kNegW : 0));
  flags[n] |= static_cast<uint16_t>(kSigS | (negative ? kNegS : 0));
  flags[n - 4] |= kSigSE;
  flags[n + 4] |= kSigSW;
  flags[s] |= static_cast<uint16_t>(kSigN | (negative ? kNegN : 0));
  flags[s - 4] |= kSigNE;
  flags[s + 4] |= kSigNW;
}

class BlockDecoder {
 public:
  BlockDecoder(uint32_t w, uint32_t h, uint8_t orientation, uint8_t style)
      : w_(w), h_(h), stride_(size_t{w + 2} * 4), flags_(stride_ * ((h + 3) / 4 + 2)), sign_(size_t{w} * h),
        magnitude_(size_t{w} * h), planes_(size_t{w} * h), zero_(kZero.by_orientation[orientation & 3].data()),
        style_(style), causal_((style & 0x08) != 0) {
    reset_contexts(cx_);
  }

  // Runs `count` passes over the segments; false when the block stops early.
  bool run(std::span<const Segment> segments, uint32_t p, uint8_t mb, uint32_t count);

  std::vector<uint8_t> take_sign() { return std::move(sign_); }
  std::vector<uint32_t> take_magnitude() { return std::move(magnitude_); }
  std::vector<uint8_t> take_planes() { return std::move(planes_); }

 private:
  // Everything a pass touches, in locals: byte stores may alias any member, locals they cannot.
  struct Pass {
    uint16_t* flags;
    uint32_t* magnitude;
    uint8_t* planes;
    uint8_t* sign;
    MqContext* cx;
    const uint8_t* zero;
    size_t stride;
    uint32_t w, h;
    uint32_t bit;  // this bit-plane's magnitude bit, 0 when below the 32 kept
    uint8_t planes_value;
    bool causal;

    uint16_t visible(uint16_t f, size_t fi) const { return causal && (fi & 3) == 3 ? f & ~kBelow : f; }
    void store(size_t i, uint32_t b) const {
      if (b) magnitude[i] |= bit;
      planes[i] = planes_value;
    }
    [[gnu::always_inline]] void mq_sign(MqDecoder& mq, size_t i, size_t fi) const {
      const uint8_t e = kSign[sign_index(visible(flags[fi], fi))];
      const bool negative = (mq.decode(cx[e & 0x0F]) ^ (e >> 4)) != 0;
      sign[i] = negative;
      become_significant(flags, stride, fi, negative);
    }
    [[gnu::always_inline]] void raw_sign(RawDecoder& raw, size_t i, size_t fi) const {
      const bool negative = raw.decode() != 0;
      sign[i] = negative;
      become_significant(flags, stride, fi, negative);
    }
  };
  Pass pass() {
    const uint32_t bit = bitpos_ >= 0 && bitpos_ < 32 ? uint32_t{1} << bitpos_ : 0;
    return {flags_.data(), magnitude_.data(), planes_.data(), sign_.data(), cx_.data(), zero_, stride_,
            w_, h_, bit, planes_value_, causal_};
  }
  template <bool Raw>
  void significance_pass();
  template <bool Raw>
  void refinement_pass();
  void cleanup_pass();

  uint32_t w_, h_;
  size_t stride_;  // flags per stripe
  std::vector<uint16_t> flags_;
  std::vector<uint8_t> sign_;
  std::vector<uint32_t> magnitude_;
  std::vector<uint8_t> planes_;
  const uint8_t* zero_;
  uint8_t style_;
  bool causal_;
  std::array<MqContext, kContexts> cx_{};
  std::optional<MqDecoder> mq_;
  std::optional<RawDecoder> raw_;
  int32_t bitpos_ = 0;
  uint8_t planes_value_ = 0;
};

// Calls f(x, y0, rows, fi0) for every stripe column, in stripe order, whose flags meet `wanted`;
// fi0 is the flag index of the column's first sample.
template <class F>
[[gnu::always_inline]] inline void for_each_column(const uint16_t* flags, size_t stride, uint32_t w, uint32_t h,
                                                   uint64_t wanted, F&& f) {
  for (uint32_t y0 = 0; y0 < h; y0 += 4) {
    const uint32_t rows = std::min(h - y0, 4u);
    size_t fi0 = size_t{y0 / 4 + 1} * stride + 4;
    for (uint32_t x = 0; x < w; ++x, fi0 += 4) {
      uint64_t column;
      std::memcpy(&column, &flags[fi0], sizeof column);
      if ((column & wanted) != 0) f(x, y0, rows, fi0);
    }
  }
}

template <bool Raw>
void BlockDecoder::significance_pass() {
  const Pass ps = pass();
  // The coders' registers live in locals for the pass.
  MqDecoder mq = Raw ? MqDecoder(ByteSpan{}) : *mq_;
  RawDecoder raw = Raw ? *raw_ : RawDecoder(ByteSpan{});
  for_each_column(ps.flags, ps.stride, ps.w, ps.h, kEach * kNeighbours,
                  [&](uint32_t x, uint32_t y0, uint32_t rows, size_t fi0) {
                    for (uint32_t k = 0; k < rows; ++k) {
                      const size_t fi = fi0 + k;
                      const uint16_t f = ps.flags[fi];
                      if (f & kSig) continue;
                      const uint16_t n = ps.visible(f, fi) & kNeighbours;
                      if (n == 0) continue;
                      const size_t i = x + size_t{ps.w} * (y0 + k);
                      const uint32_t b = Raw ? raw.decode() : mq.decode(ps.cx[ps.zero[n]]);
                      ps.flags[fi] = f | kVisited;
                      ps.store(i, b);
                      if (b) {
                        if constexpr (Raw) ps.raw_sign(raw, i, fi);
                        else ps.mq_sign(mq, i, fi);
                      }
                    }
                  });
  if (Raw) *raw_ = raw;
  else *mq_ = mq;
}

template <bool Raw>
void BlockDecoder::refinement_pass() {
  const Pass ps = pass();
  MqDecoder mq = Raw ? MqDecoder(ByteSpan{}) : *mq_;
  RawDecoder raw = Raw ? *raw_ : RawDecoder(ByteSpan{});
  for_each_column(ps.flags, ps.stride, ps.w, ps.h, kEach * kSig,
                  [&](uint32_t x, uint32_t y0, uint32_t rows, size_t fi0) {
                    for (uint32_t k = 0; k < rows; ++k) {
                      const size_t fi = fi0 + k;
                      const uint16_t f = ps.flags[fi];
                      if ((f & (kSig | kVisited)) != kSig) continue;
                      uint32_t b;
                      if constexpr (Raw) {
                        b = raw.decode();
                      } else {
                        const uint8_t context = (f & kRefined) ? 16 : (ps.visible(f, fi) & kNeighbours) ? 15 : 14;
                        b = mq.decode(ps.cx[context]);
                      }
                      ps.flags[fi] = f | kRefined;
                      ps.store(x + size_t{ps.w} * (y0 + k), b);
                    }
                  });
  if (Raw) *raw_ = raw;
  else *mq_ = mq;
}

void BlockDecoder::cleanup_pass() {
  const Pass ps = pass();
  MqDecoder mq = *mq_;
  const uint64_t run_mask = kEach * (kNeighbours | kSig | kVisited) & ~(ps.causal ? uint64_t{kBelow} << 48 : 0);
  for (uint32_t y0 = 0; y0 < ps.h; y0 += 4) {
    const uint32_t rows = std::min(ps.h - y0, 4u);
    size_t fi0 = size_t{y0 / 4 + 1} * ps.stride + 4;
    for (uint32_t x = 0; x < ps.w; ++x, fi0 += 4) {
      const size_t i0 = x + size_t{ps.w} * y0;
      uint32_t first = 0;
      uint64_t column;
      std::memcpy(&column, &ps.flags[fi0], sizeof column);
      // Run mode: four samples, none significant, none coded this bit-plane, all neighbours insignificant.
      if (rows == 4 && (column & run_mask) == 0) {
        if (mq.decode(ps.cx[kRunContext]) == 0) {
          for (uint32_t k = 0; k < 4; ++k) ps.planes[i0 + k * ps.w] = ps.planes_value;
          continue;
        }
        uint32_t r = mq.decode(ps.cx[kUniformContext]) << 1;
        r |= mq.decode(ps.cx[kUniformContext]);
        for (uint32_t k = 0; k < r; ++k) ps.planes[i0 + k * ps.w] = ps.planes_value;
        const size_t i = i0 + r * ps.w;
        ps.store(i, 1);
        ps.mq_sign(mq, i, fi0 + r);
        first = r + 1;
      }
      for (uint32_t k = first; k < rows; ++k) {
        const size_t fi = fi0 + k;
        const uint16_t f = ps.flags[fi];
        if (f & (kSig | kVisited)) continue;
        const size_t i = i0 + k * ps.w;
        const uint32_t b = mq.decode(ps.cx[ps.zero[ps.visible(f, fi) & kNeighbours]]);
        ps.store(i, b);
        if (b) ps.mq_sign(mq, i, fi);
      }
      for (size_t k = 0; k < 4; ++k) ps.flags[fi0 + k] &= static_cast<uint16_t>(~kVisited);
    }
  }
  *mq_ = mq;
}

bool BlockDecoder::run(std::span<const Segment> segments, uint32_t p, uint8_t mb, uint32_t count) {
  size_t next_segment = 0;
  uint32_t left_in_segment = 0;
  bool segment_raw = false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t type = k == 0 ? 2 : (k - 1) % 3;
    const uint32_t j = k == 0 ? 0 : (k - 1) / 3 + 1;
    const bool raw = (style_ & 0x01) != 0 && k >= 10 && type != 2;
    if (left_in_segment == 0) {
      while (next_segment < segments.size() && segments[next_segment].passes == 0) ++next_segment;
      if (next_segment == segments.size()) return false;
      const Segment& seg = segments[next_segment++];
      left_in_segment = seg.passes;
      segment_raw = raw;
      if (raw) raw_.emplace(seg.bytes);
      else mq_.emplace(seg.bytes);
    } else if (segment_raw != raw) {
      return false;
    }
    if ((style_ & 0x02) != 0) reset_contexts(cx_);
    bitpos_ = static_cast<int32_t>(mb) - 1 - static_cast<int32_t>(p + j);
    planes_value_ = static_cast<uint8_t>(std::min<uint32_t>(p + j + 1, 255));
    if (type == 0) {
      if (raw) significance_pass<true>();
      else significance_pass<false>();
    } else if (type == 1) {
      if (raw) refinement_pass<true>();
      else refinement_pass<false>();
    } else {
      cleanup_pass();
      if ((style_ & 0x20) != 0) {
        uint32_t symbol = 0;
        for (int i = 0; i < 4; ++i) symbol = symbol << 1 | mq_->decode(cx_[kUniformContext]);
        if (symbol != 0b1010) return false;
      }
    }
    --left_in_segment;
  }
  return true;
}

}  // namespace

MqDecoder::MqDecoder(ByteSpan data) : data_(data) {
  c_ = uint32_t{data_.empty() ? uint8_t{0xFF} : data_[0]} << 16;
  byte_in();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x8000;
}

JpxResult<CodeBlockCoefficients> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile,
                                                   uint16_t component, Warnings& warnings) {
  CodeBlockCoefficients out;
  out.x0 = in.x0;
  out.y0 = in.y0;
  out.x1 = in.x1;
  out.y1 = in.y1;
  const uint32_t w = out.width(), h = out.height();
  if (uint64_t{w} * h > 4096)
    return malformed(cat("code-block ", w, "x", h, " exceeds the ", 4096, "-sample bound of Table A.18"));

  // Codeword segments: one contribution is a view, several are joined in `joined`.
  struct Range {
    size_t first, count;
    uint64_t bytes;
    uint32_t passes;
  };
  std::vector<Range> ranges;
  bool partial = false;
  Range open{0, 0, 0, 0};
  size_t i = 0;
  for (; i < in.segments.size(); ++i) {
    const CodeBlockSegment& s = in.segments[i];
    if (s.offset > body.size() || s.length > body.size() - s.offset) {
      partial = true;
      break;
    }
    if (open.count == 0) open.first = i;
    ++open.count;
    open.bytes += s.length;
    open.passes += s.passes;
    if (s.terminated) {
      ranges.push_back(open);
      open = {0, 0, 0, 0};
    }
  }
  if (!partial && open.count > 0 && open.passes > 0) ranges.push_back(open);
  std::vector<uint8_t> joined;
  uint64_t joined_size = 0;
  for (const Range& r : ranges)
    if (r.count > 1) joined_size += r.bytes;
  joined.reserve(joined_size);
  std::vector<Segment> segments;
  segments.reserve(ranges.size());
  uint64_t total_passes = 0;
  for (const Range& r : ranges) {
    const CodeBlockSegment& first = in.segments[r.first];
    if (r.count == 1) {
      segments.push_back({body.subspan(first.offset, first.length), r.passes});
    } else {
      const size_t start = joined.size();
      for (size_t k = r.first; k < r.first + r.count; ++k) {
        const CodeBlockSegment& s = in.segments[k];
        joined.insert(joined.end(), body.begin() + static_cast<ptrdiff_t>(s.offset),
                      body.begin() + static_cast<ptrdiff_t>(s.offset + s.length));
      }
      segments.push_back({ByteSpan(joined).subspan(start, r.bytes), r.passes});
    }
    total_passes += r.passes;
  }
  const uint32_t budget = in.p < in.mb ? 3 * (uint32_t{in.mb} - in.p) - 2 : 0;
  if (total_passes > budget) partial = true;
  const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(total_passes, budget));

  BlockDecoder decoder(w, h, in.orientation, in.style);
  if (count > 0 && !decoder.run(segments, in.p, in.mb, count)) partial = true;
  out.sign = decoder.take_sign();
  out.magnitude = decoder.take_magnitude();
  out.planes = decoder.take_planes();
  out.partial = partial;
  if (partial)
    warnings.push_back(JpxWarning::loss(cat("tile ", tile, " component ", component, ": corrupt code-block [", in.x0,
                                            ", ", in.x1, ") x [", in.y0, ", ", in.y1, ") kept partially decoded")));
  return out;
}

}  // namespace quorvel::jpx
