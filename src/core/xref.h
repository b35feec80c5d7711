// Cross-reference data: the startxref search, classic tables and
// cross-reference streams, the /Prev and /XRefStm chain merged newest first,
// and the rebuild by scanning the file for object headers when the chain
// cannot be used.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/hash.h"
#include "core/object.h"

namespace quorvel::core {

namespace xref_entry {
struct Free {
  bool operator==(const Free&) const = default;
};
struct InFile {
  uint64_t offset = 0;
  uint16_t gen = 0;
  bool operator==(const InFile&) const = default;
};
struct Compressed {
  uint32_t stream = 0;
  uint32_t index = 0;
  bool operator==(const Compressed&) const = default;
};
}  // namespace xref_entry

using XrefEntry = std::variant<xref_entry::Free, xref_entry::InFile, xref_entry::Compressed>;

enum class SectionKind : uint8_t { Table, Stream };

struct Xref {
  std::unordered_map<uint32_t, XrefEntry, FxHash> entries;
  Dict trailer;
  std::optional<std::pair<size_t, SectionKind>> newest_section;

  // The first entry stored for a number wins.
  void add(uint32_t num, XrefEntry e) { entries.try_emplace(num, e); }
  // What is here first wins, entries and trailer keys alike.
  void merge(Xref other);
  const XrefEntry* find(uint32_t num) const {
    auto it = entries.find(num);
    return it == entries.end() ? nullptr : &it->second;
  }
};

struct XrefSectionInfo {
  std::optional<int64_t> prev;
  std::optional<int64_t> xref_stm;
  std::optional<std::pair<size_t, size_t>> trailer_span;
  Xref xref;
  size_t start = 0;
  size_t end = 0;
  SectionKind kind = SectionKind::Table;
};

// A cross-reference stream adds at most this many entries, and none for
// object numbers at or above this ceiling, whatever its /Index claims.
inline constexpr uint64_t kMaxXrefObjectNumber = 8'388'608;

std::optional<size_t> find_startxref(ByteSpan file);
// Every "num gen obj" header of the file, sorted by number; for a number seen
// more than once the last header in the file counts.
std::vector<std::pair<uint32_t, xref_entry::InFile>> scan_object_headers(ByteSpan file);

// The scan's headers, taken when an in-file entry does not point at its
// object (tables written before the objects moved, CR/LF rewrites). Built on
// first need, once for every document that shares it, from any thread.
class HeaderIndex {
 public:
  const xref_entry::InFile* find(ByteSpan file, uint32_t num) const;

 private:
  mutable std::once_flag once_;
  mutable std::vector<std::pair<uint32_t, xref_entry::InFile>> headers_;
};

Result<XrefSectionInfo> parse_section_at(const Bytes& file, size_t offset);
// The rebuild by scanning: none when the file holds no object header.
std::optional<Xref> recover_xref(const Bytes& file);
Result<Xref> load_xref(const Bytes& file);

}  // namespace quorvel::core
