// Glyph names to Unicode: the Adobe Glyph List rules (uniXXXX, uXXXX[XX],
// ligature components joined by "_", suffixes after "."), with the glyph
// names of TeX math fonts that the list lacks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::encoding {

// The glyph list's text for exactly this name (possibly several code points).
std::optional<std::string_view> agl_text(std::string_view name);

// One character for a glyph name: uniXXXX, uXXXX..uXXXXXX, a single ASCII
// letter, a one-character glyph list entry, or a TeX math name.
std::optional<char32_t> glyph_to_unicode(std::string_view name);

// The full text of a glyph name, ligatures included ("f_f_i" gives "ffi",
// "uni00410042" gives "AB", "a.sc" gives "a"); none when any part is unknown.
std::optional<std::string> glyph_to_text(std::string_view name);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

}  // namespace quorvel::encoding
