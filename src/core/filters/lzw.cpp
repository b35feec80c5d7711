/*
 * Expands LZW data into bytes, then hands the result to the predictor stage. The decoder rebuilds
 * the string table as it reads: each code after the first since a clear adds one entry while there
 * is room, and the code width follows the table's size. Truncated input or an impossible code ends
 * decoding with what was produced so far.
 */
#include "core/filters/lzw.h"

#include <array>

#include "core/filters/params.h"
#include "core/filters/predictor.h"

namespace quorvel::core::filters::lzw {

namespace {

constexpr unsigned kTableSize = 4096;
constexpr unsigned kClear = 256;
constexpr unsigned kEnd = 257;
constexpr unsigned kFirstFree = 258;

// Each entry is its prefix code plus one byte, so adding an entry costs
// nothing and a string is written back to front straight into the output.
struct Entry {
  uint16_t prefix;
  uint16_t length;
  uint8_t last;
  // Kept so that a new entry's last byte is found without walking the chain.
  uint8_t first;
};

}  // namespace

Result<ByteVec> decode(ByteSpan input, const Dict* params) {
  unsigned early = 1;
  if (params) {
    if (const Object* v = params->get("EarlyChange")) {
      if (auto n = number_of(*v, BoolAs::Number)) early = *n != 0 ? 1 : 0;
    }
  }
  std::array<Entry, kTableSize> table;
  for (unsigned i = 0; i < 256; ++i) table[i] = {0, 1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  unsigned next = kFirstFree;
  unsigned width = 9;
  int prev = -1;
  ByteVec out;
  out.reserve(std::min<size_t>(input.size() * 3, kMaxDecodedSize));

  const uint64_t total_bits = uint64_t{input.size()} * 8;
  uint64_t bitpos = 0;
  while (total_bits - bitpos >= width) {
    if (out.size() > kMaxDecodedSize) return fail(Error::decode("lzw: decoded stream exceeds size limit"));
    // Up to 12 bits from at most 3 bytes starting at the current byte.
    const size_t byte = static_cast<size_t>(bitpos / 8);
    uint32_t window = uint32_t{input[byte]} << 16;
    if (byte + 1 < input.size()) window |= uint32_t{input[byte + 1]} << 8;
    if (byte + 2 < input.size()) window |= input[byte + 2];
    // At bit 9 with width 9, the window starts at byte 1, and a shift of 14 leaves the nine wanted
    // bits lowest.
    const unsigned code = (window >> (24 - bitpos % 8 - width)) & ((1u << width) - 1);
    bitpos += width;

    if (code == kClear) {
      next = kFirstFree;
      width = 9;
      prev = -1;
      continue;
    }
    if (code == kEnd) break;
    if (code < next) {
      if (prev >= 0 && next < kTableSize) {
        const Entry& p = table[static_cast<unsigned>(prev)];
        table[next] = {static_cast<uint16_t>(prev), static_cast<uint16_t>(p.length + 1), table[code].first, p.first};
        ++next;
      }
    } else if (code == next && prev >= 0 && next < kTableSize) {
      // The code being defined right now: its string is the previous one plus that string's own
      // first byte, so the entry must exist before it is written out.
      const Entry& p = table[static_cast<unsigned>(prev)];
      table[next] = {static_cast<uint16_t>(prev), static_cast<uint16_t>(p.length + 1), p.first, p.first};
      ++next;
    } else {
      break;  // a code the table cannot have: keep what was decoded
    }
    const Entry* e = &table[code];
    const size_t len = e->length;
    out.resize(out.size() + len);
    uint8_t* w = out.data() + out.size();
    unsigned c = code;
    for (size_t i = 0; i < len; ++i) {
      *--w = table[c].last;
      c = table[c].prefix;
    }
    // With early 1 the width becomes 10 once next reaches 511, otherwise at 512. It stops at 12,
    // even when the table is full.
    if (width < 12 && next + early >= (1u << width)) ++width;
    prev = static_cast<int>(code);
  }
  return predictor::post_pass(std::move(out), params);
}

}  // namespace quorvel::core::filters::lzw
