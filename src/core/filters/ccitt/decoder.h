// ITU-T T.4 (Group 3, one- and two-dimensional) and T.6 (Group 4) decoding
// into a bi-level bitmap, lenient at the end of the data.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/filters/ccitt/codes.h"
#include "core/filters/jbig2/bitmap.h"

namespace quorvel::core::filters::ccitt {

using jbig2::Bitmap;

struct FaxParams {
  uint32_t columns = 1728;
  uint32_t rows = 0;  // 0: until the data ends
  int32_t k = 0;      // < 0 pure 2D (T.6), 0 pure 1D, > 0 mixed with tag bits
  bool end_of_line = false;
  bool encoded_byte_align = false;
};

namespace cerr {
struct NoSuchCode {};
struct RunPastEnd {};
struct Malformed {
  std::string_view what;
};
struct Unsupported {
  std::string_view what;
};
struct UnusableParameter {
  std::string_view what;
};
struct TooLarge {
  uint32_t columns;
  uint32_t rows;
};
}  // namespace cerr

class CcittError {
 public:
  using Variant = std::variant<cerr::NoSuchCode, cerr::RunPastEnd, cerr::Malformed, cerr::Unsupported,
                               cerr::UnusableParameter, cerr::TooLarge>;
  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  CcittError(V&& v) : v_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant payload

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  std::string display() const;

 private:
  Variant v_;
};

template <class T>
using CcittResult = std::expected<T, CcittError>;

// The row decoder: the reference and current rows as changing elements
// (even entries start black runs, odd entries end them).
class Rows {
 public:
  Rows(ByteSpan data, const FaxParams& params);

  // One row into current(); false when the data has ended.
  CcittResult<bool> next_row();
  // Up to count rows into a new columns x count bitmap; missing rows stay white.
  CcittResult<Bitmap> paint(uint32_t count);
  // EOL codes at the reader: 0, 1, or 2 for two in a row (EOFB or RTC).
  unsigned consume_eols();

  const std::vector<uint32_t>& current() const { return cur_; }
  // The current row becomes the reference row.
  void advance() { ref_.swap(cur_); }
  const BitReader& reader() const { return reader_; }
  uint32_t columns() const { return columns_; }

 private:
  CcittResult<void> decode_1d();
  CcittResult<void> decode_2d();
  uint32_t read_run(const CodeTable& table);
  void record(uint32_t pos);

  const CodeTable* white_ = &white_codes();
  const CodeTable* black_ = &black_codes();
  std::vector<uint32_t> ref_;
  std::vector<uint32_t> cur_;
  BitReader reader_;
  uint32_t columns_;
  int32_t k_;
  bool eols_expected_;
  bool byte_align_;
};

// Paints one row's changing elements into a row of columns pixels.
void paint_row(uint8_t* row, uint32_t columns, std::span<const uint32_t> elements);

CcittResult<Bitmap> decode(ByteSpan data, const FaxParams& params);
// The same rows as decode, packed: ceil(columns / 8) bytes a row, MSB first.
// Black is a 1 bit when black_is_1; otherwise every bit, padding included,
// is the inverse of that.
CcittResult<ByteVec> decode_packed(ByteSpan data, const FaxParams& params, bool black_is_1);

}  // namespace quorvel::core::filters::ccitt
