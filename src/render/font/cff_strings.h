#pragma once
// The 391 standard strings of CFF: string ids below 391 name these; higher
// ids index the font's String INDEX.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::render::cff {

inline constexpr std::size_t kStandardStringCount = 391;
extern const std::array<std::string_view, kStandardStringCount> kStandardStrings;

// Id of a standard string by exact match, or none.
std::optional<std::uint16_t> standard_string_id(std::string_view name);

}  // namespace quorvel::render::cff
