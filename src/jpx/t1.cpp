#include "jpx/t1.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/cpu.h"

namespace quorvel::jpx {

namespace {


constexpr size_t kContexts = 19;
constexpr uint8_t kRunContext = 17;
constexpr uint8_t kUniformContext = 18;

void reset_contexts(std::array<MqContext, kContexts>& cx) {
  cx.fill({});
  cx[0] = MqContext::at(4);
  cx[kRunContext] = MqContext::at(3);
  cx[kUniformContext] = MqContext::at(46);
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
  kNeg = 1 << 15,  // the sample's own sign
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

// T.800 Table D.3, indexed by the flag bits of the N, W, E and S neighbours' significance
// (bits 1, 3, 4, 6 of the flags, shifted down one) and signs (bits 8..11, shifted down two):
// low nibble context 9..13, bit 4 the sign flip.
constexpr unsigned sign_index(uint16_t f) { return ((f >> 1) & 0x3Fu) | ((f >> 2) & 0x3C0u); }
constexpr std::array<uint8_t, 1024> make_sign_table() {
  std::array<uint8_t, 1024> t{};
  for (unsigned i = 0; i < 1024; ++i) {
    // Rebuild a flag word from the index: the table covers every flag combination.
    const uint16_t f = static_cast<uint16_t>((i & 0x3F) << 1 | (i & 0x3C0) << 2);
    auto contrib = [&](uint16_t sig, uint16_t neg) { return (f & sig) ? ((f & neg) ? -1 : 1) : 0; };
    const int hs = contrib(kSigW, kNegW) + contrib(kSigE, kNegE), vs = contrib(kSigN, kNegN) + contrib(kSigS, kNegS);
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
constexpr std::array<uint8_t, 1024> kSign = make_sign_table();

struct Segment {
  ByteSpan bytes;
  uint32_t passes;
};

// What a sample of row k in its stripe becoming significant, with sign `negative`, adds to the
// flag words of its own stripe column and the two beside it (T.800 D.3.1 neighbours; rows
// outside the stripe are the caller's).
struct Spread {
  uint64_t left, self, right;
};
constexpr uint64_t lane(uint32_t k, unsigned bits) { return k < 4 ? uint64_t{bits} << (16 * k) : 0; }
constexpr std::array<std::array<Spread, 4>, 2> make_spread() {
  std::array<std::array<Spread, 4>, 2> t{};
  for (unsigned neg = 0; neg < 2; ++neg)
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t up = k - 1, down = k + 1;  // up wraps past 3 for k = 0
      t[neg][k].self = lane(k, kSig | neg * kNeg) | lane(up, kSigS | neg * kNegS) | lane(down, kSigN | neg * kNegN);
      t[neg][k].left = lane(k, kSigE | neg * kNegE) | lane(up, kSigSE) | lane(down, kSigNE);
      t[neg][k].right = lane(k, kSigW | neg * kNegW) | lane(up, kSigSW) | lane(down, kSigNW);
    }
  return t;
}
constexpr auto kSpread = make_spread();

[[gnu::always_inline]] inline uint64_t load_column(const uint16_t* flags, size_t fi0) {
  uint64_t column;
  std::memcpy(&column, &flags[fi0], sizeof column);
  return column;
}
[[gnu::always_inline]] inline void store_column(uint16_t* flags, size_t fi0, uint64_t column) {
  std::memcpy(&flags[fi0], &column, sizeof column);
}

// Marks row k of the stripe column at fi0 significant. The column's own flags are in `column`
// (written back by the pass), the neighbours' in memory, whole words at a time so later loads
// of a column are served from the store. The flags are stored by stripe column (the four
// samples of a column in a stripe side by side, a one-sample border all round).
[[gnu::always_inline]] inline void become_significant(uint16_t* flags, size_t stride, size_t fi0, uint32_t k,
                                                      bool negative, uint64_t& column) {
  const Spread& sp = kSpread[negative ? 1 : 0][k];
  column |= sp.self;
  store_column(flags, fi0 - 4, load_column(flags, fi0 - 4) | sp.left);
  store_column(flags, fi0 + 4, load_column(flags, fi0 + 4) | sp.right);
  const uint16_t neg = negative ? 1 : 0;
  if (k == 0) {
    const size_t n = fi0 - stride + 3;  // last row of the stripe above
    flags[n] |= static_cast<uint16_t>(kSigS | neg * kNegS);
    flags[n - 4] |= kSigSE;
    flags[n + 4] |= kSigSW;
  } else if (k == 3) {
    const size_t south = fi0 + stride;  // first row of the stripe below
    flags[south] |= static_cast<uint16_t>(kSigN | neg * kNegN);
    flags[south - 4] |= kSigNE;
    flags[south + 4] |= kSigNW;
  }
}

// Mq is the form of the MQ decoder the passes take.
template <class Mq>
class BlockDecoder {
 public:
  // The arrays are in the flags' stripe-column order. Magnitudes and planes counts are written
  // when a sample becomes significant, before any read, so only the flags start zeroed.
  BlockDecoder(std::vector<uint16_t>& flags, std::vector<uint32_t>& magnitude, std::vector<uint8_t>& planes,
               uint32_t w, uint32_t h, uint8_t orientation, uint8_t style)
      : w_(w), h_(h), stride_(size_t{w + 2} * 4), zero_(kZero.by_orientation[orientation & 3].data()),
        style_(style), causal_((style & code_block_style::kVerticallyCausal) != 0) {
    const size_t cells = stride_ * ((h + 3) / 4 + 2);
    flags.assign(cells, 0);
    magnitude.resize(cells);
    planes.resize(cells);
    flags_ = flags.data();
    magnitude_ = magnitude.data();
    planes_ = planes.data();
    reset_contexts(cx_);
  }

  // Runs `count` passes over the segments; false when the block stops early.
  bool run(std::span<const Segment> segments, uint32_t p, uint8_t mb, uint32_t count);
  // run's loop, inlined with the passes into each entry, so all of it takes the entry's
  // instruction set.
  [[gnu::always_inline]] bool run_passes(std::span<const Segment> segments, uint32_t p, uint8_t mb, uint32_t count);

  size_t stride() const { return stride_; }
  // The planes counts of the last cleanup pass and the last significance pass run.
  uint8_t cleanup_planes() const { return cleanup_planes_; }
  uint8_t significance_planes() const { return significance_planes_; }

 private:
  // Everything a pass touches, in locals: byte stores may alias any member, locals they cannot.
  struct Pass {
    uint16_t* flags;
    uint32_t* magnitude;
    uint8_t* planes;
    MqContext* cx;
    const uint8_t* zero;
    size_t stride;
    uint32_t w, h;
    uint32_t bit;  // this bit-plane's magnitude bit, 0 when below the 32 kept
    uint8_t planes_value;

    // In the vertically causal mode a stripe's last row sees nothing of the stripe below.
    template <bool Causal>
    static uint16_t visible(uint16_t f, uint32_t k) {
      return Causal && k == 3 ? static_cast<uint16_t>(f & ~kBelow) : f;
    }
    // The sample at fi becomes significant with this plane's bit.
    void start(size_t fi) const {
      magnitude[fi] = bit;
      planes[fi] = planes_value;
    }
    void refine(size_t fi, uint32_t b) const {
      magnitude[fi] |= bit & (0u - b);
      planes[fi] = planes_value;
    }
    template <bool Causal>
    [[gnu::always_inline]] void mq_sign(Mq& mq, size_t fi0, uint32_t k, uint64_t& column) const {
      const uint8_t e = kSign[sign_index(visible<Causal>(static_cast<uint16_t>(column >> (16 * k)), k))];
      become_significant(flags, stride, fi0, k, (mq.decode(cx[e & 0x0F]) ^ (e >> 4)) != 0, column);
    }
  };
  Pass pass() {
    const uint32_t bit = bitpos_ >= 0 && bitpos_ < 32 ? uint32_t{1} << bitpos_ : 0;
    return {flags_, magnitude_, planes_, cx_.data(), zero_, stride_, w_, h_, bit, planes_value_};
  }
  // Inlined into run, so they take its instruction set.
  template <bool Raw, bool Causal>
  [[gnu::always_inline]] void significance_pass();
  template <bool Raw, bool Causal>
  [[gnu::always_inline]] void refinement_pass();
  template <bool Causal>
  [[gnu::always_inline]] void cleanup_pass();
  template <bool Causal>
  [[gnu::always_inline]] void run_pass(uint32_t type, bool raw);

  uint32_t w_, h_;
  size_t stride_;  // flags per stripe
  uint16_t* flags_;
  uint32_t* magnitude_;
  uint8_t* planes_;
  const uint8_t* zero_;
  uint8_t style_;
  bool causal_;
  std::array<MqContext, kContexts> cx_{};
  std::optional<Mq> mq_;
  std::optional<RawDecoder> raw_;
  int32_t bitpos_ = 0;
  uint8_t planes_value_ = 0;
  uint8_t cleanup_planes_ = 0, significance_planes_ = 0;
};

// Bit 0 of each lane of `column` whose flag meets `bit`.
constexpr uint64_t lanes_with(uint64_t column, uint16_t bit) {
  return (column >> std::countr_zero(bit)) & kEach;
}

// The lanes of a column that a pass codes: those with no flag of `none` and some flag of `any`,
// both given per lane, so a lane outside the block has `any` 0. Neither holds the sign bit 15,
// so adding 0x7FFF to a lane's masked flags carries into bit 15 exactly when one is set.
struct Wanted {
  uint64_t none, any;
};
// Bit 0 of each wanted lane of `column`.
constexpr uint64_t wanted_lanes(uint64_t column, Wanted want) {
  constexpr uint64_t kCarry = kEach * 0x7FFF;
  return (((column & want.any) + kCarry) & ~((column & want.none) + kCarry)) >> 15 & kEach;
}

// Bit 4 c + k set for lane k of the c-th of the n (at most 16) columns from fi0 that `want`
// picks, so columns with nothing to code are passed over a mask word at a time.
inline uint64_t wanted_columns(const uint16_t* flags, size_t fi0, uint32_t n, Wanted want) {
  uint64_t mask = 0;
  uint32_t c = 0;
#if defined(__SSE2__)
  const __m128i none = _mm_set1_epi64x(static_cast<int64_t>(want.none));
  const __m128i any = _mm_set1_epi64x(static_cast<int64_t>(want.any));
  const __m128i zero = _mm_setzero_si128();
  auto pick = [&](const uint16_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return _mm_andnot_si128(_mm_cmpeq_epi16(_mm_and_si128(v, any), zero),
                            _mm_cmpeq_epi16(_mm_and_si128(v, none), zero));
  };
  for (; c + 4 <= n; c += 4) {
    const uint16_t* at = flags + fi0 + 4 * size_t{c};
    const uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(pick(at), pick(at + 8))));
    mask |= uint64_t{bits} << (4 * c);
  }
#endif
  for (; c < n; ++c) {
    // Gathers bit 0 of the four lanes into bits 48..51.
    const uint64_t lanes = wanted_lanes(load_column(flags, fi0 + 4 * size_t{c}), want);
    mask |= (lanes * 0x0001000200040008ull >> 48 & 0xF) << (4 * c);
  }
  return mask;
}

// Calls f(column, fi0, want) in stripe order for the stripe columns with a lane that has no
// flag of `none` and some flag of the lane's `any`: `column` holds its four flag words, fi0 is
// the flag index of its first sample, `want` the test, the lanes outside the block left out.
// f returns whether it changed the flags of the column to its right, looked at afresh then.
template <class F>
[[gnu::always_inline]] inline void for_each_wanted_column(const uint16_t* flags, size_t stride, uint32_t w, uint32_t h,
                                                           uint16_t none, uint64_t any, F&& f) {
  constexpr uint32_t kSpan = 16;  // columns per mask word
  for (uint32_t y0 = 0; y0 < h; y0 += 4) {
    const uint32_t rows = std::min(h - y0, 4u);
    const uint64_t lanes = kEach >> (16 * (4 - rows));
    const Wanted want{none * kEach, any & lanes * 0xFFFF};
    const size_t first = size_t{y0 / 4 + 1} * stride + 4;
    for (uint32_t x0 = 0; x0 < w; x0 += kSpan) {
      const uint32_t n = std::min(w - x0, kSpan);
      const size_t fi = first + 4 * size_t{x0};
      uint64_t pending = wanted_columns(flags, fi, n, want);
      while (pending != 0) {
        const uint32_t c = static_cast<uint32_t>(std::countr_zero(pending)) >> 2;
        pending &= ~(uint64_t{0xF} << (4 * c));
        if (f(load_column(flags, fi + 4 * size_t{c}), fi + 4 * size_t{c}, want) && c + 1 < n)
          pending |= uint64_t{1} << (4 * (c + 1));
      }
    }
  }
}

// The significance pass codes samples not yet significant with a significant neighbour in view.
template <bool Causal>
constexpr uint64_t kSignificanceAny = kEach * kNeighbours & ~(Causal ? uint64_t{kBelow & kNeighbours} << 48 : 0);

template <class Mq>
template <bool Raw, bool Causal>
inline void BlockDecoder<Mq>::significance_pass() {
  const Pass ps = pass();
  // The coders' registers live in locals for the pass.
  Mq mq = Raw ? Mq(ByteSpan{}) : *mq_;
  RawDecoder raw = Raw ? *raw_ : RawDecoder(ByteSpan{});
  for_each_wanted_column(ps.flags, ps.stride, ps.w, ps.h, kSig, kSignificanceAny<Causal>,
                         [&](uint64_t column, size_t fi0, Wanted want) __attribute__((always_inline)) {
    uint64_t todo = wanted_lanes(column, want);
    bool spread = false;
    while (todo != 0) {
      const uint32_t k = static_cast<uint32_t>(std::countr_zero(todo)) >> 4;
      todo &= todo - 1;
      const uint16_t f = static_cast<uint16_t>(column >> (16 * k));
      const uint32_t b =
          Raw ? raw.decode() : mq.decode(ps.cx[ps.zero[Pass::template visible<Causal>(f, k) & kNeighbours]]);
      column |= lane(k, kVisited);
      if (b) {
        ps.start(fi0 + k);
        if constexpr (Raw) become_significant(ps.flags, ps.stride, fi0, k, raw.decode() != 0, column);
        else ps.template mq_sign<Causal>(mq, fi0, k, column);
        spread = true;
        // The sample below may now have a significant neighbour.
        const uint64_t below = k == 3 ? 0 : ~uint64_t{0} << (16 * (k + 1));
        todo = wanted_lanes(column, want) & below;
      }
    }
    store_column(ps.flags, fi0, column);
    return spread;
  });
  if (Raw) *raw_ = raw;
  else *mq_ = mq;
}

// The refinement pass codes samples significant before this bit-plane: significant and not
// coded by its significance pass.
template <class Mq>
template <bool Raw, bool Causal>
inline void BlockDecoder<Mq>::refinement_pass() {
  const Pass ps = pass();
  Mq mq = Raw ? Mq(ByteSpan{}) : *mq_;
  RawDecoder raw = Raw ? *raw_ : RawDecoder(ByteSpan{});
  for_each_wanted_column(ps.flags, ps.stride, ps.w, ps.h, kVisited, kEach * kSig,
                         [&](uint64_t column, size_t fi0, Wanted want) __attribute__((always_inline)) {
    uint64_t todo = wanted_lanes(column, want);
    while (todo != 0) {
      const uint32_t k = static_cast<uint32_t>(std::countr_zero(todo)) >> 4;
      todo &= todo - 1;
      const uint16_t f = static_cast<uint16_t>(column >> (16 * k));
      uint32_t b;
      if constexpr (Raw) {
        b = raw.decode();
      } else {
        // Context 16 once refined, else 15 with a significant neighbour in view, else 14; no jumps.
        const uint32_t refined = (f >> std::countr_zero(uint16_t{kRefined})) & 1u;
        const uint32_t near = (Pass::template visible<Causal>(f, k) & kNeighbours) != 0 ? 1u : 0u;
        b = mq.decode(ps.cx[14 + (refined << 1) + (near & ~refined)]);
      }
      column |= lane(k, kRefined);
      ps.refine(fi0 + k, b);
    }
    store_column(ps.flags, fi0, column);
    return false;
  });
  if (Raw) *raw_ = raw;
  else *mq_ = mq;
}

template <class Mq>
template <bool Causal>
inline void BlockDecoder<Mq>::cleanup_pass() {
  const Pass ps = pass();
  Mq mq = *mq_;
  MqContext& run_cx = ps.cx[kRunContext];
  const uint64_t run_mask = kEach * (kNeighbours | kSig | kVisited) & ~(Causal ? uint64_t{kBelow} << 48 : 0);
  for (uint32_t y0 = 0; y0 < ps.h; y0 += 4) {
    const uint32_t rows = std::min(ps.h - y0, 4u);
    const uint64_t lanes = kEach >> (16 * (4 - rows));
    size_t fi0 = size_t{y0 / 4 + 1} * ps.stride + 4;
    for (uint32_t x = 0; x < ps.w;) {
      uint64_t column = load_column(ps.flags, fi0);
      // Run mode: four samples, none significant, none coded this bit-plane, all neighbours insignificant.
      const bool run = lanes == kEach && (column & run_mask) == 0;
      if (run && run_cx.mps() == 0) {
        // Columns that stay empty change no flags, so a row of them whose run decisions are all
        // the MPS 0 without renormalisation is passed over in one step.
        // Counted down column by column rather than divided out: most rows end within a few.
        uint32_t room = mq.mps_room(), n = 0;
        const uint32_t qe = run_cx.qe(), most = ps.w - x;
        while (n < most && room >= qe && (load_column(ps.flags, fi0 + 4 * size_t{n}) & run_mask) == 0) {
          room -= qe;
          ++n;
        }
        if (n > 0) {
          mq.skip_mps(run_cx, n);
          x += n;
          fi0 += 4 * size_t{n};
          continue;
        }
      }
      uint64_t todo = ~(lanes_with(column, kSig) | lanes_with(column, kVisited)) & lanes;
      bool coded = true;
      if (run) {
        if (mq.decode_skewed(run_cx) == 0) {
          coded = false;
        } else {
          uint32_t r = mq.decode(ps.cx[kUniformContext]) << 1;
          r |= mq.decode(ps.cx[kUniformContext]);
          ps.start(fi0 + r);
          ps.template mq_sign<Causal>(mq, fi0, r, column);
          todo = r == 3 ? 0 : kEach << (16 * (r + 1));
        }
      }
      if (coded) {
        while (todo != 0) {
          const uint32_t k = static_cast<uint32_t>(std::countr_zero(todo)) >> 4;
          todo &= todo - 1;
          const uint16_t f = static_cast<uint16_t>(column >> (16 * k));
          if (mq.decode(ps.cx[ps.zero[Pass::template visible<Causal>(f, k) & kNeighbours]])) {
            ps.start(fi0 + k);
            ps.template mq_sign<Causal>(mq, fi0, k, column);
          }
        }
        store_column(ps.flags, fi0, column & ~(kEach * kVisited));
      }
      ++x;
      fi0 += 4;
    }
  }
  *mq_ = mq;
}

template <class Mq>
template <bool Causal>
inline void BlockDecoder<Mq>::run_pass(uint32_t type, bool raw) {
  if (type == 0) {
    if (raw) significance_pass<true, Causal>();
    else significance_pass<false, Causal>();
  } else if (type == 1) {
    if (raw) refinement_pass<true, Causal>();
    else refinement_pass<false, Causal>();
  } else {
    cleanup_pass<Causal>();
  }
}

template <class Mq>
inline bool BlockDecoder<Mq>::run_passes(std::span<const Segment> segments, uint32_t p, uint8_t mb, uint32_t count) {
  size_t next_segment = 0;
  uint32_t left_in_segment = 0;
  bool segment_raw = false;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t type = code_block_style::pass_type(k);
    const uint32_t j = k == 0 ? 0 : (k - 1) / 3 + 1;
    const bool raw = code_block_style::raw_pass(style_, k);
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
    if ((style_ & code_block_style::kResetContexts) != 0) reset_contexts(cx_);
    bitpos_ = static_cast<int32_t>(mb) - 1 - static_cast<int32_t>(p + j);
    planes_value_ = static_cast<uint8_t>(std::min<uint32_t>(p + j + 1, 255));
    if (causal_) run_pass<true>(type, raw);
    else run_pass<false>(type, raw);
    if (type == 2) cleanup_planes_ = planes_value_;
    if (type == 0) significance_planes_ = planes_value_;
    if (type == 2 && (style_ & code_block_style::kSegmentationSymbols) != 0) {
      uint32_t symbol = 0;
      for (int i = 0; i < 4; ++i) symbol = symbol << 1 | mq_->decode(cx_[kUniformContext]);
      if (symbol != 0b1010) return false;
    }
    --left_in_segment;
  }
  return true;
}

#if defined(__x86_64__)
// Every MQ decision ends in a leading-zero count for its renormalisation shift, on the chain
// from decision to decision: LZCNT is one instruction where the baseline takes BSR and a
// subtraction, and on some processors BSR alone takes several cycles. BMI2's shifts by a
// register leave the flags and their source alone, which saves moves on every decision.
[[gnu::target(QUORVEL_TARGET_LZCNT)]] bool run_lzcnt(BlockDecoder<MqDecoder>& d, std::span<const Segment> segments,
                                                     uint32_t p, uint8_t mb, uint32_t count) {
  return d.run_passes(segments, p, mb, count);
}
#endif

template <class Mq>
bool BlockDecoder<Mq>::run(std::span<const Segment> segments, uint32_t p, uint8_t mb, uint32_t count) {
#if defined(__x86_64__)
  if constexpr (std::is_same_v<Mq, MqDecoder>) {
    if (core::chosen_isa() >= core::Isa::Avx2) return run_lzcnt(*this, segments, p, mb, count);
  }
#endif
  return run_passes(segments, p, mb, count);
}

}  // namespace

