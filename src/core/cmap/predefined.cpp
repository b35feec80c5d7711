/*
 * Finds character maps by name and inverts some of them into CID-to-Unicode tables. A name is
 * matched to one of five collections, whose zlib archive is inflated and indexed on first use; the
 * program found there is parsed into a shared map and cached by name. Parsing can come back into
 * load for a parent map, so the cache lock is not held meanwhile. The archives and the inverted
 * tables are built under once flags, and a failed build is remembered too.
 */
#include "core/cmap/predefined.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "core/cmap/archives.h"

namespace quorvel::core::cmap {
namespace {

constexpr std::array<std::string_view, 20> kJapan1 = {
    "83pv-RKSJ-H",   "90ms-RKSJ-H",   "90ms-RKSJ-V",    "90msp-RKSJ-H",   "90msp-RKSJ-V",
    "90pv-RKSJ-H",   "Add-RKSJ-H",    "Add-RKSJ-V",     "EUC-H",          "EUC-V",
    "Ext-RKSJ-H",    "Ext-RKSJ-V",    "H",              "V",              "UniJIS-UCS2-H",
    "UniJIS-UCS2-V", "UniJIS-UCS2-HW-H", "UniJIS-UCS2-HW-V", "UniJIS-UTF16-H", "UniJIS-UTF16-V"};
constexpr std::array<std::string_view, 14> kGB1 = {
    "GB-EUC-H",   "GB-EUC-V",   "GBpc-EUC-H",   "GBpc-EUC-V",   "GBK-EUC-H",     "GBK-EUC-V",     "GBKp-EUC-H",
    "GBKp-EUC-V", "GBK2K-H",    "GBK2K-V",      "UniGB-UCS2-H", "UniGB-UCS2-V",  "UniGB-UTF16-H", "UniGB-UTF16-V"};
constexpr std::array<std::string_view, 14> kCNS1 = {
    "B5pc-H",      "B5pc-V",    "HKscs-B5-H", "HKscs-B5-V",     "ETen-B5-H",      "ETen-B5-V",       "ETenms-B5-H",
    "ETenms-B5-V", "CNS-EUC-H", "CNS-EUC-V",  "UniCNS-UCS2-H", "UniCNS-UCS2-V", "UniCNS-UTF16-H", "UniCNS-UTF16-V"};
constexpr std::array<std::string_view, 11> kKorea1 = {
    "KSC-EUC-H",      "KSC-EUC-V",   "KSCms-UHC-H",  "KSCms-UHC-V",  "KSCms-UHC-HW-H", "KSCms-UHC-HW-V",
    "KSCpc-EUC-H",    "UniKS-UCS2-H", "UniKS-UCS2-V", "UniKS-UTF16-H", "UniKS-UTF16-V"};
constexpr std::array<std::string_view, 1> kKR = {"UniAKR-UTF16-H"};

// The number indexes BLOBS and the archive cells, so it must follow the order of the blobs.
// Matching is exact; the two Identity names are in no list and give none.
std::optional<size_t> collection_of(std::string_view name) {
  auto in = [&](const auto& names) { return std::find(names.begin(), names.end(), name) != names.end(); };
  if (in(kJapan1)) return 0;
  if (in(kGB1)) return 1;
  if (in(kCNS1)) return 2;
  if (in(kKorea1)) return 3;
  if (in(kKR)) return 4;
  return std::nullopt;
}

// The largest archive inflates to well under 1 MB; anything past this is not
// one of ours.
constexpr size_t kMaxInflated = 16u << 20;

// Output grows in 256 KiB steps, each cut back to what zlib wrote. Input that is truncated,
// corrupt or over the limit leaves the loop without Z_STREAM_END and gives none.
std::optional<ByteVec> inflate_all(ByteSpan in) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::nullopt;
  ByteVec out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (out.size() >= kMaxInflated) break;
    size_t old = out.size();
    out.resize(old + 256 * 1024);
    zs.next_out = out.data() + old;
    zs.avail_out = static_cast<uInt>(out.size() - old);
    rc = inflate(&zs, Z_NO_FLUSH);
    out.resize(out.size() - zs.avail_out);
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // truncated stream
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (len == 0 || s.size() - i < len) return false;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2 to 4. E2 82 AC
    // starts with 2, becomes 0x82 and ends as 0x20AC.
    uint32_t c = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    // Smallest value per length: E0 80 80 decodes to 0, below 0x800, and is refused as overlong.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

struct Cache {
  std::mutex mutex;
  std::unordered_map<std::string, SharedCmap, FxHash, std::equal_to<>> by_name;
};

Cache& cache() {
  static Cache c;
  return c;
}

bool is_surrogate(uint32_t v) { return v >= 0xD800 && v <= 0xDFFF; }
bool is_radical(char32_t c) { return c >= 0x2E80 && c <= 0x2FDF; }

// Four-byte codes are taken as two UTF-16 units: D840 DC0B gives 0x10000 + (0x40 << 10) + 0x0B =
// 0x2000B. When the first unit is no surrogate, it alone is the result and the second is dropped.
std::optional<char32_t> unicode_of(uint8_t len, uint32_t code) {
  if (len == 4) {
    uint32_t first = code >> 16;
    uint32_t second = code & 0xFFFF;
    if (!is_surrogate(first)) return static_cast<char32_t>(first);
    if (first <= 0xDBFF && second >= 0xDC00 && second <= 0xDFFF)
      return static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return std::nullopt;
  }
  if (is_surrogate(code) || code > 0x10FFFF) return std::nullopt;
  return static_cast<char32_t>(code);
}

// Apart from the radical rule below, the first character met for a CID stays, so the order of
// names is a priority. Null comes back only when none of the maps loads.
std::shared_ptr<const CidToUnicode> invert(std::initializer_list<std::string_view> names) {
  auto table = std::make_shared<CidToUnicode>();
  bool any = false;
  for (std::string_view name : names) {
    SharedCmap m = predefined(name);
    if (!m) continue;
    any = true;
    m->mappings([&](uint8_t len, uint32_t low, uint32_t high, uint32_t cid) {
      // The counter is 64 bits wide so that a range ending at 0xFFFFFFFF still ends the loop.
      for (uint64_t code = low; code <= high; ++code) {
        uint64_t c = uint64_t{cid} + (code - low);
        auto this_cid = static_cast<uint32_t>(std::min<uint64_t>(c, UINT32_MAX));
        auto ch = unicode_of(len, static_cast<uint32_t>(code));
        if (!ch) continue;
        auto [it, inserted] = table->try_emplace(this_cid, *ch);
        // A radical yields to the unified ideograph it looks like.
        if (!inserted && is_radical(it->second) && !is_radical(*ch)) it->second = *ch;
      }
    });
  }
  if (!any) return nullptr;
  return table;
}

}  // namespace

namespace identity {
const SharedCmap& H() {
  static const SharedCmap m = std::make_shared<const CidCmap>(CidCmap::identity(false));
  return m;
}
const SharedCmap& V() {
  static const SharedCmap m = std::make_shared<const CidCmap>(CidCmap::identity(true));
  return m;
}
}  // namespace identity

namespace packed {

// Little-endian layout: a 32-bit count, then per entry a 16-bit name length, the name and a 32-bit
// program length, then the programs back to back in the same order.
std::optional<Archive> read_archive(ByteSpan zlib_stream) {
  auto inflated = inflate_all(zlib_stream);
  if (!inflated || inflated->size() < 4) return std::nullopt;
  Archive a;
  a.bytes = std::move(*inflated);
  ByteSpan d = a.bytes;
  auto u16 = [&](size_t at) { return static_cast<uint32_t>(d[at] | d[at + 1] << 8); };
  auto u32 = [&](size_t at) { return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<uint32_t>(d[at + 3]) << 24; };
  uint32_t count = u32(0);
  size_t pos = 4;
  std::vector<std::pair<std::string, size_t>> entries;
  for (uint32_t i = 0; i < count; ++i) {
    if (d.size() - pos < 2) return std::nullopt;
    size_t name_len = u16(pos);
    pos += 2;
    if (d.size() - pos < name_len + 4) return std::nullopt;
    std::string name(reinterpret_cast<const char*>(d.data() + pos), name_len);
    if (!valid_utf8(name)) return std::nullopt;
    pos += name_len;
    entries.emplace_back(std::move(name), u32(pos));
    pos += 4;
  }
  // Programs start where the directory ends, hence the second pass: lengths 10 and 20 after a
  // directory ending at 40 give {40, 10} and {50, 20}. A repeated name keeps its last range.
  for (auto& [name, len] : entries) {
    if (d.size() - pos < len) return std::nullopt;
    a.index[std::move(name)] = {pos, len};
    pos += len;
  }
  return a;
}

// A failed read leaves the cell empty, and later calls return null without trying again. The cells
// are static, so the pointer stays valid.
const Archive* archive(size_t collection) {
  static std::array<std::once_flag, 5> once;
  static std::array<std::optional<Archive>, 5> cells;
  if (collection >= cells.size()) return nullptr;
  std::call_once(once[collection], [&] { cells[collection] = read_archive(BLOBS[collection]); });
  return cells[collection] ? &*cells[collection] : nullptr;
}

SharedCmap load(std::string_view name, unsigned depth) {
  // Five CMaps at most in a usecmap chain; the archives need three.
  if (depth > 4) return nullptr;
  auto collection = collection_of(name);
  if (!collection) return nullptr;
  Cache& c = cache();
  {
    std::lock_guard lock(c.mutex);
    if (auto it = c.by_name.find(name); it != c.by_name.end()) return it->second;
  }
  const Archive* a = archive(*collection);
  if (!a) return nullptr;
  auto it = a->index.find(name);
  if (it == a->index.end()) return nullptr;
  auto [offset, length] = it->second;
  // Identity maps belong to no collection and must be caught before load. The raised depth also
  // ends a program that leads back to itself, which the cache cannot do as entries go in after
  // parsing.
  auto resolve = [depth](std::string_view parent) -> SharedCmap {
    if (parent == "Identity-H") return identity::H();
    if (parent == "Identity-V") return identity::V();
    return load(parent, depth + 1);
  };
  auto m = std::make_shared<const CidCmap>(
      CidCmap::parse_with(ByteSpan(a->bytes).subspan(offset, length), nullptr, resolve));
  // The lock is taken again only now because resolve may lock the same non-recursive mutex. Two
  // threads may parse one name at once; the later result replaces the cached one and earlier
  // holders keep theirs.
  std::lock_guard lock(c.mutex);
  c.by_name.insert_or_assign(std::string(name), m);
  return m;
}

}  // namespace packed

SharedCmap predefined(std::string_view name) {
  if (name == "Identity-H") return identity::H();
  if (name == "Identity-V") return identity::V();
  return packed::load(name, 0);
}

std::shared_ptr<const CidToUnicode> cid_to_unicode(std::string_view ordering) {
  static std::array<std::once_flag, 5> once;
  static std::array<std::shared_ptr<const CidToUnicode>, 5> cells;
  size_t cell;
  if (ordering == "Japan1") {
    cell = 0;
  } else if (ordering == "GB1") {
    cell = 1;
  } else if (ordering == "CNS1") {
    cell = 2;
  } else if (ordering == "Korea1") {
    cell = 3;
  } else if (ordering == "KR") {
    cell = 4;
  } else {
    return nullptr;
  }
  std::call_once(once[cell], [&] {
    switch (cell) {
      // The second map fills in CIDs that the first one lacks.
      case 0: cells[0] = invert({"UniJIS-UTF16-H", "UniJIS-UCS2-HW-H"}); break;
      case 1: cells[1] = invert({"UniGB-UTF16-H"}); break;
      case 2: cells[2] = invert({"UniCNS-UTF16-H"}); break;
      case 3: cells[3] = invert({"UniKS-UTF16-H"}); break;
      default: cells[4] = invert({"UniAKR-UTF16-H"}); break;
    }
  });
  return cells[cell];
}

}  // namespace quorvel::core::cmap
