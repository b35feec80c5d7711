#pragma once
// Font programs store glyph names as bytes; names become text with every
// ill-formed UTF-8 sequence replaced by U+FFFD.
#include "core/utf8.h"

namespace quorvel::render {
using core::is_valid_utf8;
using core::utf8_lossy;
}  // namespace quorvel::render
