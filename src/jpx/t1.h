// Tier-1 of ITU-T T.800 Annexes C and D: the MQ arithmetic decoder, the raw
// (bypass) decoder and the three coding passes that rebuild one code-block's
// coefficient magnitudes and signs.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/filters/mq_states.h"
#include "jpx/geometry.h"
#include "jpx/packet.h"
#include "jpx/records.h"

namespace quorvel::jpx {

namespace mq = core::filters::mq;

// Table C.2 over context indices 2 * state + mps, one word per index: the next index after an
// MPS in bits 0..7 (its low bit is this index's MPS sense), after an LPS in bits 8..15 with the
// SWITCH folded in, and Qe in bits 48..63, the scale of the decoder's A and C. The 94 rows are
// padded to 256 so an index byte needs no bounds check.
constexpr std::array<uint64_t, 256> make_mq_rows() {
  std::array<uint64_t, 256> t{};
  for (unsigned s = 0; s < 47; ++s)
    for (unsigned m = 0; m < 2; ++m) {
      const unsigned flip = (mq::kSwitchRows >> s) & 1;
      t[2 * s + m] = uint64_t{mq::kQe[s].qe} << 48 | (2u * mq::kQe[s].nmps + m) | (2u * mq::kQe[s].nlps + (m ^ flip)) << 8;
    }
  return t;
}
inline constexpr std::array<uint64_t, 256> kMqRows = make_mq_rows();

// A context holds its row of the table itself, so decoding reads one word.
struct MqContext {
  uint64_t row = kMqRows[0];
  static MqContext at(unsigned state) { return {kMqRows[2 * state]}; }
  uint32_t mps() const { return row & 1; }
  uint32_t qe() const { return static_cast<uint32_t>(row >> 48); }
};

// The decoder of T.800 C.3, with the interval register A, the code register C
// and the count CT of bits of C not yet shifted into its upper 16 bits. C is
// 64 bits wide here, its top 16 bits those that T.800's 32-bit C holds in bits
// 16..31, so several bytes can be read ahead: a byte added below the bits not
// yet used is the same sum as one added when those bits are used up. A sits in
// the top 16 bits too (its low 48 bits stay zero), so comparing with Qe, the
// renormalisation test and the shift count need no conversion.
//
// The selects of DECODE come in two forms: conditional moves asked for in x86-64 assembly, or
// masks, the portable form every processor runs. Both give the same decisions and state.
enum class MqSelects : uint8_t { Masks, Cmov };
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
inline constexpr MqSelects kNativeSelects = MqSelects::Cmov;
#else
inline constexpr MqSelects kNativeSelects = MqSelects::Masks;
#endif

template <MqSelects Selects>
class BasicMqDecoder {
 public:
  explicit BasicMqDecoder(ByteSpan data) : p_(data.data()), end_(data.data() + data.size()) {
    // INITDEC of T.800 C.3.5.
    c_ = uint64_t{data.empty() ? uint8_t{0xFF} : data[0]} << 48;
    byte_in();
    c_ <<= 7;
    ct_ -= 7;
    a_ = kHalf;
    fill();
  }
  // DECODE of C.3.2 without branches on the symbol: the sub-interval, the
  // conditional exchange and the state change are selects, so contexts near
  // even odds cost no mispredicted jumps. Renormalisation (C.3.3) shifts A up
  // to 0x8000 in one step.
  [[gnu::always_inline]] uint32_t decode(MqContext& cx) {
    const uint64_t row = cx.row;
    const uint64_t qe = row & kQeBits;
    const uint64_t reduced = a_ - qe;
    const bool lower = c_ < qe;
    const bool is_mps = lower == (reduced < qe);
    // Both successors are read before the symbol is known, off the chain through A and C.
    const uint64_t after_mps = kMqRows[row & 0xFF], after_lps = kMqRows[(row >> 8) & 0xFF];
    const uint64_t next = is_mps ? after_mps : after_lps;
    // Selects rather than conditionals: both go either way about as often as the symbol does,
    // and the compiler turns them into jumps. Where conditional moves can be asked for, they
    // take fewer instructions than the masks.
    uint64_t a;
    if constexpr (Selects == MqSelects::Cmov) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
      uint64_t c = c_, updated = next;
      a = reduced;
      const uint64_t c_less = c - qe;
      // Below Qe: A becomes Qe and C stays; else C loses Qe.
      asm("cmp %[qe], %[c]\n\tcmovb %[qe], %[a]\n\tcmovae %[c_less], %[c]"
          : [a] "+r"(a), [c] "+r"(c)
          : [qe] "r"(qe), [c_less] "r"(c_less)
          : "cc");
      // No renormalisation (A keeps its top bit): the state stays.
      asm("test %[a], %[a]\n\tcmovs %[row], %[updated]" : [updated] "+r"(updated) : [a] "r"(a), [row] "r"(row) : "cc");
      c_ = c;
      cx.row = updated;
#endif
    } else {
      const uint64_t below = uint64_t{0} - static_cast<uint64_t>(lower);
      c_ -= qe & ~below;
      a = reduced ^ ((reduced ^ qe) & below);
      const uint64_t keep = static_cast<uint64_t>(static_cast<int64_t>(a) >> 63);  // no renormalisation
      cx.row = next ^ ((next ^ row) & keep);
    }
    // A is nonzero, so this is 0 when no renormalisation is due.
    const unsigned shift = static_cast<unsigned>(__builtin_clzll(a));
    if (shift > ct_) [[unlikely]] fill();
    a_ = a << shift;
    c_ <<= shift;
    ct_ -= shift;
    return static_cast<uint32_t>(row & 1) ^ (is_mps ? 0u : 1u);
  }

