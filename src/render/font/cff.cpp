/*
 * Reads CFF font data, bare or inside an OpenType wrapper, into glyph programs, subroutines,
 * charset, encoding and private data. CffFont::parse and parse_names start alike: unwrap_otto
 * finds the table, read_head steps through the leading INDEXes, and offsets in the Top DICT locate
 * the rest. The charset has to be parsed before the encoding, which finds glyphs through it.
 * parse_names stops once it has what naming glyphs needs. CID fonts get no encoding or glyph names
 * here, and choose their private data glyph by glyph through fd_select.
 */
#include "render/font/cff.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/numeric.h"
#include "render/font/be.h"
#include "render/font/cff_strings.h"
#include "encoding/encodings.h"
#include "render/font/utf8.h"

namespace quorvel::render::cff {
namespace {

using namespace font_bytes;

constexpr std::uint16_t kCharset = 15;
constexpr std::uint16_t kEncoding = 16;
constexpr std::uint16_t kCharStrings = 17;
constexpr std::uint16_t kPrivate = 18;
constexpr std::uint16_t kSubrs = 19;
constexpr std::uint16_t kDefaultWidthX = 20;
constexpr std::uint16_t kNominalWidthX = 21;
// Two-byte operators, 12 and then a second byte, are keyed as kEscape plus that byte, matching
// what parse_dict builds.
constexpr std::uint16_t kFontMatrix = kEscape + 7;
constexpr std::uint16_t kRos = kEscape + 30;
constexpr std::uint16_t kFdArray = kEscape + 36;
constexpr std::uint16_t kFdSelect = kEscape + 37;

// Builds the number as text from half-bytes, high half first, until a half-byte of 15 ends it.
// Bytes 0A 5F spell 0.5. On return pos is past the byte holding the terminator, and data that ends
// without one gives none.
std::optional<double> parse_real(ByteSpan d, std::size_t& pos) {
  static constexpr const char* kNibble[] = {"0", "1", "2", "3", "4", "5", "6", "7",
                                            "8", "9", ".", "E", "E-", nullptr, "-", nullptr};
  std::string text;
  while (pos < d.size()) {
    std::uint8_t b = d[pos++];
    for (std::uint8_t n : {static_cast<std::uint8_t>(b >> 4), static_cast<std::uint8_t>(b & 15)}) {
      if (n == 15) {
        double v = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The whole text has to be a number, so 1.2.3 is refused instead of being read as 1.2.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
          return std::nullopt;
        }
        return v;
      }
      if (n == 13) return std::nullopt;
      text += kNibble[n];
    }
  }
  return std::nullopt;
}

}  // namespace

// Operands are held as doubles, so 1234.7 becomes offset 1234. The cast saturates because a plain
// conversion of an out-of-range double is undefined.
std::uint64_t dict_offset(double v) { return core::saturating_cast<std::uint64_t>(std::trunc(v)); }

// Entry i lies between offsets i and i + 1, so n entries need n + 1 offsets. Offsets 0, 3, 3 give
// a three-byte entry 0, an empty entry 1 and no entry 2. The span points into this Index and must
// not outlive it.
std::optional<ByteSpan> Index::entry(std::size_t i) const {
  if (i + 1 >= offsets.size()) return std::nullopt;
  std::uint64_t s = offsets[i], e = offsets[i + 1];
  if (s > e || e > object_data.size()) return std::nullopt;
  return ByteSpan(object_data).subspan(s, e - s);
}

