// The ITU-T T.4 code tables: run-length codes (Tables 2 and 3, with the
// extended make-up codes shared by both colours) and the two-dimensional mode
// codes (T.4 Table 4, identical to T.6 Table 1), and the bit reader.
#pragma once

#include <array>
#include <bit>
#include <cstring>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"

namespace quorvel::core::filters::ccitt {

// Bits most significant first; reading past the end gives 0 bits, and
// advancing stops at the end. The next bits wait left-aligned in a 64-bit
// accumulator: at least 32 of them, or all that remain.
class BitReader {
 public:
  explicit BitReader(ByteSpan data) : data_(data), total_(uint64_t{data.size()} * 8) { refill(); }

  // The next n (1..25) bits, zero-filled past the end.
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(acc_ >> (64 - n)); }
  [[gnu::always_inline]] void skip(uint64_t n) {
    if (n < avail_) {
      acc_ <<= n;
      avail_ -= n;
      if (avail_ < 32) refill();
    } else {
      skip_far(n);
    }
  }
  void align() {
    if (const uint64_t p = position(); p & 7) skip(8 - (p & 7));
  }
  uint64_t position() const { return uint64_t{next_} * 8 - avail_; }
  uint64_t bits_left() const { return total_ - position(); }

 private:
  [[gnu::always_inline]] void refill() {
    if (next_ + 8 <= data_.size()) {
      // Bits past avail_ already in acc_ are the same data again: OR is safe.
      uint64_t w;
      std::memcpy(&w, data_.data() + next_, 8);
      if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
      acc_ |= w >> avail_;
      next_ += (63 - avail_) >> 3;
      avail_ |= 56;
    } else {
      refill_tail();
    }
  }
  [[gnu::noinline]] void refill_tail() {
    while (avail_ <= 56 && next_ < data_.size()) {
      acc_ |= uint64_t{data_[next_++]} << (56 - avail_);
      avail_ += 8;
    }
  }
  [[gnu::noinline]] void skip_far(uint64_t n) {
    const uint64_t pos = n >= bits_left() ? total_ : position() + n;
    next_ = static_cast<size_t>(pos >> 3);
    acc_ = 0;
    avail_ = 0;
    refill();
    const unsigned drop = static_cast<unsigned>(pos & 7);  // < avail_ when pos < total_
    if (drop) {
      acc_ <<= drop;
      avail_ -= drop;
    }
  }

  ByteSpan data_;
  uint64_t total_;
  uint64_t acc_ = 0;
  uint64_t avail_ = 0;  // bits of acc_ that are data (64-bit: no alias of row elements)
  size_t next_ = 0;     // the first byte not yet in acc_
};

struct Code {
  uint16_t code;    // the code's bits, right-aligned
  uint16_t run;     // run length
  uint16_t length;  // code length in bits
};

// A colour's 64 terminating and 27 make-up codes, with a 13-bit lookup that
// falls back to the extended make-up codes, so a match costs one load.
struct CodeTable {
  std::span<const Code> codes;
  // Per 13-bit window: run + 1 in the low 16 bits and the length above; 0 = no code.
  std::array<uint32_t, 8192> lookup;
};

const CodeTable& white_codes();
const CodeTable& black_codes();
// The 13 extended make-up codes (1792 to 2560) on their own.
std::span<const Code> extended_makeup_codes();

// The record whose code leads the next 13 bits, the reader advanced past it;
// none, without advancing, when no code of the table (or of the extended
// make-up codes) matches.
inline std::optional<Code> match_code(BitReader& reader, const CodeTable& table) {
  const uint32_t window = reader.peek(13);
  const uint32_t e = table.lookup[window];
  if (e == 0) return std::nullopt;
  const unsigned length = e >> 16;
  reader.skip(length);
  return Code{static_cast<uint16_t>(window >> (13 - length)), static_cast<uint16_t>((e & 0xFFFF) - 1),
              static_cast<uint16_t>(length)};
}

enum class Mode : uint8_t { Pass, Horizontal, Vertical, Extension, Invalid };
struct ModeCode {
  Mode mode;
  int8_t offset;  // vertical offset -3..3
  uint8_t length;
};
// Mode codes by their leading 7 bits.
extern const std::array<ModeCode, 128> kModeCodes;

// The two-dimensional mode code at the reader, without advancing.
inline ModeCode peek_mode(const BitReader& reader) { return kModeCodes[reader.peek(7)]; }

}  // namespace quorvel::core::filters::ccitt
