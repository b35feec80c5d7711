#include "jpx/t1.h"

#include <algorithm>
#include <array>
#include <optional>

namespace quorvel::jpx {

namespace {

struct QeRow {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
};

// T.800 Table C.2; the MPS switches on an LPS in states 0, 6 and 14.
constexpr QeRow kQe[47] = {
    {0x5601, 1, 1},   {0x3401, 2, 6},   {0x1801, 3, 9},   {0x0AC1, 4, 12},  {0x0521, 5, 29},  {0x0221, 38, 33},
    {0x5601, 7, 6},   {0x5401, 8, 14},  {0x4801, 9, 14},  {0x3801, 10, 14}, {0x3001, 11, 17}, {0x2401, 12, 18},
    {0x1C01, 13, 20}, {0x1601, 29, 21}, {0x5601, 15, 14}, {0x5401, 16, 14}, {0x5101, 17, 15}, {0x4801, 18, 16},
    {0x3801, 19, 17}, {0x3401, 20, 18}, {0x3001, 21, 19}, {0x2801, 22, 19}, {0x2401, 23, 20}, {0x2201, 24, 21},
    {0x1C01, 25, 22}, {0x1801, 26, 23}, {0x1601, 27, 24}, {0x1401, 28, 25}, {0x1201, 29, 26}, {0x1101, 30, 27},
    {0x0AC1, 31, 28}, {0x09C1, 32, 29}, {0x08A1, 33, 30}, {0x0521, 34, 31}, {0x0441, 35, 32}, {0x02A1, 36, 33},
    {0x0221, 37, 34}, {0x0141, 38, 35}, {0x0111, 39, 36}, {0x0085, 40, 37}, {0x0049, 41, 38}, {0x0025, 42, 39},
    {0x0015, 43, 40}, {0x0009, 44, 41}, {0x0005, 45, 42}, {0x0001, 45, 43}, {0x5601, 46, 46},
};

bool switches(uint8_t state) { return state == 0 || state == 6 || state == 14; }

constexpr size_t kContexts = 19;
constexpr uint8_t kRunContext = 17;
constexpr uint8_t kUniformContext = 18;

void reset_contexts(std::array<MqContext, kContexts>& cx) {
  cx.fill({});
  cx[0].state = 4;
  cx[kRunContext].state = 3;
  cx[kUniformContext].state = 46;
}

struct Sums {
  unsigned h, v, d;
};

// T.800 Table D.1.
uint8_t zero_context(Sums s, uint8_t orientation) {
  unsigned h = s.h, v = s.v;
  if (orientation == geometry::HH) {
    const unsigned hv = h + v;
    if (s.d >= 3) return 8;
    if (s.d == 2) return hv >= 1 ? 7 : 6;
    if (s.d == 1) return hv >= 2 ? 5 : hv == 1 ? 4 : 3;
    return hv >= 2 ? 2 : hv == 1 ? 1 : 0;
  }
  if (orientation == geometry::HL) std::swap(h, v);
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : s.d >= 1 ? 6 : 5;
  if (v == 2) return 4;
  if (v == 1) return 3;
  return s.d >= 2 ? 2 : s.d == 1 ? 1 : 0;
}

class BlockState {
 public:
  BlockState(uint32_t w, uint32_t h, bool causal)
      : w_(w), h_(h), causal_(causal), stride_(w + 2), sigp_(size_t{w + 2} * (h + 2)), visited_(size_t{w} * h),
        refined_(size_t{w} * h), sign_(size_t{w} * h), magnitude_(size_t{w} * h), planes_(size_t{w} * h) {}

  uint32_t width() const { return w_; }
  uint32_t height() const { return h_; }

  // The significance flags carry a zero border of one sample, so neighbours need no bounds checks.
  uint8_t& sig(uint32_t x, uint32_t y) { return sigp_[(x + 1) + size_t{y + 1} * stride_]; }
  uint8_t sig(uint32_t x, uint32_t y) const { return sigp_[(x + 1) + size_t{y + 1} * stride_]; }
  // In vertically causal mode the row below a stripe's last row counts as insignificant.
  bool below_visible(uint32_t y) const { return !causal_ || (y & 3u) != 3u; }
  Sums neighbor_sums(uint32_t x, uint32_t y) const {
    const uint8_t* p = &sigp_[(x + 1) + size_t{y + 1} * stride_];
    Sums s{};
    s.h = p[-1] + p[1];
    s.v = p[-static_cast<ptrdiff_t>(stride_)];
    s.d = p[-static_cast<ptrdiff_t>(stride_) - 1] + p[-static_cast<ptrdiff_t>(stride_) + 1];
    if (below_visible(y)) {
      s.v += p[stride_];
      s.d += p[stride_ - 1] + p[stride_ + 1];
    }
    return s;
  }
  // Left, right, upper and lower contributions of T.800 Table D.3 for sample (x, y).
  int sign_of(int64_t x, int64_t y) const {
    if (sigp_[static_cast<size_t>((x + 1) + (y + 1) * int64_t{stride_})] == 0) return 0;
    return sign_[static_cast<size_t>(x + int64_t{w_} * y)] ? -1 : 1;
  }

