// Huffman code tables of ITU-T T.88 Annex B: standard tables B.1 to B.15,
// custom tables from tables segments, and tables built from code lengths.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/filters/jbig2/bitmap.h"

namespace quorvel::core::filters::jbig2 {

enum class LineKind : uint8_t { Normal, Lower, Oob };

struct TableLine {
  int32_t range_low = 0;
  uint8_t pref_len = 0;
  uint8_t range_len = 0;
  LineKind kind = LineKind::Normal;
};

// Most significant bit first; the position never moves past the end.
class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> data) : data_(data) {}
  std::optional<uint32_t> bit() {
    if (pos_ >= data_.size() * 8) return std::nullopt;
    const uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1;
    ++pos_;
    return b;
  }
  // n bits (0 to 32), most significant first.
  std::optional<uint32_t> bits(uint32_t n);
  void align() { pos_ = (pos_ + 7) & ~size_t{7}; }
  // Bytes from the current (aligned) position to the end.
  size_t bytes_left() const { return pos_ >= data_.size() * 8 ? 0 : data_.size() - (pos_ >> 3); }
  std::span<const uint8_t> rest() const { return data_.subspan(data_.size() - bytes_left()); }
  void skip_bytes(size_t n) { pos_ += n * 8; }
  size_t bits_left() const { return data_.size() * 8 - pos_; }

 private:
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
};

// A decoded value or OOB (nullopt).
using HuffValue = std::optional<int32_t>;

class Table {
 public:
  static Jbig2Result<Table> make(std::vector<TableLine> lines, bool allow_empty);
  Jbig2Result<HuffValue> decode(BitReader& reader) const;
  bool has_oob() const;
  size_t line_count() const { return lines_.size(); }

 private:
  std::vector<TableLine> lines_;
  std::vector<uint32_t> order_;  // line indexes by (PREFLEN, line order)
  std::array<uint32_t, 33> first_code_{};
  std::array<uint32_t, 33> count_{};
  std::array<uint32_t, 33> start_{};
  uint32_t len_max_ = 0;
};

// Standard table B.n, n from 1 to 15 (built once, then shared).
const Table& standard(int n);

Jbig2Result<Table> take_custom(std::span<const Table* const> tables, size_t& cursor, std::string_view message,
                               uint64_t& work);
Jbig2Result<Table> from_code_lengths(std::span<const uint8_t> lengths, bool allow_empty);
std::optional<uint32_t> read_bits(BitReader& reader, uint32_t n);

// A Huffman-coded refinement's arithmetic data: its size by the table, then
// that many bytes from the next byte boundary; the reader moves past them.
Jbig2Result<std::span<const uint8_t>> read_refinement_data(BitReader& reader, const Table& size_table);

// The data of a tables segment (type 53) as a table.
Jbig2Result<Table> parse_tables_segment(std::span<const uint8_t> data, uint64_t& work);

}  // namespace quorvel::core::filters::jbig2
