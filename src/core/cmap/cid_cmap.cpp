/*
 * Parses a CMap program into codespaces, single codes and ranges, then answers lookups against
 * them. A string is read by calling code_at, which gives a code and its length, and passing both
 * to cid; the length matters because <41> and <0041> are different codes. Single codes live in a
 * hash map, ranges in sorted lists that need RangeList::finish after the last add and before the
 * first find. Mappings are looked up through the parent chain at query time, while codespaces are
 * copied from the parent during the parse.
 */
#include "core/cmap/cid_cmap.h"

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>

#include "core/lexer.h"

namespace quorvel::core::cmap {
namespace {

// The bytes of a hex code token: digit pairs, other characters skipped, an
// odd last digit padded with 0. Beyond four bytes only the count goes on and
// the value keeps the last four.
struct HexCode {
  std::array<uint8_t, 4> bytes{};
  size_t count = 0;
  uint32_t value = 0;
};

HexCode read_hex(ByteSpan raw) {
  HexCode h;
  int high = -1;
  auto push = [&](uint8_t b) {
    if (h.count < 4) h.bytes[h.count] = b;
    ++h.count;
    h.value = h.value << 8 | b;
  };
  for (uint8_t c : raw) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      push(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // <8A F> thus reads as 8A F0: count 2, value 0x8AF0.
  if (high >= 0) push(static_cast<uint8_t>(high << 4));
  return h;
}

bool usable(const HexCode& h) { return h.count >= 1 && h.count <= 4; }

// A negative CID counts as 0; larger values keep their low 32 bits.
uint32_t cid_of(int64_t v) { return v < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(v)); }

// Sticks at the maximum so that a range with a huge starting CID can't wrap round to small ones.
uint32_t add_saturating(uint32_t cid, uint32_t offset) {
  uint64_t sum = uint64_t{cid} + offset;
  return sum > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(sum);
}

// Raw tokens, never stalling on input the lexer cannot move past.
class Tokens {
 public:
  explicit Tokens(ByteSpan data) : lexer_(data) {}
  Token next() {
    size_t before = lexer_.pos();
    auto [start, tok] = lexer_.next_raw_token_spanned();
    (void)start;
    // Steps one byte past a token that took no input, without which the parse loops would never
    // reach Eof.
    if (!tok.is(TokenKind::Eof) && lexer_.pos() <= before) lexer_.set_pos(before + 1);
    return std::move(tok);
  }

 private:
  Lexer lexer_;
};

}  // namespace

void CidCmap::RangeList::add(const CidRange& r) {
  list.push_back(r);
  order.push_back(static_cast<uint32_t>(order.size()));
}

// Sorts for the binary search in find and rebuilds max_high. order moves along with list, since it
// is the only record of which range the program defined later.
void CidCmap::RangeList::finish() {
  std::vector<size_t> idx(list.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  // Ties keep program order (a stable sort by hand: libstdc++'s
  // std::stable_sort trips clang's deprecation warnings in C++23).
  std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
    return std::tuple(list[a].len, list[a].low, a) < std::tuple(list[b].len, list[b].low, b);
  });
  std::vector<CidRange> sorted;
  std::vector<uint32_t> sorted_order;
  sorted.reserve(idx.size());
  sorted_order.reserve(idx.size());
  for (size_t i : idx) {
    sorted.push_back(list[i]);
    sorted_order.push_back(order[i]);
  }
  list = std::move(sorted);
  order = std::move(sorted_order);
  max_high.resize(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    bool same_len = i > 0 && list[i - 1].len == list[i].len;
    // Restarts at each new length. Ranges 00-FF and 10-1F of one length give FF, FF, which tells
    // find that a range further left may still reach 50.
    max_high[i] = same_len ? std::max(max_high[i - 1], list[i].high) : list[i].high;
  }
}