// Returns the INDEX and the number of bytes it takes up, which read_head needs to find the next
// one. With count 2, one-byte offsets and the values 1, 4, 6, the data starts at p + 6, is 5 bytes
// long, and the whole takes 11.
std::optional<std::pair<Index, std::uint64_t>> Index::parse(ByteSpan d, std::uint64_t p) {
  auto count = u16(d, p);
  if (!count) return std::nullopt;
  // An empty INDEX is just its two-byte count, with no offset size or offsets after it.
  if (*count == 0) return std::pair{Index{}, std::uint64_t{2}};
  auto off_size = u8(d, p + 2);
  if (!off_size || *off_size < 1 || *off_size > 4) return std::nullopt;
  Index idx;
  idx.offsets.reserve(std::size_t{*count} + 1);
  std::uint64_t prev = 0;
  for (std::uint64_t i = 0; i <= *count; ++i) {
    auto v = uN(d, p + 3 + i * *off_size, *off_size);
    // Stored offsets count from 1 and may not decrease; zero would wrap when 1 is taken off below.
    if (!v || *v == 0 || *v < prev) return std::nullopt;
    prev = *v;
    idx.offsets.push_back(*v - 1);
  }
  std::uint64_t start = p + 3 + (std::uint64_t{*count} + 1) * *off_size;
  std::uint64_t len = prev - 1;
  if (!has(d, start, len)) return std::nullopt;
  idx.object_data.assign(d.begin() + static_cast<std::ptrdiff_t>(start),
                         d.begin() + static_cast<std::ptrdiff_t>(start + len));
  return std::pair{std::move(idx), start + len - p};
}

// Operands come before their operator, so they pile up until a key claims them. A repeated key
// keeps its last operands, operands left at the end are dropped, and a reserved lead byte fails
// the whole dictionary.
std::optional<Dict> parse_dict(ByteSpan d) {
  Dict dict;
  std::vector<double> operands;
  std::size_t pos = 0;
  while (pos < d.size()) {
    std::uint8_t b0 = d[pos++];
    if (b0 <= 21) {
      std::uint16_t key = b0;
      if (b0 == 12) {
        if (pos >= d.size()) return std::nullopt;
        key = kEscape + d[pos++];
      }
      dict[key] = std::move(operands);
      operands.clear();
    } else if (b0 == 28) {
      auto v = i16(d, pos);
      if (!v) return std::nullopt;
      operands.push_back(*v);
      pos += 2;
    } else if (b0 == 29) {
      auto v = u32(d, pos);
      if (!v) return std::nullopt;
      // The four bytes are a signed number: FFFFFFFF is -1, not 4294967295.
      operands.push_back(static_cast<std::int32_t>(*v));
      pos += 4;
    } else if (b0 == 30) {
      auto v = parse_real(d, pos);
      if (!v) return std::nullopt;
      operands.push_back(*v);
    } else if (b0 >= 32 && b0 <= 246) {
      operands.push_back(b0 - 139);
    } else if (b0 >= 247 && b0 <= 254) {
      if (pos >= d.size()) return std::nullopt;
      int b1 = d[pos++];
      // Two-byte integers go on where the one-byte range of -107 to 107 ends: 247 0 is 108, 250
      // 255 is 1131, 251 0 is -108 and 254 255 is -1131.
      operands.push_back(b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108);
    } else {
      return std::nullopt;
    }
  }
  return dict;
}

