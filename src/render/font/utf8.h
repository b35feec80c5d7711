#pragma once
// Font programs store glyph names as bytes; names become text with every
// ill-formed UTF-8 sequence replaced by U+FFFD.

#include <cstdint>
#include <span>
#include <string>

namespace quorvel::render {

std::string utf8_lossy(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::render
