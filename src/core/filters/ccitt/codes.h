// The ITU-T T.4 code tables: run-length codes (Tables 2 and 3, with the
// extended make-up codes shared by both colours) and the two-dimensional mode
// codes (T.4 Table 4, identical to T.6 Table 1), and the bit reader.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"

namespace quorvel::core::filters::ccitt {

// Bits most significant first; reading past the end gives 0 bits, and
// advancing stops at the end.
class BitReader {
 public:
  explicit BitReader(ByteSpan data) : data_(data), total_(uint64_t{data.size()} * 8) {}

  // The next n (<= 25) bits, zero-filled past the end.
  uint32_t peek(unsigned n) const {
    const size_t byte = static_cast<size_t>(pos_ >> 3);
    uint32_t w = 0;
    if (byte + 4 <= data_.size()) {
      w = uint32_t{data_[byte]} << 24 | uint32_t{data_[byte + 1]} << 16 | uint32_t{data_[byte + 2]} << 8 |
          data_[byte + 3];
    } else {
      for (size_t i = 0; i < 4; ++i) w = w << 8 | (byte + i < data_.size() ? data_[byte + i] : 0u);
    }
    return (w << (pos_ & 7)) >> (32 - n);
  }
  void skip(uint64_t n) { pos_ = n >= total_ - pos_ ? total_ : pos_ + n; }
  void align() {
    if (pos_ & 7) skip(8 - (pos_ & 7));
  }
  uint64_t position() const { return pos_; }
  uint64_t bits_left() const { return total_ - pos_; }

 private:
  ByteSpan data_;
  uint64_t total_;
  uint64_t pos_ = 0;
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
std::optional<Code> match_code(BitReader& reader, const CodeTable& table);

enum class Mode : uint8_t { Pass, Horizontal, Vertical, Extension, Invalid };
struct ModeCode {
  Mode mode;
  int8_t offset;  // vertical offset -3..3
  uint8_t length;
};
// The two-dimensional mode code at the reader, without advancing.
ModeCode peek_mode(const BitReader& reader);

}  // namespace quorvel::core::filters::ccitt
