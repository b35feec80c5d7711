#include "text/sfnt.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvel::text::sfnt {
namespace {

std::optional<uint16_t> u16(core::ByteSpan d, uint64_t at) {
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

bool cmap_platforms(core::ByteSpan data) {
  if (!has_sfnt_version(data)) return false;
  auto num_tables = u16(data, 4);
  if (!num_tables) return false;
  // Table records are 16 bytes from offset 12; one that runs past the end
  // of the data is never read.
  const uint64_t records = std::min<uint64_t>(*num_tables, data.size() / 16);
  std::optional<uint32_t> cmap;
  for (uint64_t i = 0; i < records; ++i) {
    const uint64_t at = 12 + 16 * i;
    auto tag = u32(data, at);
    auto offset = u32(data, at + 8);
    if (!tag || !offset) return false;
    if (*tag == 0x636D6170 /* cmap */) {
      cmap = offset;
      break;
    }
  }
  if (!cmap || *cmap >= data.size()) return false;
  if (!u32(data, *cmap)) return false;
  auto subtables = u16(data, uint64_t{*cmap} + 2);
  if (!subtables || *subtables == 0) return false;
  for (uint64_t k = 0; k < *subtables; ++k) {
    auto platform = u16(data, uint64_t{*cmap} + 4 + 8 * k);
    if (!platform) return false;
    if (*platform == 3) return true;
  }
  return false;
}

}  // namespace quorvel::text::sfnt
