// What text extraction reads of an embedded TrueType or OpenType program's
// table directory: where a table is, and whether its cmap table has a
// Windows (platform 3) subtable, which marks a font built for Windows code
// pages.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.h"

namespace quorvel::text::sfnt {

struct Table {
  uint64_t offset = 0;  // inside the data
  uint64_t length = 0;  // as recorded; the table may run past the data's end
};

// Whether the data starts as an sfnt does: 00 01 00 00, "true" or "OTTO".
bool is_sfnt(core::ByteSpan data);

// The first table of the tag ("cmap", "CFF ") in an sfnt's directory; none
// when the data is no sfnt, has no such table or its offset lies outside.
std::optional<Table> find_table(core::ByteSpan data, const char (&tag)[5]);

// False for anything that is not an sfnt with such a subtable, truncated
// tables included; the subtables themselves are never parsed.
bool cmap_platforms(core::ByteSpan data);

}  // namespace quorvel::text::sfnt