// Of the ranges that cover the code, the one defined last in the program.
// A wider range defined earlier still covers codes past the end of a later,
// narrower range that starts above it.
const CidRange* CidCmap::RangeList::find(uint32_t code, uint8_t len) const {
  auto ub = std::upper_bound(list.begin(), list.end(), std::pair(len, code), [](const auto& k, const CidRange& r) {
    return k < std::pair(r.len, r.low);
  });
  const CidRange* best = nullptr;
  uint32_t best_order = 0;
  for (size_t i = static_cast<size_t>(ub - list.begin()); i-- > 0;) {
    const CidRange& r = list[i];
    // Once the running maximum is below the code, no range further left can reach it, so the scan
    // stops early.
    if (r.len != len || max_high[i] < code) break;
    if (r.high >= code && (!best || order[i] > best_order)) {
      best = &r;
      best_order = order[i];
    }
  }
  return best;
}

namespace {
enum class Section { Codespace, CidChar, NotdefChar, CidRange, NotdefRange, BfChar, BfRange };

// A bf destination in an encoding CMap: its bytes, read big-endian, are the
// CID (as producers that write the CIDs of an Identity font this way mean).
std::optional<uint32_t> bf_cid(const Token& t) {
  if (!t.is(TokenKind::RawHexString)) return std::nullopt;
  HexCode h = read_hex(t.raw);
  if (!usable(h)) return std::nullopt;
  return h.value;
}
}  // namespace

