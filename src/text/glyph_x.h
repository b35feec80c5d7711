// Whether a span keeps one x per character: only text that holds a
// character at U+0300 or above (combining marks, CJK, Arabic, ligatures)
// needs it, so plain Latin spans carry no list.
#pragma once

#include <string_view>

namespace quorvel::text {

bool keeps_glyph_x(std::string_view text);

}  // namespace quorvel::text