  // The same decision for a context that nearly always gives its MPS (the run-length context of
  // an empty column): the MPS that needs no renormalisation, the common case, takes one jump.
  [[gnu::always_inline]] uint32_t decode_skewed(MqContext& cx) {
    const uint64_t row = cx.row;
    const uint64_t qe = row & kQeBits;
    const uint64_t reduced = a_ - qe;
    if (static_cast<int64_t>(reduced) < 0 && c_ >= qe) [[likely]] {
      a_ = reduced;
      c_ -= qe;
      return static_cast<uint32_t>(row & 1);
    }
    return decode(cx);
  }

  // How many decisions of a context in a row would be its MPS with no renormalisation, each
  // taking Qe off A and C and leaving the context's state: as many as A - k Qe >= 0x8000 and
  // C >= k Qe allow, that is how many times Qe fits in this room.
  uint32_t mps_room() const { return static_cast<uint32_t>(std::min(a_ - kHalf, c_) >> 48); }
  // Takes n of the decisions mps_room allows.
  void skip_mps(const MqContext& cx, uint32_t n) {
    const uint64_t taken = uint64_t{n * cx.qe()} << 48;
    a_ -= taken;
    c_ -= taken;
  }

 private:
  static constexpr uint64_t kQeBits = uint64_t{0xFFFF} << 48, kHalf = uint64_t{0x8000} << 48;
  // Reads ahead while C has room below its unused bits; leaves CT above 32.
  void fill() {
    while (ct_ <= 32) byte_in();
  }
  // T.800 C.3.4 BYTEIN, the byte placed below the CT bits not yet used; past
  // the end, or at a marker, 1-bits are fed.
  void byte_in() {
    if (p_ < end_ && *p_ != 0xFF) {
      ++p_;
      c_ += uint64_t{p_ < end_ ? *p_ : uint8_t{0xFF}} << (40 - ct_);
      ct_ += 8;
    } else if (end_ - p_ > 1 && p_[1] < 0x90) {
      ++p_;
      c_ += uint64_t{*p_} << (41 - ct_);
      ct_ += 7;
    } else {
      c_ += uint64_t{0xFF} << (40 - ct_);
      ct_ += 8;
    }
  }
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t c_ = 0;
  uint64_t a_ = 0;
  unsigned ct_ = 0;
};

// The form this processor's decoder takes.
using MqDecoder = BasicMqDecoder<kNativeSelects>;