  uint32_t w_, h_;
  bool causal_;
  uint32_t stride_;
  std::vector<uint8_t> sigp_, visited_, refined_, sign_;
  std::vector<uint32_t> magnitude_;
  std::vector<uint8_t> planes_;
};

struct Segment {
  ByteSpan bytes;
  uint32_t passes;
};

class BlockDecoder {
 public:
  BlockDecoder(BlockState& s, uint8_t orientation, uint8_t style) : s_(s), orientation_(orientation), style_(style) {
    reset_contexts(cx_);
  }

  // Runs `count` passes over the segments; false when the block stops early.
  bool run(std::span<const Segment> segments, uint32_t p, uint8_t mb, uint32_t count);

 private:
  uint32_t bit(uint8_t context) { return raw_pass_ ? raw_->decode() : mq_->decode(cx_[context]); }
  void store(size_t i, uint32_t b) {
    if (b && bitpos_ < 32) s_.magnitude_[i] |= uint32_t{1} << bitpos_;
    s_.planes_[i] = planes_value_;
  }
  void decode_sign(uint32_t x, uint32_t y);
  void significance_pass();
  void refinement_pass();
  void cleanup_pass();
  void code_sample(uint32_t x, uint32_t y, bool cleanup);

  BlockState& s_;
  uint8_t orientation_;
  uint8_t style_;
  std::array<MqContext, kContexts> cx_{};
  std::optional<MqDecoder> mq_;
  std::optional<RawDecoder> raw_;
  bool raw_pass_ = false;
  int32_t bitpos_ = 0;
  uint8_t planes_value_ = 0;
};

void BlockDecoder::decode_sign(uint32_t x, uint32_t y) {
  const size_t i = x + size_t{s_.w_} * y;
  if (raw_pass_) {
    s_.sign_[i] = static_cast<uint8_t>(raw_->decode());
    return;
  }
  const int64_t ix = x, iy = y;
  const int below = s_.below_visible(y) ? s_.sign_of(ix, iy + 1) : 0;
  const int h = std::clamp(s_.sign_of(ix - 1, iy) + s_.sign_of(ix + 1, iy), -1, 1);
  const int v = std::clamp(s_.sign_of(ix, iy - 1) + below, -1, 1);
  // T.800 Table D.3.
  uint8_t context = 0;
  uint32_t flip = 0;
  if (h == 0) {
    context = v == 0 ? 9 : 10;
    flip = v < 0;
  } else {
    context = static_cast<uint8_t>(v == 0 ? 12 : (v == h ? 13 : 11));
    flip = h < 0;
  }
  s_.sign_[i] = static_cast<uint8_t>(mq_->decode(cx_[context]) ^ flip);
}

void BlockDecoder::code_sample(uint32_t x, uint32_t y, bool cleanup) {
  const size_t i = x + size_t{s_.w_} * y;
  const uint8_t context = zero_context(s_.neighbor_sums(x, y), orientation_);
  if (!cleanup && context == 0) return;
  const uint32_t b = bit(context);
  if (!cleanup) s_.visited_[i] = 1;
  store(i, b);
  if (b) {
    s_.sig(x, y) = 1;
    decode_sign(x, y);
  }
}

template <class F>
void for_each_stripe_sample(uint32_t w, uint32_t h, F&& f) {
  for (uint32_t y0 = 0; y0 < h; y0 += 4)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t y = y0; y < std::min(h, y0 + 4); ++y) f(x, y);
}

void BlockDecoder::significance_pass() {
  std::fill(s_.visited_.begin(), s_.visited_.end(), 0);
  for_each_stripe_sample(s_.w_, s_.h_, [&](uint32_t x, uint32_t y) {
    if (!s_.sig(x, y)) code_sample(x, y, false);
  });
}

void BlockDecoder::refinement_pass() {
  for_each_stripe_sample(s_.w_, s_.h_, [&](uint32_t x, uint32_t y) {
    const size_t i = x + size_t{s_.w_} * y;
    if (!s_.sig(x, y) || s_.visited_[i]) return;
    uint8_t context = 16;
    if (!s_.refined_[i]) {
      const Sums n = s_.neighbor_sums(x, y);
      context = n.h + n.v + n.d != 0 ? 15 : 14;
    }
    const uint32_t b = bit(context);
    s_.refined_[i] = 1;
    store(i, b);
  });
}

void BlockDecoder::cleanup_pass() {
  const uint32_t w = s_.w_, h = s_.h_;
  for (uint32_t y0 = 0; y0 < h; y0 += 4) {
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t first = y0;
      if (y0 + 4 <= h) {
        bool run = true;
        for (uint32_t y = y0; y < y0 + 4 && run; ++y) {
          const size_t i = x + size_t{w} * y;
          const Sums n = s_.neighbor_sums(x, y);
          run = !s_.sig(x, y) && !s_.visited_[i] && n.h == 0 && n.v == 0 && n.d == 0;
        }
        if (run) {
          if (mq_->decode(cx_[kRunContext]) == 0) {
            for (uint32_t y = y0; y < y0 + 4; ++y) s_.planes_[x + size_t{w} * y] = planes_value_;
            continue;
          }
          uint32_t r = mq_->decode(cx_[kUniformContext]) << 1;
          r |= mq_->decode(cx_[kUniformContext]);
          for (uint32_t y = y0; y < y0 + r; ++y) s_.planes_[x + size_t{w} * y] = planes_value_;
          const size_t i = x + size_t{w} * (y0 + r);
          store(i, 1);
          s_.sig(x, y0 + r) = 1;
          decode_sign(x, y0 + r);
          first = y0 + r + 1;
        }
      }
      for (uint32_t y = first; y < std::min(h, y0 + 4); ++y) {
        const size_t i = x + size_t{w} * y;
        if (!s_.sig(x, y) && !s_.visited_[i]) code_sample(x, y, true);
      }
    }
  }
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
    raw_pass_ = raw;
    if ((style_ & 0x02) != 0) reset_contexts(cx_);
    bitpos_ = static_cast<int32_t>(mb) - 1 - static_cast<int32_t>(p + j);
    planes_value_ = static_cast<uint8_t>(std::min<uint32_t>(p + j + 1, 255));
    if (type == 0) significance_pass();
    else if (type == 1) refinement_pass();
    else {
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

void MqDecoder::byte_in() {
  if (pos_ < data_.size() && data_[pos_] != 0xFF) {
    ++pos_;
    c_ += pos_ < data_.size() ? uint32_t{data_[pos_]} << 8 : 0xFF00u;
    ct_ = 8;
  } else if (pos_ + 1 < data_.size() && data_[pos_ + 1] < 0x90) {
    ++pos_;
    c_ += uint32_t{data_[pos_]} << 9;
    ct_ = 7;
  } else {
    c_ += 0xFF00u;
    ct_ = 8;
  }
}

uint32_t MqDecoder::decode(MqContext& cx) {
  const QeRow& row = kQe[cx.state];
  const uint32_t qe = row.qe;
  a_ -= qe;
  uint32_t d;
  if ((c_ >> 16) < qe) {
    if (a_ < qe) {
      d = cx.mps;
      cx.state = row.nmps;
    } else {
      d = 1u - cx.mps;
      if (switches(cx.state)) cx.mps = static_cast<uint8_t>(1 - cx.mps);
      cx.state = row.nlps;
    }
    a_ = qe;
  } else {
    c_ -= qe << 16;
    if (a_ & 0x8000) return cx.mps;
    if (a_ < qe) {
      d = 1u - cx.mps;
      if (switches(cx.state)) cx.mps = static_cast<uint8_t>(1 - cx.mps);
      cx.state = row.nlps;
    } else {
      d = cx.mps;
      cx.state = row.nmps;
    }
  }
  for (int i = 0; i < 16 && !(a_ & 0x8000); ++i) {
    if (ct_ == 0) byte_in();
    a_ <<= 1;
    c_ <<= 1;
    --ct_;
  }
  return d;
}

uint32_t RawDecoder::decode() {
  if (left_ == 0) {
    const bool stuffed = after_ff_;
    byte_ = pos_ < data_.size() ? data_[pos_] : 0xFF;
    if (pos_ < data_.size()) ++pos_;
    after_ff_ = byte_ == 0xFF;
    left_ = stuffed ? 7 : 8;
  }
  --left_;
  return (byte_ >> left_) & 1u;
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

  BlockState state(w, h, (in.style & 0x08) != 0);
  if (count > 0) {
    BlockDecoder decoder(state, in.orientation, in.style);
    if (!decoder.run(segments, in.p, in.mb, count)) partial = true;
  }
  out.sign = std::move(state.sign_);
  out.magnitude = std::move(state.magnitude_);
  out.planes = std::move(state.planes_);
  out.partial = partial;
  if (partial)
    warnings.push_back(JpxWarning::loss(cat("tile ", tile, " component ", component, ": corrupt code-block [", in.x0,
                                            ", ", in.x1, ") x [", in.y0, ", ", in.y1, ") kept partially decoded")));
  return out;
}

}  // namespace quorvel::jpx
