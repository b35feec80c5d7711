/*
 * Builds canonical prefix-code tables and decodes integers with them, one bit at a time.
 * Table::make turns a list of lines into the first code, code count and start offset for each
 * length, and Table::decode lengthens a code until it falls within one of those ranges. The
 * standard lists, plain code lengths and tables segments all pass through make and so share its
 * checks. The caller's BitReader carries the position from one read to the next.
 */
#include "core/filters/jbig2/huffman.h"

#include <algorithm>

#include "core/numeric.h"

namespace quorvel::core::filters::jbig2 {

// The length is checked first, so a failed read consumes nothing and the dereference of bit()
// below cannot meet an empty value. Asking for 0 bits gives 0.
std::optional<uint32_t> BitReader::bits(uint32_t n) {
  if (bits_left() < n) return std::nullopt;
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v = (v << 1) | *bit();
  return v;
}

std::optional<uint32_t> read_bits(BitReader& reader, uint32_t n) { return reader.bits(n); }

// Takes over the lines and assigns their codes. A line with prefix length 0 stays in the table but
// gets no code; if that holds for every line, the table is refused unless allow_empty is set.
Jbig2Result<Table> Table::make(std::vector<TableLine> lines, bool allow_empty) {
  Table t;
  std::array<uint32_t, 33> len_count{};
  for (const TableLine& l : lines) {
    if (l.range_len > 32) return jbig2_fail(Jbig2Error::malformed("Huffman range longer than a value"));
    // This must come before the count below, whose array has slots for lengths 0 to 32 only.
    if (l.pref_len > 32) return jbig2_fail(Jbig2Error::malformed("Huffman prefix longer than a code word"));
    ++len_count[l.pref_len];
    t.len_max_ = std::max<uint32_t>(t.len_max_, l.pref_len);
  }
  // Lines without a code must not shift the first code of length 1, which is computed from this
  // slot.
  len_count[0] = 0;
  // T.88 B.3: canonical codes, consecutive within each length in line order.
  uint64_t first = 0;
  uint32_t start = 0;
  t.order_.reserve(lines.size());
  for (uint32_t len = 1; len <= t.len_max_; ++len) {
    // The first code of a length follows the last code of the length before, with a zero bit
    // appended. Lengths 1, 2, 3, 3 give first codes 0, 2 and 6, so the codes are 0, 10, 110 and
    // 111. The cap keeps the doubling from overflowing.
    first = std::min<uint64_t>((first + len_count[len - 1]) * 2, UINT64_MAX / 4);
    // Codes of length len must fit below 2^len; three codes of length 1 fail here, as 0 + 3 > 2.
    // Lengths without codes are exempt, because first may run past the limit once the code space
    // is full.
    if (len_count[len] != 0 && first + len_count[len] > (uint64_t{1} << len))
      return jbig2_fail(Jbig2Error::malformed("Huffman code lengths over-subscribe the code space"));
    t.first_code_[len] = static_cast<uint32_t>(std::min<uint64_t>(first, UINT32_MAX));
    t.count_[len] = len_count[len];
    t.start_[len] = start;
    for (uint32_t i = 0; i < lines.size(); ++i)
      if (lines[i].pref_len == len) t.order_.push_back(i);
    start += len_count[len];
  }
  if (t.order_.empty() && !allow_empty) return jbig2_fail(Jbig2Error::malformed("Huffman table assigns no codes"));
  t.lines_ = std::move(lines);
  return t;
}

bool Table::has_oob() const {
  return std::any_of(lines_.begin(), lines_.end(), [](const TableLine& l) { return l.kind == LineKind::Oob; });
}

// An empty HuffValue is a successful OOB, distinct from an error. After an error the reader stays
// past the bits already consumed.
Jbig2Result<HuffValue> Table::decode(BitReader& reader) const {
  uint64_t code = 0;
  for (uint32_t len = 1; len <= len_max_; ++len) {
    auto b = reader.bit();
    if (!b) return jbig2_fail(jerr::Truncated{});
    code = (code << 1) | *b;
    // A code matches when it lies in the run of codes of its length. In Table B.1 the bits 10 fail
    // at length 1 and match at length 2, giving the line that starts at 16; an 8-bit offset of 5
    // then yields 21.
    if (count_[len] == 0 || code < first_code_[len] || code - first_code_[len] >= count_[len]) continue;
    const TableLine& line = lines_[order_[start_[len] + (code - first_code_[len])]];
    if (line.kind == LineKind::Oob) return HuffValue{};
    auto off = reader.bits(line.range_len);
    if (!off) return jbig2_fail(jerr::Truncated{});
    // A lower range line counts downwards: start -257 with offset 3 gives -260. The sum is made in
    // 64 bits because the offset can be as large as 2^32 - 1.
    const int64_t v = line.kind == LineKind::Lower ? int64_t{line.range_low} - *off : int64_t{line.range_low} + *off;
    if (v < INT32_MIN || v > INT32_MAX)
      return jbig2_fail(Jbig2Error::malformed("Huffman value outside the codable range"));
    return HuffValue{static_cast<int32_t>(v)};
  }
  return jbig2_fail(Jbig2Error::malformed("no such Huffman code"));
}

namespace {

struct Std {
  int32_t low;
  uint8_t pref;
  uint8_t range;
};
constexpr uint8_t kLower = 0xFE;  // marks the lower range line in the lists below
constexpr uint8_t kOob = 0xFF;

// T.88 Tables B.1 to B.15 as printed: normal lines, then the lower range
// line, the upper range line and the OOB line where the table has them.
// Entries are (RANGELOW, PREFLEN, RANGELEN); a RANGELEN of kLower marks the
// lower range line, kOob the OOB line.
const std::vector<Std> kStd[15] = {
    {{0, 1, 4}, {16, 2, 8}, {272, 3, 16}, {65808, 3, 32}},
    {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 3}, {11, 5, 6}, {75, 6, 32}, {0, 6, kOob}},
    {{-256, 8, 8}, {0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 3}, {11, 5, 6}, {-257, 8, kLower}, {75, 7, 32}, {0, 6, kOob}},
    {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 3}, {12, 5, 6}, {76, 5, 32}},
    {{-255, 7, 8}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 3}, {12, 5, 6}, {-256, 7, kLower}, {76, 6, 32}},
    {{-2048, 5, 10}, {-1024, 4, 9}, {-512, 4, 8}, {-256, 4, 7}, {-128, 5, 6}, {-64, 5, 5}, {-32, 4, 5}, {0, 2, 7},
     {128, 3, 7}, {256, 3, 8}, {512, 4, 9}, {1024, 4, 10}, {-2049, 6, kLower}, {2048, 6, 32}},
    {{-1024, 4, 9}, {-512, 3, 8}, {-256, 4, 7}, {-128, 5, 6}, {-64, 5, 5}, {-32, 4, 5}, {0, 4, 5}, {32, 5, 5},
     {64, 5, 6}, {128, 4, 7}, {256, 3, 8}, {512, 3, 9}, {1024, 3, 10}, {-1025, 5, kLower}, {2048, 5, 32}},
    {{-15, 8, 3}, {-7, 9, 1}, {-5, 8, 1}, {-3, 9, 0}, {-2, 7, 0}, {-1, 4, 0}, {0, 2, 1}, {2, 5, 0}, {3, 6, 0},
     {4, 3, 4}, {20, 6, 1}, {22, 4, 4}, {38, 4, 5}, {70, 5, 6}, {134, 5, 7}, {262, 6, 7}, {390, 7, 8}, {646, 6, 10},
     {-16, 9, kLower}, {1670, 9, 32}, {0, 2, kOob}},
    {{-31, 8, 4}, {-15, 9, 2}, {-11, 8, 2}, {-7, 9, 1}, {-5, 7, 1}, {-3, 4, 1}, {-1, 3, 1}, {1, 3, 1}, {3, 5, 1},
     {5, 6, 1}, {7, 3, 5}, {39, 6, 2}, {43, 4, 5}, {75, 4, 6}, {139, 5, 7}, {267, 5, 8}, {523, 6, 8}, {779, 7, 9},
     {1291, 6, 11}, {-32, 9, kLower}, {3339, 9, 32}, {0, 2, kOob}},
    {{-21, 7, 4}, {-5, 8, 0}, {-4, 7, 0}, {-3, 5, 0}, {-2, 2, 2}, {2, 5, 0}, {3, 6, 0}, {4, 7, 0}, {5, 8, 0},
     {6, 2, 6}, {70, 5, 5}, {102, 6, 5}, {134, 6, 6}, {198, 6, 7}, {326, 6, 8}, {582, 6, 9}, {1094, 6, 10},
     {2118, 7, 11}, {-22, 8, kLower}, {4166, 8, 32}, {0, 2, kOob}},
    {{1, 1, 0}, {2, 2, 1}, {4, 4, 0}, {5, 4, 1}, {7, 5, 1}, {9, 5, 2}, {13, 6, 2}, {17, 7, 2}, {21, 7, 3}, {29, 7, 4},
     {45, 7, 5}, {77, 7, 6}, {141, 7, 32}},
    {{1, 1, 0}, {2, 2, 0}, {3, 3, 1}, {5, 5, 0}, {6, 5, 1}, {8, 6, 1}, {10, 7, 0}, {11, 7, 1}, {13, 7, 2}, {17, 7, 3},
     {25, 7, 4}, {41, 8, 5}, {73, 8, 32}},
    {{1, 1, 0}, {2, 3, 0}, {3, 4, 0}, {4, 5, 0}, {5, 4, 1}, {7, 3, 3}, {15, 6, 1}, {17, 6, 2}, {21, 6, 3}, {29, 6, 4},
     {45, 6, 5}, {77, 7, 6}, {141, 7, 32}},
    {{-2, 3, 0}, {-1, 3, 0}, {0, 1, 0}, {1, 3, 0}, {2, 3, 0}},
    {{-24, 7, 4}, {-8, 6, 2}, {-4, 5, 1}, {-2, 4, 0}, {-1, 3, 0}, {0, 1, 0}, {1, 3, 0}, {2, 4, 0}, {3, 5, 1},
     {5, 6, 2}, {9, 7, 4}, {-25, 7, kLower}, {25, 7, 32}},
};

