// The fourteen standard Type 1 fonts every PDF consumer provides: what the
// write side sets all text in. Each answers which single-byte codes spell a
// text, and how wide a character or a text is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bytes.h"
#include "write/error.h"

namespace quorvel::write::font {

enum class Standard14 : uint8_t {
  Helvetica, HelveticaBold, HelveticaOblique, HelveticaBoldOblique,
  TimesRoman, TimesBold, TimesItalic, TimesBoldItalic,
  Courier, CourierBold, CourierOblique, CourierBoldOblique,
  Symbol, ZapfDingbats,
};
inline constexpr int kStandard14Count = 14;

std::string_view base_name(Standard14 f);

// One byte per character, the lowest code of the font's table; the first
// character without one fails with Unencodable.
Result<core::ByteVec> encode(Standard14 f, std::string_view utf8);
Result<void> encode_into(Standard14 f, std::string_view utf8, core::ByteVec& out);
// The advance in thousandths of the size; none without a code or a metric.
std::optional<float> width(Standard14 f, char32_t c);
// size × sum of widths / 1000 in 32-bit floats. Symbol and ZapfDingbats have
// no metrics here, and the Helvetica and Times tables lack "Euro".
Result<float> text_width(Standard14 f, std::string_view utf8, float size);

// The code of a character in the font's table.
std::optional<uint8_t> code_of(Standard14 f, char32_t c);

}  // namespace quorvel::write::font
