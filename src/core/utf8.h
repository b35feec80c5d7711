// UTF-8: encoding code points, and reading bytes with every ill-formed
// sequence replaced by one U+FFFD (the maximal-subpart rule of Unicode 3.9).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::core {

void append_utf8(std::string& out, char32_t cp);
void append_utf8_lossy(std::string& out, std::span<const std::uint8_t> bytes);
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
// The scalar at s[i], advancing i past it; an ill-formed sequence reads as
// one U+FFFD and i moves past its maximal subpart.
char32_t next_code_point(std::string_view s, std::size_t& i);

}  // namespace quorvel::core