std::array<Table, 15> build_standard() {
  std::array<Table, 15> out;
  for (size_t n = 0; n < 15; ++n) {
    std::vector<TableLine> lines;
    for (const Std& s : kStd[n]) {
      // The markers are translated here because Table::make refuses range lengths above 32. An
      // upper range line needs no kind of its own: it counts up from its start like a normal line,
      // with a 32-bit offset.
      if (s.range == kLower) lines.push_back({s.low, s.pref, 32, LineKind::Lower});
      else if (s.range == kOob) lines.push_back({0, s.pref, 0, LineKind::Oob});
      else lines.push_back({s.low, s.pref, s.range, LineKind::Normal});
    }
    auto t = Table::make(std::move(lines), false);
    // The lists are constants, so a failure here is a fault in the program and not in the input;
    // hence an exception instead of a result.
    if (!t) throw InternalFault("a standard JBIG2 Huffman table does not build");
    out[n] = std::move(*t);
  }
  return out;
}

}  // namespace

const Table& standard(int n) {
  // Built on the first call, which C++ makes thread-safe for a local static. The returned
  // references stay valid until the program ends.
  static const std::array<Table, 15> tables = build_standard();
  if (n < 1 || n > 15) throw InternalFault("no such standard JBIG2 Huffman table");
  return tables[static_cast<size_t>(n - 1)];
}