std::optional<double> first_num(const Dict& dict, std::uint16_t key) {
  auto it = dict.find(key);
  if (it == dict.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}

// The horizontal scale is the inverse of the em size, so 0.001 gives 1000. A missing matrix, one
// without six numbers or a zero scale falls back to 1000.
float units_per_em_from_top_dict(const Dict& top) {
  auto it = top.find(kFontMatrix);
  if (it == top.end() || it->second.size() != 6 || it->second[0] == 0.0) return 1000.0f;
  return core::narrow_f32(1.0 / it->second[0]);
}

std::optional<Private> parse_private(ByteSpan d, const Dict& dict) {
  auto it = dict.find(kPrivate);
  // The two operands are size, then offset, and the offset counts from the start of the CFF data.
  if (it == dict.end() || it->second.size() != 2) return std::nullopt;
  std::uint64_t size = dict_offset(it->second[0]);
  std::uint64_t offset = dict_offset(it->second[1]);
  auto end = core::checked_add(offset, size);
  if (!end || *end > d.size()) return std::nullopt;
  auto pd = parse_dict(d.subspan(offset, size));
  if (!pd) return std::nullopt;
  Private priv;
  if (auto w = first_num(*pd, kDefaultWidthX); w && std::isfinite(*w)) priv.default_width = *w;
  if (auto w = first_num(*pd, kNominalWidthX); w && std::isfinite(*w)) priv.nominal_width = *w;
  if (auto subrs = first_num(*pd, kSubrs)) {
    // Subrs is relative to the Private DICT, not to the font: a DICT at 1000 with Subrs 50 puts
    // the INDEX at 1050. An INDEX that does not parse leaves the subroutines empty without failing
    // the font.
    auto at = core::checked_add(offset, dict_offset(*subrs));
    if (!at) return std::nullopt;
    if (auto idx = Index::parse(d, *at)) priv.subrs = std::move(idx->first);
  }
  return priv;
}

std::optional<std::vector<std::uint16_t>> Charset::parse(ByteSpan d, std::uint64_t offset,
                                                         std::size_t n) {
  std::vector<std::uint16_t> cs;
  cs.reserve(n);
  if (offset <= 2) {
    for (std::size_t g = 0; g < n; ++g) cs.push_back(static_cast<std::uint16_t>(g));
    return cs;
  }
  auto format = u8(d, offset);
  if (!format) return std::nullopt;
  // Glyph 0 is not stored in the table; it has SID 0, and the records begin with glyph 1.
  if (n > 0) cs.push_back(0);
  std::uint64_t pos = offset + 1;
  if (*format == 0) {
    while (cs.size() < n) {
      auto sid = u16(d, pos);
      if (!sid) return std::nullopt;
      cs.push_back(*sid);
      pos += 2;
    }
  } else if (*format == 1 || *format == 2) {
    std::uint64_t rec = *format == 1 ? 3 : 4;
    while (cs.size() < n) {
      if (!has(d, pos, rec)) return std::nullopt;
      std::uint32_t first = *u16(d, pos);
      std::uint32_t left = *format == 1 ? d[pos + 2] : *u16(d, pos + 2);
      // A record covers left + 1 glyphs, so first 100 with left 3 gives 100 to 103. The last range
      // may claim more glyphs than the font has and is cut at n, and values stop at 65535 instead
      // of wrapping.
      for (std::uint32_t k = 0; k <= left && cs.size() < n; ++k) {
        cs.push_back(static_cast<std::uint16_t>(std::min<std::uint32_t>(first + k, 65535)));
      }
      pos += rec;
    }
  } else {
    return std::nullopt;
  }
  return cs;
}

namespace {

std::optional<std::uint16_t> glyph_with_sid(const std::vector<std::uint16_t>& charset,
                                            std::uint16_t sid) {
  for (std::size_t g = 0; g < charset.size(); ++g) {
    if (charset[g] == sid) return static_cast<std::uint16_t>(g);
  }
  return std::nullopt;
}

std::optional<EncodingTable> parse_custom_encoding(ByteSpan d, std::uint64_t offset,
                                                   const std::vector<std::uint16_t>& charset,
                                                   std::size_t n) {
  EncodingTable table{};
  auto format = u8(d, offset);
  auto count = u8(d, offset + 1);
  if (!format || !count) return std::nullopt;
  // The first glyph to claim a code keeps it, with 0 meaning unclaimed. Codes above 255 and glyphs
  // the font lacks are dropped.
  auto assign = [&](std::uint32_t code, std::size_t glyph) {
    if (code <= 255 && glyph < n && table[code] == 0) {
      table[code] = static_cast<std::uint16_t>(glyph);
    }
  };
  std::uint64_t pos = offset + 2;
  // The low seven bits choose the layout; the high bit says that supplements follow the main
  // table.
  switch (*format & 0x7F) {
    case 0:
      for (std::size_t g = 1; g <= *count; ++g) {
        auto code = u8(d, pos++);
        if (!code) return std::nullopt;
        assign(*code, g);
      }
      break;
    case 1: {
      std::size_t glyph = 1;
      for (std::uint32_t r = 0; r < *count; ++r) {
        auto first = u8(d, pos);
        auto left = u8(d, pos + 1);
        if (!first || !left) return std::nullopt;
        pos += 2;
        // The glyph number advances even when assign drops the code, which keeps later ranges on
        // their proper glyphs.
        for (std::uint32_t k = 0; k <= *left; ++k) assign(*first + k, glyph++);
      }
      break;
    }
    default: return table;
  }
  if (*format & 0x80) {
    auto sups = u8(d, pos++);
    if (!sups) return std::nullopt;
    for (std::uint32_t i = 0; i < *sups; ++i) {
      auto code = u8(d, pos);
      auto sid = u16(d, pos + 1);
      if (!code || !sid) return std::nullopt;
      pos += 3;
      // Unlike assign, a supplement overwrites what the code had. SID 0 clears it, and an SID
      // outside the charset leaves it alone.
      if (*sid == 0) {
        table[*code] = 0;
      } else if (auto g = glyph_with_sid(charset, *sid)) {
        table[*code] = *g;
      }
    }
  }
  return table;
}

}  // namespace

EncodingTable Encoding::parse(ByteSpan d, std::uint64_t offset,
                              const std::vector<std::uint16_t>& charset, std::size_t n) {
  // Offset 0 selects the standard encoding, which maps codes to names and not glyphs. Code 65 goes
  // to the name A, then to its SID, then to the first glyph carrying that SID; a break in that
  // chain leaves the code at 0.
  if (offset == 0) {
    EncodingTable table{};
    for (std::uint32_t code = 0; code < 256; ++code) {
      auto name = encoding::standard_encoding_name(static_cast<std::uint8_t>(code));
      if (!name) continue;
      auto sid = standard_string_id(*name);
      if (!sid || *sid == 0) continue;
      if (auto g = glyph_with_sid(charset, *sid)) table[code] = *g;
    }
    return table;
  }
  if (offset == 1) return empty();
  // A custom table that runs out of data costs the font its encoding, not its loading.
  return parse_custom_encoding(d, offset, charset, n).value_or(empty());
}

std::optional<std::vector<std::uint8_t>> FdSelect::parse(ByteSpan d, std::uint64_t offset,
                                                         std::size_t n) {
  auto format = u8(d, offset);
  if (!format) return std::nullopt;
  std::vector<std::uint8_t> fds(n, 0);
  if (*format == 0) {
    if (!has(d, offset + 1, n)) return std::nullopt;
    // A program without glyphs has nothing to copy, and an empty vector's
    // data() may be null, which memcpy must never see.
    std::copy_n(d.data() + offset + 1, n, fds.begin());
    return fds;
  }
  if (*format != 3) return std::nullopt;
  auto ranges = u16(d, offset + 1);
  if (!ranges) return std::nullopt;
  if (*ranges == 0) return fds;
  std::uint64_t sentinel_at = offset + 3 + 3 * std::uint64_t{*ranges};
  auto sentinel = u16(d, sentinel_at);
  if (!sentinel) return std::nullopt;
  // A range holds only its first glyph and its FD; it ends where the next begins, and the last
  // ends at the sentinel. Starts 0 and 5 with sentinel 8 cover glyphs 0 to 4 and 5 to 7. Glyphs
  // outside the ranges keep FD 0.
  for (std::uint64_t r = 0; r < *ranges; ++r) {
    std::uint64_t rec = offset + 3 + 3 * r;
    auto first = u16(d, rec);
    auto fd = u8(d, rec + 2);
    auto next = r + 1 < *ranges ? u16(d, rec + 3) : sentinel;
    if (!first || !fd || !next) return std::nullopt;
    std::size_t end = std::min<std::size_t>(*next, n);
    for (std::size_t g = *first; g < end; ++g) fds[g] = *fd;
  }
  return fds;
}

namespace {

// The CFF table of an OpenType wrapper, copied into `storage`; any other
// data as it is.
std::optional<ByteSpan> unwrap_otto(ByteSpan d, std::vector<std::uint8_t>& storage) {
  if (d.size() < 4 || std::memcmp(d.data(), "OTTO", 4) != 0) return d;
  auto tables = u16(d, 4);
  if (!tables || *tables == 0) return std::nullopt;
  for (std::uint64_t i = 0; i < *tables; ++i) {
    // The table directory starts at byte 12 in 16-byte records, with the tag first, the offset at
    // 8 and the length at 12. A CFF record pointing outside the data is passed over. The returned
    // span views storage, so the caller has to keep that alive.
    std::uint64_t rec = 12 + 16 * i;
    if (!has(d, rec, 16) || std::memcmp(d.data() + rec, "CFF ", 4) != 0) continue;
    std::uint64_t off = *u32(d, rec + 8), len = *u32(d, rec + 12);
    if (!has(d, off, len)) continue;
    if (len == 0) return std::nullopt;
    storage.assign(d.begin() + static_cast<std::ptrdiff_t>(off), d.begin() + static_cast<std::ptrdiff_t>(off + len));
    return ByteSpan(storage);
  }
  return std::nullopt;
}

// Header, Name INDEX, Top DICT INDEX and String INDEX: the first font's Top
// DICT, the strings and where the Global Subrs INDEX starts.
struct Head {
  Index strings;
  Dict top;
  std::uint64_t gsubrs_at = 0;
};

std::optional<Head> read_head(ByteSpan d) {
  if (d.size() < 3) return std::nullopt;
  // Byte 2 holds the header's size, so a longer header is stepped over. The INDEXes then follow
  // one another, and each has to be parsed to learn where the next starts.
  std::uint64_t pos = d[2];
  if (pos > d.size()) return std::nullopt;
  auto names = Index::parse(d, pos);
  if (!names) return std::nullopt;
  pos += names->second;
  auto tops = Index::parse(d, pos);
  if (!tops) return std::nullopt;
  pos += tops->second;
  auto strings = Index::parse(d, pos);
  if (!strings) return std::nullopt;
  pos += strings->second;
  auto top_bytes = tops->first.entry(0);
  if (!top_bytes) return std::nullopt;
  auto top = parse_dict(*top_bytes);
  if (!top) return std::nullopt;
  return Head{std::move(strings->first), std::move(*top), pos};
}

std::optional<std::string> name_in(const std::vector<std::uint16_t>& charset, const Index& strings,
                                   std::uint16_t gid) {
  if (gid >= charset.size()) return std::nullopt;
  std::uint16_t sid = charset[gid];
  if (sid < kStandardStringCount) return std::string(kStandardStrings[sid]);
  // SIDs past the standard strings count on into the font's own: kStandardStringCount + 2 is
  // string 2.
  auto entry = strings.entry(sid - kStandardStringCount);
  if (!entry) return std::nullopt;
  return utf8_lossy(*entry);
}

}  // namespace

std::optional<Names> parse_names(ByteSpan data) {
  std::vector<std::uint8_t> unwrapped;
  auto d = unwrap_otto(data, unwrapped);
  if (!d) return std::nullopt;
  auto head = read_head(*d);
  if (!head) return std::nullopt;
  auto cs_at = first_num(head->top, kCharStrings);
  if (!cs_at) return std::nullopt;
  // The glyph count is the CharStrings INDEX's count; its data is not read.
  auto glyphs = u16(*d, dict_offset(*cs_at));
  if (!glyphs) return std::nullopt;
  Names out;
  out.strings = std::move(head->strings);
  out.is_cid = head->top.contains(kRos);
  auto charset = Charset::parse(*d, dict_offset(first_num(head->top, kCharset).value_or(0)), *glyphs);
  if (!charset) return std::nullopt;
  out.charset = std::move(*charset);
  if (!out.is_cid) {
    out.encoding = Encoding::parse(*d, dict_offset(first_num(head->top, kEncoding).value_or(0)), out.charset, *glyphs);
  }
  return out;
}

std::optional<std::string> Names::name_for_gid(std::uint16_t gid) const {
  if (is_cid) return std::nullopt;
  return name_in(charset, strings, gid);
}

// The fields kept are copies, so the font does not depend on the data or the unwrapped buffer
// after returning. A non-CID font may lack private data, but a CID font fails without a usable FD
// array and FD select.
std::optional<CffFont> CffFont::parse(std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> unwrapped;
  auto unwrapped_span = unwrap_otto(ByteSpan(data), unwrapped);
  if (!unwrapped_span) return std::nullopt;
  ByteSpan d = *unwrapped_span;
  auto head = read_head(d);
  if (!head) return std::nullopt;
  auto gsubrs = Index::parse(d, head->gsubrs_at);
  if (!gsubrs) return std::nullopt;
  const Dict* top = &head->top;
  auto cs_at = first_num(*top, kCharStrings);
  if (!cs_at) return std::nullopt;
  auto charstrings = Index::parse(d, dict_offset(*cs_at));
  if (!charstrings) return std::nullopt;

  CffFont font;
  font.charstrings = std::move(charstrings->first);
  font.global_subrs = std::move(gsubrs->first);
  font.strings = std::move(head->strings);
  std::size_t glyphs = font.charstrings.count();
  font.is_cid = top->contains(kRos);
  font.units_per_em = units_per_em_from_top_dict(*top);
  auto charset = Charset::parse(d, dict_offset(first_num(*top, kCharset).value_or(0)), glyphs);
  if (!charset) return std::nullopt;
  font.charset = std::move(*charset);
  if (!font.is_cid) {
    font.encoding = Encoding::parse(d, dict_offset(first_num(*top, kEncoding).value_or(0)),
                                    font.charset, glyphs);
    font.private_dict = parse_private(d, *top);
    return font;
  }
  auto fd_at = first_num(*top, kFdArray);
  if (!fd_at) return std::nullopt;
  auto fd_array = Index::parse(d, dict_offset(*fd_at));
  if (!fd_array) return std::nullopt;
  for (std::size_t i = 0; i < fd_array->first.count(); ++i) {
    auto bytes = fd_array->first.entry(i);
    if (!bytes) return std::nullopt;
    auto fd = parse_dict(*bytes);
    if (!fd) return std::nullopt;
    auto priv = parse_private(d, *fd);
    // Skipping a bad entry would shift the ones after it, and fd_select picks them by position.
    if (!priv) return std::nullopt;
    font.fd_privates.push_back(std::move(*priv));
  }
  auto sel_at = first_num(*top, kFdSelect);
  if (!sel_at) return std::nullopt;
  font.fd_select = FdSelect::parse(d, dict_offset(*sel_at), glyphs);
  if (!font.fd_select) return std::nullopt;
  return font;
}

std::optional<std::uint16_t> CffFont::first_glyph_with(std::uint16_t sid) const {
  return glyph_with_sid(charset, sid);
}

std::optional<std::uint16_t> CffFont::gid_for_name(std::string_view name) const {
  if (is_cid) return std::nullopt;
  std::optional<std::uint16_t> sid = standard_string_id(name);
  if (!sid) {
    // The bound keeps i + kStandardStringCount within the 16 bits of an SID. Raw bytes are
    // compared, whereas name_for_gid returns text passed through utf8_lossy, so a name altered
    // there may not be found again.
    for (std::size_t i = 0; i < strings.count() && i + kStandardStringCount <= 65535; ++i) {
      auto entry = strings.entry(i);
      if (!entry) return std::nullopt;
      if (std::string_view(reinterpret_cast<const char*>(entry->data()), entry->size()) == name) {
        sid = static_cast<std::uint16_t>(i + kStandardStringCount);
        break;
      }
    }
  }
  if (!sid) return std::nullopt;
  // SID 0 belongs to glyph 0, so no search is needed.
  if (*sid == 0) return 0;
  return first_glyph_with(*sid);
}

std::optional<std::string> CffFont::name_for_gid(std::uint16_t gid) const {
  if (is_cid) return std::nullopt;
  return name_in(charset, strings, gid);
}

// A glyph beyond fd_select uses FD 0, and an FD beyond the array gives null. The pointer refers
// into this font and is valid only while the font stays in place.
const Private* CffFont::private_for(std::uint32_t gid) const {
  if (is_cid) {
    std::size_t fd = fd_select && gid < fd_select->size() ? (*fd_select)[gid] : 0;
    return fd < fd_privates.size() ? &fd_privates[fd] : nullptr;
  }
  return private_dict ? &*private_dict : nullptr;
}

// Null means the glyph has no private data; private data without subroutines gives an empty Index
// instead.
const Index* CffFont::local_subrs_for(std::uint32_t gid) const {
  const Private* p = private_for(gid);
  return p ? &p->subrs : nullptr;
}

}  // namespace quorvel::render::cff
