// The one fact text extraction reads from an embedded TrueType or OpenType
// program: whether its cmap table has a Windows (platform 3) subtable, which
// marks a font built for Windows code pages.
#pragma once

#include "core/bytes.h"

namespace quorvel::text::sfnt {

// False for anything that is not an sfnt with such a subtable, truncated
// tables included; the subtables themselves are never parsed.
bool cmap_platforms(core::ByteSpan data);

}  // namespace quorvel::text::sfnt