// Hands out the custom tables in the order they were referred to. The cursor moves only on
// success, and the caller gets a copy, which is why the line count is charged.
Jbig2Result<Table> take_custom(std::span<const Table* const> tables, size_t& cursor, std::string_view message,
                               uint64_t& work) {
  if (cursor >= tables.size()) return jbig2_fail(Jbig2Error::malformed(message));
  const Table& t = *tables[cursor];
  if (auto c = charge(work, t.line_count()); !c) return jbig2_fail(c.error());
  ++cursor;
  return t;
}

// Each index becomes the value of its code. Lengths 2, 0, 1 give value 2 the code 0, value 0 the
// code 10, and value 1 none.
Jbig2Result<Table> from_code_lengths(std::span<const uint8_t> lengths, bool allow_empty) {
  // Keeps the highest index within int32_t, since it is stored as range_low.
  if (lengths.size() > 0x80000000u) return jbig2_fail(Jbig2Error::malformed("Huffman code list longer than a value"));
  std::vector<TableLine> lines(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) lines[i] = {static_cast<int32_t>(i), lengths[i], 0, LineKind::Normal};
  return Table::make(std::move(lines), allow_empty);
}

Jbig2Result<std::span<const uint8_t>> read_refinement_data(BitReader& reader, const Table& size_table) {
  auto size = size_table.decode(reader);
  if (!size) return jbig2_fail(size.error());
  if (!*size) return jbig2_fail(Jbig2Error::malformed("unexpected OOB decoding a refinement data size"));
  if (**size < 0) return jbig2_fail(Jbig2Error::malformed("negative refinement data size"));
  reader.align();
  const size_t n = static_cast<size_t>(**size);
  // Must precede the two steps below: neither first() nor skip_bytes() checks the length. The
  // returned span views the reader's data and owns nothing.
  if (reader.bytes_left() < n) return jbig2_fail(jerr::Truncated{});
  auto bytes = reader.rest().first(n);
  reader.skip_bytes(n);
  return bytes;
}