class RawDecoder {
 public:
  explicit RawDecoder(ByteSpan data) : data_(data) {}
  // T.800 D.6: bits MSB first; after an 0xFF byte only seven bits are carried. Past the end, 1-bits.
  [[gnu::always_inline]] uint32_t decode() {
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

 private:
  ByteSpan data_;
  size_t pos_ = 0;
  unsigned left_ = 0;
  uint8_t byte_ = 0;
  bool after_ff_ = false;
};

struct CodeBlockCoefficients {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates, end-exclusive
  std::vector<uint8_t> sign;                // 1 negative
  std::vector<uint32_t> magnitude;
  std::vector<uint8_t> planes;  // bit-planes accounted for, counted from the top with the missing ones
  bool partial = false;
  uint32_t width() const { return x1 > x0 ? x1 - x0 : 0; }
  uint32_t height() const { return y1 > y0 ? y1 - y0 : 0; }
};

struct BandCoefficients {
  std::vector<CodeBlockCoefficients> blocks;
  geometry::Rect rect;
  uint8_t orientation = 0;
  uint8_t nb = 0;
};

// One block's samples left where tier-1 decoded them, in its stripe-column order, so the
// dequantiser reads only the significant ones; the buffers are reused from block to block.
// Only significant samples have a magnitude and planes count stored.
class DecodedBlock {
 public:
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates, end-exclusive
  bool partial = false;
  uint32_t width() const { return x1 > x0 ? x1 - x0 : 0; }
  uint32_t height() const { return y1 > y0 ? y1 - y0 : 0; }
  // No pass was decoded: every sample is zero.
  bool empty() const { return !decoded_; }

  // Calls f(i, j, magnitude, negative, planes) for each sample of nonzero magnitude, i and j
  // its column and row in the block.
  template <class F>
  void for_each_nonzero(F&& f) const;
  // The samples in row order, planes counted for the zero ones too.
  void copy_to(CodeBlockCoefficients& out) const;

 private:
  friend JpxResult<void> decode_code_block(const CodeBlockInput&, ByteSpan, uint32_t, uint16_t, Warnings&,
                                           DecodedBlock&);
  static constexpr uint16_t kSignificant = 1 << 12, kNegative = 1 << 15;
  // Per sample a flag word (a one-sample border all round), its magnitude bits and planes count.
  std::vector<uint16_t> flags_;
  std::vector<uint32_t> magnitude_;
  std::vector<uint8_t> planes_;
  size_t stride_ = 0;  // flags per stripe
  bool decoded_ = false;
  // The planes count of a zero sample: that of the last cleanup pass, or of the significance
  // pass after it for one that pass coded.
  uint8_t cleanup_planes_ = 0, significance_planes_ = 0;
};

template <class F>
void DecodedBlock::for_each_nonzero(F&& f) const {
  if (!decoded_) return;
  const uint32_t w = width(), h = height();
  // Sized by the decoder for this block's stripes and width.
  const uint16_t* flags = flags_.data();
  const uint32_t* magnitude = magnitude_.data();
  const uint8_t* planes = planes_.data();
  for (uint32_t y0 = 0; y0 < h; y0 += 4) {
    const size_t first = size_t{y0 / 4 + 1} * stride_ + 4;
    for (uint32_t x = 0; x < w; ++x) {
      const size_t fi0 = first + 4 * size_t{x};
      uint64_t column;
      std::memcpy(&column, &flags[fi0], sizeof column);
      // Only rows of the block become significant, so no row past h is seen here.
      uint64_t sig = column & 0x0001000100010001ull * kSignificant;
      while (sig != 0) {
        const uint32_t bit = static_cast<uint32_t>(std::countr_zero(sig));
        const uint32_t k = bit >> 4;
        sig &= sig - 1;
        const uint32_t m = magnitude[fi0 + k];
        constexpr int kToSign = std::countr_zero(kNegative) - std::countr_zero(kSignificant);
        if (m != 0) f(x, y0 + k, m, ((column >> (bit + kToSign)) & 1) != 0, planes[fi0 + k]);
      }
    }
  }
}

// Decodes one block from the tile body; a partly decoded block adds its loss to `warnings`.
JpxResult<CodeBlockCoefficients> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile,
                                                   uint16_t component, Warnings& warnings);
// The same into `out`, whose buffers are reused from block to block.
JpxResult<void> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile, uint16_t component,
                                  Warnings& warnings, CodeBlockCoefficients& out);
JpxResult<void> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile, uint16_t component,
                                  Warnings& warnings, DecodedBlock& out);
// The one error decoding a block can give: a block above the sample bound of Table A.18.
JpxResult<void> check_code_block_size(const CodeBlockInput& in);

}  // namespace quorvel::jpx