void DecodedBlock::copy_to(CodeBlockCoefficients& out) const {
  static_assert(kSignificant == kSig && kNegative == kNeg);
  out.x0 = x0;
  out.y0 = y0;
  out.x1 = x1;
  out.y1 = y1;
  out.partial = partial;
  const uint32_t w = width(), h = height();
  const size_t n = size_t{w} * h;
  out.sign.assign(n, 0);
  out.magnitude.assign(n, 0);
  out.planes.assign(n, 0);
  if (!decoded_) return;
  for (uint32_t y = 0; y < h; ++y) {
    const size_t row = size_t{y} * w;
    const size_t fi = size_t{y / 4 + 1} * stride_ + 4 + (y & 3);
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t f = flags_[fi + 4 * x];
      if (f & kSig) {
        out.sign[row + x] = (f & kNeg) != 0;
        out.magnitude[row + x] = magnitude_[fi + 4 * x];
        out.planes[row + x] = planes_[fi + 4 * x];
      } else {
        out.planes[row + x] = f & kVisited ? significance_planes_ : cleanup_planes_;
      }
    }
  }
}

JpxResult<void> check_code_block_size(const CodeBlockInput& in) {
  const uint32_t w = in.x1 > in.x0 ? in.x1 - in.x0 : 0, h = in.y1 > in.y0 ? in.y1 - in.y0 : 0;
  if (uint64_t{w} * h > 4096)
    return malformed(cat("code-block ", w, "x", h, " exceeds the ", 4096, "-sample bound of Table A.18"));
  return {};
}

