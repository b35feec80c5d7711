/*
 * Reads a character map that turns codes into Unicode text and answers lookups on it. Parsing
 * scans raw tokens for the begin keywords and hands each section to its own reader, which fills
 * single codes into chars_ and spans into ranges_. Once all sections are read, build_index
 * flattens the possibly overlapping ranges into sorted, disjoint segments, so a lookup is one
 * binary search. It must run after the last range is added, as its owners are positions in
 * ranges_. Lookups try the single codes first, then the segments.
 */
#include "text/cmap.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <queue>

#include "core/lexer.h"
#include "core/numeric.h"
#include "core/utf8.h"

namespace quorvel::text {
namespace cmap {

// Returns the code and its length in bytes: <0041> gives 65 and 2. Characters that are not hex
// digits are skipped, a lone last digit is padded with zero, so <4> is 0x40, and beyond four bytes
// only the last four remain in the code.
std::pair<uint32_t, size_t> hex_code(core::ByteSpan raw) {
  uint32_t code = 0;
  size_t count = 0;
  int high = -1;
  for (uint8_t c : raw) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) continue;
    if (high < 0) {
      high = d;
      continue;
    }
    code = code << 8 | static_cast<uint32_t>(high << 4 | d);
    ++count;
    high = -1;
  }
  if (high >= 0) {
    code = code << 8 | static_cast<uint32_t>(high << 4);
    ++count;
  }
  return {code, count};
}

std::vector<uint16_t> utf16_units(core::ByteSpan bytes) {
  std::vector<uint16_t> units;
  units.reserve((bytes.size() + 1) / 2);
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
  // An odd last byte stands as a unit of its own: 00 41 42 gives 0x0041 and 0x0042.
  if (i < bytes.size()) units.push_back(bytes[i]);
  return units;
}

void append_utf16(std::string& out, const uint16_t* units, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600. A surrogate without its partner
      // becomes U+FFFD below.
      char32_t c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00);
      core::append_utf8(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      core::append_utf8(out, U'\uFFFD');
    } else {
      core::append_utf8(out, u);
    }
  }
}

}  // namespace cmap

namespace {

// The next raw token; false at the end of the data. Never stalls: a token
// that did not move the position is stepped over by one byte.
bool next(core::Lexer& lex, core::Token& t) {
  size_t before = lex.pos();
  lex.next_raw_token_into(t);
  if (t.is(core::TokenKind::Eof)) return false;
  if (lex.pos() <= before) lex.set_pos(before + 1);
  return true;
}

bool is_hex(const core::Token& t) { return t.is(core::TokenKind::RawHexString); }

// Destination units, or none for the lone U+FFFD, which producers write
// for "no mapping". Empty units stay: they say the code stands for no text
// (a glyph whose text another glyph of its cluster carries).
std::optional<std::vector<uint16_t>> destination(const core::Token& t) {
  auto units = cmap::utf16_units(core::decode_hex(t.raw));
  if (units.size() == 1 && units[0] == 0xFFFD) return std::nullopt;
  return units;
}

std::string text_of(const std::vector<uint16_t>& units) {
  std::string s;
  cmap::append_utf16(s, units.data(), units.size());
  return s;
}

}  // namespace

// Steps over the pairs without storing them; lookups do not depend on code spaces.
void ToUnicode::parse_codespaces(ToUnicode&, core::Lexer& lex, size_t) {
  core::Token t;
  while (next(lex, t) && is_hex(t)) {
    if (!next(lex, t) || !is_hex(t)) return;
  }
}

void ToUnicode::parse_bfchars(ToUnicode& map, core::Lexer& lex, size_t) {
  core::Token t;
  for (;;) {
    if (!next(lex, t) || !is_hex(t)) return;
    uint32_t code = cmap::hex_code(t.raw).first;
    if (!next(lex, t)) return;
    // A destination that is not a hex string drops this entry only, and reading goes on with the
    // next code.
    if (!is_hex(t)) continue;
    // A code given again replaces its earlier text.
    if (auto units = destination(t)) map.chars_.insert_or_assign(code, text_of(*units));
  }
}

void ToUnicode::parse_bfranges(ToUnicode& map, core::Lexer& lex, size_t) {
  core::Token t;
  for (;;) {
    if (!next(lex, t) || !is_hex(t)) return;
    uint32_t low = cmap::hex_code(t.raw).first;
    if (!next(lex, t) || !is_hex(t)) return;
    uint32_t high = cmap::hex_code(t.raw).first;
    if (!next(lex, t)) return;
    if (is_hex(t)) {
      // A range needs a unit to count up from.
      auto units = destination(t);
      if (units && !units->empty() && high >= low) map.ranges_.push_back(Range{low, high, std::move(*units)});
    } else if (t.is(core::TokenKind::ArrayOpen)) {
      uint32_t code = low;
      for (;;) {
        if (!next(lex, t)) return;
        if (t.is(core::TokenKind::ArrayClose)) break;
        if (!is_hex(t)) continue;
        auto units = destination(t);
        // Entries beyond the range's high code are read but not stored. One without a mapping
        // still uses up its code, so those after it keep their places.
        if (units && code <= high) map.chars_.insert_or_assign(code, text_of(*units));
        // Saturates because a wrap to 0 would let leftover entries overwrite the lowest codes when
        // high is 0xFFFFFFFF.
        code = core::saturating_add(code, uint32_t{1});
      }
    }
  }
}