// One pass over the tokens: the outer loop watches names and operators, and read_section takes
// over between a begin keyword and its end. Sorting waits until the parent's codespaces have been
// added.
CidCmap CidCmap::parse_with(ByteSpan data, SharedCmap parent, const CmapResolver& resolve) {
  CidCmap m;
  m.parent_ = std::move(parent);
  Tokens tokens(data);

  // A section runs until a token that cannot start or continue an entry;
  // that token (normally the end keyword) is consumed. Malformed codes drop
  // their entry only.
  auto read_section = [&](Section kind) {
    for (;;) {
      Token first = tokens.next();
      if (!first.is(TokenKind::RawHexString)) return;
      HexCode a = read_hex(first.raw);
      if (kind == Section::BfChar) {
        Token value = tokens.next();
        // A name destination (a ToUnicode habit) names no CID: skipped.
        if (value.is(TokenKind::Name)) continue;
        if (!value.is(TokenKind::RawHexString)) return;
        // A repeated code overwrites the earlier entry, so the last definition wins, as it does
        // for ranges.
        if (auto cid = bf_cid(value); cid && usable(a)) m.singles_[key(static_cast<uint8_t>(a.count), a.value)] = *cid;
        continue;
      }
      if (kind == Section::CidChar || kind == Section::NotdefChar) {
        Token value = tokens.next();
        if (!value.is(TokenKind::Int)) return;
        if (!usable(a)) continue;
        auto len = static_cast<uint8_t>(a.count);
        uint32_t cid = cid_of(value.int_value);
        if (kind == Section::CidChar) {
          m.singles_[key(len, a.value)] = cid;
        } else {
          // Stored as a range of one code, so notdef has a single list to search.
          m.notdefs_.add(CidRange{a.value, a.value, cid, len});
        }
        continue;
      }
      Token second = tokens.next();
      if (!second.is(TokenKind::RawHexString)) return;
      HexCode b = read_hex(second.raw);
      if (kind == Section::Codespace) {
        if (usable(a) && a.count == b.count) {
          Codespace cs;
          cs.low = a.bytes;
          cs.high = b.bytes;
          cs.len = static_cast<uint8_t>(a.count);
          m.codespaces_.push_back(cs);
        }
        continue;
      }
      Token value = tokens.next();
      if (kind == Section::BfRange) {
        const bool valid = usable(a) && b.count != 0 && b.value >= a.value;
        const auto len = static_cast<uint8_t>(a.count);
        if (value.is(TokenKind::ArrayOpen)) {
          // One destination per code from low on; those past high are ignored.
          uint64_t code = a.value;
          // Read to its closing bracket even when the codes are invalid, so its elements aren't
          // taken for new entries. With <0005> <0007> [<0010> <0011>], 5 maps to 0x10, 6 to 0x11
          // and 7 gets nothing here.
          for (Token e = tokens.next(); !e.is(TokenKind::ArrayClose); e = tokens.next()) {
            if (e.is(TokenKind::Eof)) return;
            if (!e.is(TokenKind::RawHexString)) continue;
            if (auto cid = bf_cid(e); cid && valid && code <= b.value) m.singles_[key(len, static_cast<uint32_t>(code))] = *cid;
            // A hex element with no usable CID still uses up its code. The counter has 64 bits, so
            // stepping past 0xFFFFFFFF can't wrap to 0 and pass the test against the high code.
            ++code;
          }
          continue;
        }
        if (!value.is(TokenKind::RawHexString)) return;
        if (auto cid = bf_cid(value); cid && valid) m.ranges_.add(CidRange{a.value, b.value, *cid, len});
        continue;
      }
      if (!value.is(TokenKind::Int)) return;
      if (!usable(a) || b.count == 0 || b.value < a.value) continue;
      CidRange r{a.value, b.value, cid_of(value.int_value), static_cast<uint8_t>(a.count)};
      (kind == Section::CidRange ? m.ranges_ : m.notdefs_).add(r);
    }
  };

  std::optional<std::string> remembered;
  bool wmode_armed = false;
  for (;;) {
    Token t = tokens.next();
    if (t.is(TokenKind::Eof)) break;
    // Armed for one token only: /WMode followed by an integer sets the mode, and anything else is
    // handled as usual below.
    if (wmode_armed) {
      wmode_armed = false;
      if (t.is(TokenKind::Int)) {
        m.vertical_ = t.int_value == 1;
        continue;
      }
    }
    if (t.is(TokenKind::Name)) {
      if (t.text == "WMode") {
        wmode_armed = true;
      } else {
        remembered = std::move(t.text);
      }
      continue;
    }
    if (!t.is(TokenKind::RawKeyword) && !t.is(TokenKind::Keyword)) continue;
    if (t.is_keyword("usecmap")) {
      // The first parent found stays; a name that resolves to none leaves room for a later
      // usecmap.
      if (!m.parent_ && remembered && resolve) m.parent_ = resolve(*remembered);
    } else if (t.is_keyword("begincodespacerange")) {
      read_section(Section::Codespace);
    } else if (t.is_keyword("begincidchar")) {
      read_section(Section::CidChar);
    } else if (t.is_keyword("beginnotdefchar")) {
      read_section(Section::NotdefChar);
    } else if (t.is_keyword("begincidrange")) {
      read_section(Section::CidRange);
    } else if (t.is_keyword("beginnotdefrange")) {
      read_section(Section::NotdefRange);
    } else if (t.is_keyword("beginbfchar")) {
      read_section(Section::BfChar);
    } else if (t.is_keyword("beginbfrange")) {
      read_section(Section::BfRange);
    }
    // A keyword ends the name's reach, so the X of /CMapName /X def isn't taken as the operand of
    // a later usecmap.
    remembered.reset();
  }

  // The parent's list already includes its own ancestors', so one level of copying suffices and
  // code_at needs no chain walk.
  if (m.parent_) {
    const auto& inherited = m.parent_->codespaces_;
    m.codespaces_.insert(m.codespaces_.end(), inherited.begin(), inherited.end());
  }
  std::vector<size_t> order(m.codespaces_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Shorter codes first, and within a length this CMap's before inherited ones; code_at takes the
  // first match.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::pair(m.codespaces_[a].len, a) < std::pair(m.codespaces_[b].len, b);
  });
  std::vector<Codespace> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(m.codespaces_[i]);
  m.codespaces_ = std::move(sorted);
  m.ranges_.finish();
  m.notdefs_.finish();
  return m;
}

CidCmap CidCmap::identity(bool vertical) {
  CidCmap m;
  m.codespaces_.push_back(Codespace{{0x00, 0x00}, {0xFF, 0xFF}, 2});
  m.ranges_.add(CidRange{0x0000, 0xFFFF, 0, 2});
  m.ranges_.finish();
  m.notdefs_.finish();
  m.vertical_ = vertical;
  return m;
}