JpxResult<CodeBlockCoefficients> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile,
                                                   uint16_t component, Warnings& warnings) {
  CodeBlockCoefficients out;
  if (auto r = decode_code_block(in, body, tile, component, warnings, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

JpxResult<void> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile, uint16_t component,
                                  Warnings& warnings, CodeBlockCoefficients& out) {
  thread_local DecodedBlock block;
  if (auto r = decode_code_block(in, body, tile, component, warnings, block); !r) return r;
  block.copy_to(out);
  return {};
}

JpxResult<void> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile, uint16_t component,
                                  Warnings& warnings, DecodedBlock& out) {
  if (auto r = check_code_block_size(in); !r) return r;
  out.x0 = in.x0;
  out.y0 = in.y0;
  out.x1 = in.x1;
  out.y1 = in.y1;
  const uint32_t w = out.width(), h = out.height();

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

  out.decoded_ = count > 0;
  if (count > 0) {
    auto decode_with = [&]<class Mq>() {
      BlockDecoder<Mq> decoder(out.flags_, out.magnitude_, out.planes_, w, h, in.orientation, in.style);
      if (!decoder.run(segments, in.p, in.mb, count)) partial = true;
      out.stride_ = decoder.stride();
      out.cleanup_planes_ = decoder.cleanup_planes();
      out.significance_planes_ = decoder.significance_planes();
    };
    // The portable MQ form at the scalar level, so that it is held to the same results on
    // every processor.
    if (core::chosen_isa() == core::Isa::Scalar) decode_with.template operator()<BasicMqDecoder<MqSelects::Masks>>();
    else decode_with.template operator()<MqDecoder>();
  }
  out.partial = partial;
  if (partial)
    warnings.push_back(JpxWarning::loss(cat("tile ", tile, " component ", component, ": corrupt code-block [", in.x0,
                                            ", ", in.x1, ") x [", in.y0, ", ", in.y1, ") kept partially decoded")));
  return {};
}

}  // namespace quorvel::jpx