ToUnicode ToUnicode::parse(core::ByteSpan data) {
  ToUnicode map;
  core::Lexer lex(data);
  core::Token t;
  while (next(lex, t)) {
    if (!t.is(core::TokenKind::RawKeyword)) continue;
    if (t.is_keyword("beginbfchar")) {
      parse_bfchars(map, lex, data.size());
    } else if (t.is_keyword("beginbfrange")) {
      parse_bfranges(map, lex, data.size());
    } else if (t.is_keyword("begincodespacerange")) {
      parse_codespaces(map, lex, data.size());
    }
  }
  map.build_index();
  return map;
}

// Sweeps the cuts in rising order and records which range owns each segment; where ranges overlap,
// the later in the file wins. With 10-30 first and 18-1F second (hex), the starts are 10, 18, 20,
// 31 and the owners 0, 1, 0, -1, where -1 means no range.
void ToUnicode::build_index() {
  if (ranges_.empty()) return;
  // Every point where the covering set can change: each low, each high + 1.
  std::vector<uint64_t> cuts;
  cuts.reserve(ranges_.size() * 2);
  for (const Range& r : ranges_) {
    cuts.push_back(r.low);
    // Widened first, since high may be 0xFFFFFFFF. The cut past it is no valid code and ends the
    // sweep.
    cuts.push_back(uint64_t{r.high} + 1);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<uint32_t> by_low(ranges_.size());
  for (uint32_t i = 0; i < by_low.size(); ++i) by_low[i] = i;
  std::sort(by_low.begin(), by_low.end(), [&](uint32_t a, uint32_t b) { return ranges_[a].low < ranges_[b].low; });

  // Ranges open at the current cut, latest in file order on top; those that
  // ended before it are dropped lazily.
  std::priority_queue<uint32_t> open;
  size_t next_range = 0;
  for (uint64_t cut : cuts) {
    if (cut > std::numeric_limits<uint32_t>::max()) break;
    while (next_range < by_low.size() && ranges_[by_low[next_range]].low <= cut) open.push(by_low[next_range++]);
    while (!open.empty() && ranges_[open.top()].high < cut) open.pop();
    int32_t owner = open.empty() ? -1 : static_cast<int32_t>(open.top());
    // A cut that does not change the owner starts no new segment.
    if (!owner_.empty() && owner_.back() == owner) continue;
    starts_.push_back(static_cast<uint32_t>(cut));
    owner_.push_back(owner);
  }
}

// Finds the last segment starting at or below the code; a code before the first start has none.
const ToUnicode::Range* ToUnicode::range_for(uint32_t code) const {
  auto it = std::upper_bound(starts_.begin(), starts_.end(), code);
  if (it == starts_.begin()) return nullptr;
  int32_t owner = owner_[static_cast<size_t>(it - starts_.begin()) - 1];
  return owner < 0 ? nullptr : &ranges_[static_cast<size_t>(owner)];
}

// Appends to out, and leaves it untouched when returning false. A code mapped to empty text
// returns true with nothing added.
bool ToUnicode::lookup_into(uint32_t code, std::string& out) const {
  if (!chars_.empty()) {
    if (auto it = chars_.find(code); it != chars_.end()) {
      out += it->second;
      return true;
    }
  }
  const Range* r = range_for(code);
  if (!r) return false;
  const size_t n = r->dest.size();
  if (n == 1) {
    // With low 0x10 and destination 0x41, code 0x12 gives 0x43, "C".
    uint16_t last = static_cast<uint16_t>(r->dest[0] + (code - r->low));
    cmap::append_utf16(out, &last, 1);
    return true;
  }
  // Destinations of up to 16 units are copied to the stack, which spares an allocation. A copy is
  // needed because the last unit is changed below and the stored range must stay as it is.
  uint16_t small[16];
  std::vector<uint16_t> large;
  uint16_t* units = small;
  if (n > std::size(small)) {
    large = r->dest;
    units = large.data();
  } else {
    std::copy(r->dest.begin(), r->dest.end(), small);
  }
  units[n - 1] = static_cast<uint16_t>(units[n - 1] + (code - r->low));
  cmap::append_utf16(out, units, n);
  return true;
}

std::optional<std::string> ToUnicode::lookup(uint32_t code) const {
  std::string s;
  if (!lookup_into(code, s)) return std::nullopt;
  return s;
}

}  // namespace quorvel::text
