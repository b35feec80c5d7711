// The predefined CMaps a Type 0 font may name (ISO 32000-1 9.7.5.2) and the
// CID-to-Unicode tables of the Adobe character collections. The 60 CMaps of
// the Japan1, GB1, CNS1, Korea1 and KR collections are carried as program
// text in five compressed archives and parsed on first use; Identity-H/V are
// built in code. Everything is loaded once per process and shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/cmap/cid_cmap.h"

namespace quorvel::core::cmap {

// A predefined CMap by its exact name, Identity-H and Identity-V included.
SharedCmap predefined(std::string_view name);

// CID to one Unicode scalar value, inverted from a collection's Unicode CMaps.
using CidToUnicode = std::unordered_map<uint32_t, char32_t>;

// The table of a CIDSystemInfo /Ordering: "Japan1", "GB1", "CNS1", "Korea1"
// or "KR"; none for any other.
std::shared_ptr<const CidToUnicode> cid_to_unicode(std::string_view ordering);

namespace identity {
const SharedCmap& H();
const SharedCmap& V();
}  // namespace identity

namespace packed {

// One inflated archive: its bytes and each program's range in them.
struct Archive {
  ByteVec bytes;
  std::unordered_map<std::string, std::pair<size_t, size_t>, FxHash, std::equal_to<>> index;  // offset, length
};

// Reads an inflated archive; none when the layout is broken.
std::optional<Archive> read_archive(ByteSpan zlib_stream);
// The archive of a collection (0..4), built on first use.
const Archive* archive(size_t collection);
// A CMap of the archives, following usecmap; none above depth 4.
SharedCmap load(std::string_view name, unsigned depth);

}  // namespace packed
}  // namespace quorvel::core::cmap
