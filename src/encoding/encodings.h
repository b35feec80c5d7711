// The standard single-byte encodings of simple fonts: StandardEncoding,
// WinAnsiEncoding, MacRomanEncoding (with the Mac OS Roman additions that
// TrueType fonts use, ISO 32000-1 9.6.6.4) and the built-in encodings of the
// Symbol and ZapfDingbats fonts (ISO 32000-1 Annex D).
//
// All code-to-name functions share one shape (GlyphNameFn), and all
// code-to-character functions another (CharFn), so a caller can pick one of
// each per font and apply it to every code. Names are static strings.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::encoding {

using GlyphNameFn = std::optional<std::string_view> (*)(uint8_t code);
using CharFn = std::optional<char32_t> (*)(uint8_t code);

std::optional<std::string_view> standard_encoding_name(uint8_t code);
std::optional<char32_t> standard(uint8_t code);

std::optional<std::string_view> win_ansi_glyph_name(uint8_t code);
std::optional<char32_t> win_ansi(uint8_t code);

std::optional<std::string_view> mac_roman_glyph_name(uint8_t code);
std::optional<char32_t> mac_roman(uint8_t code);
// The Mac OS Roman code of a character (U+2126 OHM SIGN shares 0xBD with
// U+03A9); none for characters the encoding lacks, control characters included.
std::optional<uint8_t> mac_os_roman_code(char32_t c);

std::optional<std::string_view> symbol_glyph_name(uint8_t code);
std::optional<char32_t> symbol(uint8_t code);

std::optional<std::string_view> zapf_dingbats_glyph_name(uint8_t code);
std::optional<char32_t> zapf_dingbats(uint8_t code);

}  // namespace quorvel::encoding
