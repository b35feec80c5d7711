/*
 * Finds tables in an sfnt font program by walking its big-endian table directory. Each read goes
 * through u16 or u32, which give nothing past the end of the data, so a truncated font ends a
 * lookup early. cmap_platforms builds on find_table to look through the cmap's encoding records.
 */
#include "text/sfnt.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvel::text::sfnt {
namespace {

std::optional<uint16_t> u16(core::ByteSpan d, uint64_t at) {
  // Compares by subtraction after the first test, so a large offset cannot wrap around as at + 2
  // could.
  if (at > d.size() || d.size() - at < 2) return std::nullopt;
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}

std::optional<uint32_t> u32(core::ByteSpan d, uint64_t at) {
  if (at > d.size() || d.size() - at < 4) return std::nullopt;
  return uint32_t{d[at]} << 24 | uint32_t{d[at + 1]} << 16 | uint32_t{d[at + 2]} << 8 | d[at + 3];
}

bool has_sfnt_version(core::ByteSpan d) {
  auto v = u32(d, 0);
  return v && (*v == 0x00010000 || *v == 0x74727565 /* true */ || *v == 0x4F54544F /* OTTO */);
}

}  // namespace

bool is_sfnt(core::ByteSpan data) { return has_sfnt_version(data); }

std::optional<Table> find_table(core::ByteSpan data, const char (&tag)[5]) {
  if (!has_sfnt_version(data)) return std::nullopt;
  auto num_tables = u16(data, 4);
  if (!num_tables) return std::nullopt;
  const uint32_t want = uint32_t{uint8_t(tag[0])} << 24 | uint32_t{uint8_t(tag[1])} << 16 |
                        uint32_t{uint8_t(tag[2])} << 8 | uint8_t(tag[3]);
  // Table records are 16 bytes from offset 12; one that runs past the end
  // of the data is never read.
  const uint64_t records = std::min<uint64_t>(*num_tables, data.size() / 16);
  for (uint64_t i = 0; i < records; ++i) {
    const uint64_t at = 12 + 16 * i;
    auto t = u32(data, at);
    auto offset = u32(data, at + 8);
    if (!t || !offset) return std::nullopt;
    if (*t != want) continue;
    if (*offset >= data.size()) return std::nullopt;
    // The offset is known to lie inside the data, but the length is as the record states it, or 0
    // when cut off; callers must bound their own reads.
    return Table{*offset, u32(data, at + 12).value_or(0)};
  }
  return std::nullopt;
}

bool cmap_platforms(core::ByteSpan data) {
  auto table = find_table(data, "cmap");
  if (!table) return false;
  const uint64_t cmap = table->offset;
  if (!u32(data, cmap)) return false;
  auto subtables = u16(data, cmap + 2);
  if (!subtables || *subtables == 0) return false;
  for (uint64_t k = 0; k < *subtables; ++k) {
    // Encoding records are 8 bytes each after a 4-byte header, so record 2 starts at cmap + 20.
    auto platform = u16(data, cmap + 4 + 8 * k);
    if (!platform) return false;
    // Platform 3 is Windows; one such record is enough.
    if (*platform == 3) return true;
  }
  return false;
}

}  // namespace quorvel::text::sfnt