std::pair<uint32_t, size_t> CidCmap::code_at(ByteSpan data, size_t offset) const {
  if (offset >= data.size()) return {0, 0};
  ByteSpan rest = data.subspan(offset);
  auto code_of = [&](size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | rest[i];
    return std::pair(v, n);
  };
  if (codespaces_.empty()) return code_of(std::min<size_t>(2, rest.size()));
  for (const Codespace& cs : codespaces_) {
    if (cs.len > rest.size()) continue;
    bool inside = true;
    // Each byte is tested on its own: for 8140-9FFC, 82 30 falls outside because 30 is below 40,
    // although 0x8230 lies between the ends as a number.
    for (size_t i = 0; i < cs.len && inside; ++i) inside = cs.low[i] <= rest[i] && rest[i] <= cs.high[i];
    if (inside) return code_of(cs.len);
  }
  // No full match: the first range whose first byte fits sets the length, so
  // a damaged code still consumes as many bytes as its neighbours.
  for (const Codespace& cs : codespaces_) {
    if (cs.low[0] <= rest[0] && rest[0] <= cs.high[0]) return code_of(std::min<size_t>(cs.len, rest.size()));
  }
  return code_of(1);
}

// At each level single codes beat ranges, whatever their order in the program, and a child's range
// beats a parent's single code.
std::optional<uint32_t> CidCmap::mapped(uint32_t code, uint8_t len) const {
  for (const CidCmap* m = this; m; m = m->parent_.get()) {
    if (auto it = m->singles_.find(key(len, code)); it != m->singles_.end()) return it->second;
    // A range from 0x20 with CID 1 gives code 0x41 the CID 1 + 0x21 = 34.
    if (const CidRange* r = m->ranges_.find(code, len)) return add_saturating(r->cid, code - r->low);
  }
  return std::nullopt;
}

std::optional<uint32_t> CidCmap::notdef(uint32_t code, uint8_t len) const {
  for (const CidCmap* m = this; m; m = m->parent_.get()) {
    if (const CidRange* r = m->notdefs_.find(code, len)) return r->cid;
  }
  return std::nullopt;
}

std::optional<uint32_t> CidCmap::cid(uint32_t code, uint8_t len) const {
  // The whole chain is asked for a real mapping first, so a parent's mapping beats a notdef range
  // in the child.
  if (auto c = mapped(code, len)) return c;
  return notdef(code, len);
}

void CidCmap::mappings(const std::function<void(uint8_t, uint32_t, uint32_t, uint32_t)>& visit) const {
  struct Single {
    uint8_t len;
    uint32_t code;
    uint32_t cid;
  };
  for (const CidCmap* m = this; m; m = m->parent_.get()) {
    // Copied out and sorted because the hash map has no useful order; the loop below then merges
    // them with the ranges, already sorted by finish. Overridden mappings are visited too.
    std::vector<Single> singles;
    singles.reserve(m->singles_.size());
    for (auto [k, cid] : m->singles_) singles.push_back({static_cast<uint8_t>(k >> 32), static_cast<uint32_t>(k), cid});
    std::sort(singles.begin(), singles.end(), [](const Single& a, const Single& b) {
      return std::tie(a.len, a.code, a.cid) < std::tie(b.len, b.code, b.cid);
    });
    const auto& ranges = m->ranges_.list;
    size_t s = 0;
    size_t r = 0;
    while (s < singles.size() || r < ranges.size()) {
      // On equal length and code the single goes first, matching its precedence in mapped.
      bool take_single = r == ranges.size() ||
                         (s < singles.size() && std::pair(singles[s].len, singles[s].code) <= std::pair(ranges[r].len, ranges[r].low));
      if (take_single) {
        visit(singles[s].len, singles[s].code, singles[s].code, singles[s].cid);
        ++s;
      } else {
        visit(ranges[r].len, ranges[r].low, ranges[r].high, ranges[r].cid);
        ++r;
      }
    }
  }
}

}  // namespace quorvel::core::cmap
