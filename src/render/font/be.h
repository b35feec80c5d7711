/*
 * Decodes integers stored high byte first. The readers hold no position, so callers advance their
 * own offset by the size they read.
 */
#pragma once
// Bounds-checked big-endian reads over font bytes: every accessor answers
// none instead of reading past the end.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::render::font_bytes {

using Span = std::span<const std::uint8_t>;

// Written as a subtraction because pos + n could wrap for a huge offset. With 10 bytes, two at 8
// fit and two at 9 do not.
inline bool has(Span d, std::uint64_t pos, std::uint64_t n) {
  return pos <= d.size() && n <= d.size() - pos;
}
inline std::optional<std::uint8_t> u8(Span d, std::uint64_t pos) {
  if (!has(d, pos, 1)) return std::nullopt;
  return d[pos];
}
inline std::optional<std::uint16_t> u16(Span d, std::uint64_t pos) {
  if (!has(d, pos, 2)) return std::nullopt;
  return static_cast<std::uint16_t>((d[pos] << 8) | d[pos + 1]);
}
inline std::optional<std::int16_t> i16(Span d, std::uint64_t pos) {
  auto v = u16(d, pos);
  if (!v) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}
inline std::optional<std::uint32_t> u32(Span d, std::uint64_t pos) {
  if (!has(d, pos, 4)) return std::nullopt;
  // Each byte is widened first, since shifting a promoted int by 24 could reach its sign bit.
  return (std::uint32_t{d[pos]} << 24) | (std::uint32_t{d[pos + 1]} << 16) |
         (std::uint32_t{d[pos + 2]} << 8) | std::uint32_t{d[pos + 3]};
}
// Unsigned big-endian integer of 1 to 4 bytes.
inline std::optional<std::uint32_t> uN(Span d, std::uint64_t pos, unsigned n) {
  if (n < 1 || n > 4 || !has(d, pos, n)) return std::nullopt;
  std::uint32_t v = 0;
  // Bytes 01 02 03 give 0x010203, which is 66051.
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | d[pos + i];
  return v;
}

}  // namespace quorvel::render::font_bytes