Jbig2Result<Table> parse_tables_segment(std::span<const uint8_t> data, uint64_t& work) {
  if (data.empty()) return jbig2_fail(jerr::Truncated{});
  const uint8_t flags = data[0];
  if (flags & 0x80) return jbig2_fail(Jbig2Error::malformed("reserved bit set in the Huffman table flags"));
  if (data.size() < 9) return jbig2_fail(jerr::Truncated{});
  const bool htoob = flags & 1;
  // Both field widths are stored less one. Flags of 0x42 mean 2-bit prefix lengths, 5-bit range
  // lengths and no OOB line.
  const uint32_t htps = ((flags >> 1) & 7) + 1;
  const uint32_t htrs = ((flags >> 4) & 7) + 1;
  auto be32 = [&](size_t i) {
    return static_cast<int32_t>((uint32_t{data[i]} << 24) | (uint32_t{data[i + 1]} << 16) | (uint32_t{data[i + 2]} << 8) |
                                data[i + 3]);
  };
  const int32_t low = be32(1);
  const int32_t high = be32(5);
  // Each line covers at least one value, so the span from low to high bounds the number of lines,
  // with 4096 as the ceiling. The minimum of 1 matches the loop, whose body runs even when high is
  // not above low.
  const uint64_t limit = static_cast<uint64_t>(std::clamp<int64_t>(int64_t{high} - low, 1, 4096));
  // The lines that the remaining bits can hold; the charge uses the smaller bound, so a short
  // segment with a wide range is not charged for lines it cannot contain.
  const uint64_t fit = (static_cast<uint64_t>(data.size() - 9) * 8) / (htps + htrs);
  if (auto c = charge(work, std::min(limit, fit) * 256 + 17152); !c) return jbig2_fail(c.error());
  BitReader r(data.subspan(9));
  std::vector<TableLine> lines;
  int64_t cur = low;
  do {
    if (lines.size() >= limit) return jbig2_fail(Jbig2Error::malformed("too many Huffman table lines"));
    auto pref = r.bits(htps);
    auto range = r.bits(htrs);
    if (!pref || !range) return jbig2_fail(jerr::Truncated{});
    if (*range > 32) return jbig2_fail(Jbig2Error::malformed("Huffman range longer than a value"));
    lines.push_back({static_cast<int32_t>(cur), static_cast<uint8_t>(*pref), static_cast<uint8_t>(*range), LineKind::Normal});
    // The next line starts where this one ends: from 0 with range length 4 it is 16. The cap keeps
    // cur within int32_t for the cast above.
    cur = std::min<int64_t>(cur + (int64_t{1} << *range), INT32_MAX);
  } while (cur < high);
  // The lower, upper and OOB lines are read and added in this order. It decides which code each
  // gets among lines of equal prefix length.
  auto lower = r.bits(htps);
  if (!lower) return jbig2_fail(jerr::Truncated{});
  // At INT32_MIN, low - 1 would overflow. The line is then accepted only without a code and just
  // keeps its place.
  if (low == INT32_MIN) {
    if (*lower != 0) return jbig2_fail(Jbig2Error::malformed("Huffman lower range line below the codable range"));
    lines.push_back({INT32_MIN, 0, 32, LineKind::Lower});
  } else {
    lines.push_back({low - 1, static_cast<uint8_t>(*lower), 32, LineKind::Lower});
  }
  auto upper = r.bits(htps);
  if (!upper) return jbig2_fail(jerr::Truncated{});
  lines.push_back({high, static_cast<uint8_t>(*upper), 32, LineKind::Normal});
  if (htoob) {
    auto oob = r.bits(htps);
    if (!oob) return jbig2_fail(jerr::Truncated{});
    lines.push_back({0, static_cast<uint8_t>(*oob), 0, LineKind::Oob});
  }
  return Table::make(std::move(lines), false);
}

}  // namespace quorvel::core::filters::jbig2
