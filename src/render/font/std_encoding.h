#pragma once
// StandardEncoding names for the font programs (CFF encoding 0, seac).

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::render {

std::optional<std::string_view> standard_encoding_glyph(std::uint32_t code);

}  // namespace quorvel::render
