// List markers: whether a line opens with a bullet or a short number, and
// the number a tagged item's label stands for (decimal, roman or letters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "output/model/ir.h"

namespace quorvel::output {

struct FoundMarker {
  Marker marker;
  size_t chars = 0;  // white space before and after included
  bool operator==(const FoundMarker&) const = default;
};

enum class LetterCase : uint8_t { Upper, Lower };

// "*", "-", U+2013, U+2022, U+25AA, U+25CF, U+25E6.
bool is_bullet(char32_t c);

// ASCII digits only, at least one, as an unsigned 32-bit number.
std::optional<uint32_t> decimal_u32(std::string_view digits);

// A bullet or one to three digits with "." or ")", then white space.
std::optional<FoundMarker> list_marker(std::string_view text);
// ASCII digits, optionally followed by one "." or ")".
std::optional<uint32_t> label_marker(std::string_view text);
std::optional<uint32_t> roman_label(std::string_view text, LetterCase c);
// One letter repeated: a = 1, z = 26, aa = 27.
std::optional<uint32_t> alpha_label(std::string_view text, LetterCase c);

}  // namespace quorvel::output
