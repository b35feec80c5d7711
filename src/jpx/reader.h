// A bounds-checked big-endian reader over a byte range, shared by the box
// and marker parsers. Reads past the end return 0; callers check has() first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "jpx/records.h"

namespace quorvel::jpx {

using ByteSpan = std::span<const uint8_t>;

class Reader {
 public:
  explicit Reader(ByteSpan data) : data_(data) {}

  size_t pos() const { return pos_; }
  // Cannot wrap: pos_ starts at 0 and each method that moves it checks or clamps first, so it
  // stays within data_.size().
  size_t left() const { return data_.size() - pos_; }
  bool has(size_t n) const { return left() >= n; }
  ByteSpan data() const { return data_; }
  ByteSpan rest() const { return data_.subspan(pos_); }

  uint8_t u8() { return has(1) ? data_[pos_++] : 0; }
  // A failed read does not move: with one byte left this returns 0 and u8() can still read that
  // byte.
  uint16_t u16() {
    if (!has(2)) return 0;
    uint16_t v = static_cast<uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    if (!has(4)) return 0;
    // Each byte is widened before its shift, as 0x80 or more shifted by 24 does not fit an int.
    uint32_t v = uint32_t{data_[pos_]} << 24 | uint32_t{data_[pos_ + 1]} << 16 | uint32_t{data_[pos_ + 2]} << 8 |
                 uint32_t{data_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  // Clamps instead of failing: asking for 10 bytes with 4 left yields 4.
  ByteSpan take(size_t n) {
    if (!has(n)) n = left();
    ByteSpan s = data_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  void seek(size_t p) { pos_ = p < data_.size() ? p : data_.size(); }

 private:
  ByteSpan data_;
  size_t pos_ = 0;
};

inline std::unexpected<JpxError> truncated(std::string_view label) { return malformed(cat(label, ": truncated")); }

}  // namespace quorvel::jpx
