/*
 * Decodes, encodes, repairs and checks UTF-8. The readers share sequence_length, which either
 * accepts a whole sequence or says how many bytes of a broken one to skip; decoding and repair
 * then put one U+FFFD in place of that stretch, while the validity check stops there.
 */
#include "core/utf8.h"

#include <cstddef>

namespace quorvel::core {
namespace {

// Length of the well-formed sequence at b[i] (Unicode 3.9, table 3-7), or 0.
std::size_t sequence_length(std::span<const std::uint8_t> b, std::size_t i,
                            std::size_t* maximal_prefix) {
  std::uint8_t c = b[i];
  *maximal_prefix = 1;
  if (c < 0x80) return 1;
  int len;
  // Range of the second byte, narrowed for four leads: E0 and F0 would otherwise admit overlong
  // forms, ED surrogates, and F4 values above U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    std::size_t j = i + static_cast<std::size_t>(k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    // For E2 82 41 this returns 0 with a prefix of 2, so one replacement covers E2 82 and 41 is
    // read afresh.
    if (j >= b.size() || b[j] < l || b[j] > h) return 0;
    *maximal_prefix = static_cast<std::size_t>(k) + 1;
  }
  return static_cast<std::size_t>(len);
}

}  // namespace

// Needs i < s.size(), since the lead byte is read unchecked. The index advances by at least one,
// so a loop over broken input ends.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  std::span<const std::uint8_t> b(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  std::size_t prefix = 1;
  std::size_t len = sequence_length(b, i, &prefix);
  if (len == 0) {
    i += prefix;
    return 0xFFFD;
  }
  // The shift leaves the lead byte's payload bits: for E2 82 AC the mask is 0F, giving 2, then 82,
  // then 20AC in hex.
  char32_t cp = len == 1 ? b[i] : b[i] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b[i + k] & 0x3F);
  i += len;
  return cp;
}

// Expects a scalar value: surrogates and values above 10FFFF are not checked for.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_lossy(std::span<const std::uint8_t> b) {
  std::string out;
  out.reserve(b.size());
  append_utf8_lossy(out, b);
  return out;
}

void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::size_t ascii = i;
    while (ascii < b.size() && b[ascii] < 0x80) ++ascii;
    if (ascii > i) {  // ASCII runs are valid as they stand
      out.append(reinterpret_cast<const char*>(b.data() + i), ascii - i);
      i = ascii;
      continue;
    }
    std::size_t prefix = 1;
    std::size_t len = sequence_length(b, i, &prefix);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      i += prefix;
    } else {
      out.append(reinterpret_cast<const char*>(b.data() + i), len);
      i += len;
    }
  }
}

bool is_valid_utf8(std::span<const std::uint8_t> b) {
  std::size_t i = 0;
  while (i < b.size()) {
    std::size_t prefix = 1;
    std::size_t len = sequence_length(b, i, &prefix);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

}  // namespace quorvel::core
