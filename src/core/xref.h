// Cross-reference data: the startxref search, classic tables and
// cross-reference streams, the /Prev and /XRefStm chain merged newest first,
// and the rebuild by scanning the file for object headers when the chain
// cannot be used.
#pragma once

#include <cstddef>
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

// The entries by object number, compactly: dense numbers in an array of
// 8-byte slots, the rest (numbers far past the others, as classic tables may
// name up to 2^32, and values too wide for a slot) in a hash map.
class XrefEntries {
 public:
  std::optional<XrefEntry> find(uint32_t num) const;
  bool contains(uint32_t num) const { return find(num).has_value(); }
  // Stores the entry unless the number is present; whether it stored it.
  bool add(uint32_t num, const XrefEntry& e);
  // Room for numbers below `end` when about `entries` of them will come and
  // the array would stay dense.
  void reserve(uint64_t end, uint64_t entries);
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  class iterator {
   public:
    using value_type = std::pair<uint32_t, XrefEntry>;
    using difference_type = std::ptrdiff_t;
    value_type operator*() const;
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return dense_ == o.dense_ && sparse_ == o.sparse_; }

   private:
    friend class XrefEntries;
    void settle();
    const XrefEntries* owner_ = nullptr;
    size_t dense_ = 0;
    std::unordered_map<uint32_t, XrefEntry, FxHash>::const_iterator sparse_;
  };
  // Dense numbers in ascending order, then the others.
  iterator begin() const;
  iterator end() const;

 private:
  bool dense_fits(uint64_t num) const;
  std::vector<uint64_t> dense_;  // 0: no entry
  std::unordered_map<uint32_t, XrefEntry, FxHash> sparse_;
  size_t count_ = 0;
};

struct Xref {
  XrefEntries entries;
  Dict trailer;
  std::optional<std::pair<size_t, SectionKind>> newest_section;
  // The /Prev chain ended at an offset it had already read: older sections
  // may be missing, and objects without an entry are looked for in the file.
  bool chain_looped = false;
  // The first stream of cross-reference data (a section, or an object
  // stream the recovery read) whose filter this reader does not decode:
  // the objects it holds are missing from the table.
  std::optional<Error> undecodable;

  // The first entry stored for a number wins.
  void add(uint32_t num, XrefEntry e) { entries.add(num, e); }
  // What is here first wins, entries and trailer keys alike.
  void merge(Xref other);
  std::optional<XrefEntry> find(uint32_t num) const { return entries.find(num); }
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
  // Every header, as scan_object_headers gives them.
  const std::vector<std::pair<uint32_t, xref_entry::InFile>>& all(ByteSpan file) const;

 private:
  mutable std::once_flag once_;
  mutable std::vector<std::pair<uint32_t, xref_entry::InFile>> headers_;
};

Result<XrefSectionInfo> parse_section_at(const Bytes& file, size_t offset);
// The rebuild by scanning: none when the file holds no object header.
std::optional<Xref> recover_xref(const Bytes& file);
Result<Xref> load_xref(const Bytes& file);

}  // namespace quorvel::core
