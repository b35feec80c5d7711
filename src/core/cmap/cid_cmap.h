// CidCmap: a parsed CID CMap (Adobe Technical Note 5014; ISO 32000-1 9.7.5),
// the program that splits a composite font's strings into character codes
// and maps each code to a CID. Parsing is lenient and never fails; a finished
// CidCmap is immutable and shared between fonts by reference count.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/hash.h"

namespace quorvel::core::cmap {

struct Codespace {
  std::array<uint8_t, 4> low{};
  std::array<uint8_t, 4> high{};
  uint8_t len = 0;  // 1..4, shared by low and high
};

// In a CID range the CID belongs to the low code and rises by one per code;
// in a notdef range every code has the same CID.
struct CidRange {
  uint32_t low = 0;
  uint32_t high = 0;
  uint32_t cid = 0;
  uint8_t len = 0;  // 1..4
};

class CidCmap;
using SharedCmap = std::shared_ptr<const CidCmap>;
// Called with a usecmap name; returns the parent CMap, or none.
using CmapResolver = std::function<SharedCmap(std::string_view)>;

class CidCmap {
 public:
  // Parses a CMap program. `parent`, when given, is the already-resolved
  // base CMap and makes every usecmap in the program ignored. bfchar and
  // bfrange sections, which some producers write in place of cidchar and
  // cidrange, map codes to the CID their destination's bytes spell.
  static CidCmap parse_with(ByteSpan data, SharedCmap parent, const CmapResolver& resolve);
  // Identity-H/V: two-byte codes whose value is the CID.
  static CidCmap identity(bool vertical);

  // The next code of a string at `offset`: (code, bytes taken), at least one
  // byte while any remain; (0, 0) at the end.
  std::pair<uint32_t, size_t> code_at(ByteSpan data, size_t offset) const;
  // The CID through single codes and CID ranges, then the parent chain.
  std::optional<uint32_t> mapped(uint32_t code, uint8_t len) const;
  // The CID of the notdef range covering the code, here or up the chain.
  std::optional<uint32_t> notdef(uint32_t code, uint8_t len) const;
  // mapped, else notdef.
  std::optional<uint32_t> cid(uint32_t code, uint8_t len) const;
  // Every mapping as (len, low, high, cid), single codes with low == high:
  // this CMap's in code order, then the parent's. Notdef ranges are left out.
  void mappings(const std::function<void(uint8_t, uint32_t, uint32_t, uint32_t)>& visit) const;

  const std::vector<Codespace>& codespaces() const { return codespaces_; }
  const std::vector<CidRange>& cid_ranges() const { return ranges_.list; }
  const std::vector<CidRange>& notdef_ranges() const { return notdefs_.list; }
  size_t single_count() const { return singles_.size(); }
  const SharedCmap& parent() const { return parent_; }
  bool vertical() const { return vertical_; }
  // For the embedded-CMap reader, whose stream /WMode overrides the program's.
  void set_vertical(bool v) { vertical_ = v; }

 private:
  // Ranges sorted by (len, low), with what the covering-range search needs:
  // each range's position in the program and the running maximum of the
  // high codes within each length.
  struct RangeList {
    std::vector<CidRange> list;
    std::vector<uint32_t> order;
    std::vector<uint32_t> max_high;
    void add(const CidRange& r);
    void finish();
    const CidRange* find(uint32_t code, uint8_t len) const;
  };

  static uint64_t key(uint8_t len, uint32_t code) { return uint64_t{len} << 32 | code; }

  std::vector<Codespace> codespaces_;
  RangeList ranges_;
  RangeList notdefs_;
  std::unordered_map<uint64_t, uint32_t, FxHash> singles_;
  SharedCmap parent_;
  bool vertical_ = false;
};

}  // namespace quorvel::core::cmap
