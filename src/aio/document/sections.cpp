/*
 * Parses a cross-reference table or stream whose length is not known in advance. parse_section_at
 * fetches a window, parse_section_window picks the parser by the first token, and the parser
 * answers with a section, an error or Incomplete. Only Incomplete leads to another fetch, and each
 * try parses again from the section's first byte, so no partial entries carry over. References are
 * not resolved here, since the index needed for that is still being built.
 */
#include "aio/document/sections.h"

#include <algorithm>

#include "core/filters/filter.h"
#include "core/lexer.h"
#include "core/parser.h"

namespace quorvel::aio {
namespace {

using core::Lexer;
using core::Token;
using core::TokenKind;

// A parse ending this close to a window's end may have been cut by it.
constexpr uint64_t kMargin = 16;
// 2^28 bytes, or 256 MiB: the limit for one window, not for the document.
constexpr uint64_t kMaxSectionWindow = uint64_t{1} << 28;

core::Error invalid() { return core::err::InvalidXref{}; }

// A missing key, a negative number or a value that is not an integer reads as none, so a Prev of
// -1 counts as no Prev.
std::optional<uint64_t> non_negative(const core::Dict& d, std::string_view key) {
  const core::Object* v = d.get(key);
  auto n = v ? v->as_int() : std::nullopt;
  if (n && *n >= 0) return static_cast<uint64_t>(*n);
  return std::nullopt;
}

// One parse attempt over fixed bytes. It holds a view, so the fetched bytes must outlive it.
class Window {
 public:
  Window(core::ByteSpan bytes, uint64_t offset, uint64_t doc_len, bool at_end)
      : bytes_(bytes), offset_(offset), doc_len_(doc_len), at_end_(at_end) {}

  // "Incomplete unless at end".
  WindowOutcome cut() const {
    // At the end of the document no larger window can help, so running out of bytes is a real
    // error there.
    if (at_end_) return invalid();
    return Incomplete{};
  }
  // Guards against a token that looks whole but was cut, such as 12 from 1234. In a 4096-byte
  // window, positions from 4081 on count as near the edge.
  bool near_edge(size_t pos) const { return !at_end_ && pos + kMargin > bytes_.size(); }

  WindowOutcome table() const;
  WindowOutcome stream() const;

 private:
  core::ByteSpan bytes_;
  uint64_t offset_, doc_len_;
  bool at_end_;
};

WindowOutcome Window::table() const {
  Lexer lex(bytes_);
  (void)lex.next_raw_token();  // "xref"
  // Ties the declared count to the document's size, so an absurd count is refused before the loop.
  // A document of 1100 bytes allows at most 101 entries per subsection.
  const uint64_t max_count = doc_len_ / 11 + 1;
  ParsedSection sec;
  for (;;) {
    lex.skip_whitespace_and_comments();
    // Taken after whitespace and comments, so it marks the keyword itself; it becomes the
    // trailer's start below.
    const size_t s = lex.pos();
    Token t = lex.next_raw_token();
    if (t.kind == TokenKind::Int) {
      if (t.int_value < 0) return invalid();
      const uint64_t f = static_cast<uint64_t>(t.int_value);
      Token c = lex.next_raw_token();
      if (c.kind == TokenKind::Eof) return cut();
      if (c.kind != TokenKind::Int) return invalid();
      if (c.int_value < 0 || static_cast<uint64_t>(c.int_value) > max_count) return invalid();
      const uint64_t count = static_cast<uint64_t>(c.int_value);
      for (uint64_t i = 0; i < count; ++i) {
        Token o = lex.next_raw_token();
        if (o.kind == TokenKind::Eof) return cut();
        if (o.kind != TokenKind::Int || o.int_value < 0) return invalid();
        Token g = lex.next_raw_token();
        if (g.kind == TokenKind::Eof) return cut();
        if (g.kind != TokenKind::Int || g.int_value < 0) return invalid();
        Token k = lex.next_raw_token();
        if (k.kind == TokenKind::Eof) return cut();
        bool in_use = k.is_keyword("n");
        if (!in_use && !k.is_keyword("f")) return invalid();
        // Object numbers beyond 32 bits are dropped, but only after the three tokens are consumed,
        // so the next row is still read from its start.
        if (f + i > UINT32_MAX) continue;
        core::XrefEntry e = core::xref_entry::Free{};
        if (in_use)
          e = core::xref_entry::InFile{static_cast<uint64_t>(o.int_value),
                                       static_cast<uint16_t>(std::min<int64_t>(g.int_value, 65535))};
        sec.entries.emplace_back(static_cast<uint32_t>(f + i), e);
      }
      // The token after the subsection may be cut, and a partial "trailer" would be refused as
      // invalid below rather than reported as incomplete.
      if (near_edge(lex.pos())) return Incomplete{};
      continue;
    }
    if (t.is_keyword("trailer")) {
      core::Parser p(bytes_, lex.pos());
      auto d = p.parse_object(core::NoResolve::instance());
      // A dictionary that fails to parse may simply be cut, so this is an error only at the end of
      // the document.
      if (!d) return cut();
      const core::Dict* dict = d->as_dict();
      if (!dict) return invalid();
      if (near_edge(p.pos())) return Incomplete{};
      sec.prev = non_negative(*dict, "Prev");
      sec.xref_stm = non_negative(*dict, "XRefStm");
      sec.trailer = *dict;
      sec.start = offset_;
      sec.data_end = sec.trailer_start = offset_ + s;
      sec.trailer_end = offset_ + p.pos();
      sec.entry_count = sec.entries.size();
      sec.kind = core::SectionKind::Table;
      return sec;
    }
    if (t.kind == TokenKind::Eof) return cut();
    return invalid();
  }
}

// Big-endian unsigned from up to 8 bytes.
uint64_t field(const uint8_t* p, uint64_t width) {
  // A width of 0 gives 0. The bytes 01 02 give 1 * 256 + 2 = 258.
  uint64_t v = 0;
  for (uint64_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

WindowOutcome Window::stream() const {
  core::Parser p(bytes_);
  auto ind = p.parse_indirect(core::NoResolve::instance());
  if (!ind) return cut();
  const size_t end = p.pos();
  const core::Stream* s = ind->second.as_stream();
  if (!s) {
    // The object may look like a plain dictionary because the stream keyword lies past the window.
    // It is refused only when enough bytes follow it to rule that out.
    if (at_end_ || end + kMargin <= bytes_.size()) return invalid();
    return Incomplete{};
  }
  if (!at_end_) {
    const core::Object* l = s->dict.get("Length");
    auto n = l ? l->as_int() : std::nullopt;
    // Without a usable direct Length a cut cannot be detected here, so the window grows until it
    // reaches the end of the document, where this check no longer applies.
    if (!n || *n < 0) return Incomplete{};
    if (static_cast<uint64_t>(*n) != s->data.size()) {
      // The next window holds the whole declared data and the tail at once.
      uint64_t data_start = static_cast<uint64_t>(s->data.data() - bytes_.data());
      uint64_t d = static_cast<uint64_t>(*n);
      // With data at 100 and a Length of 10000 this asks for 10164 bytes, more than doubling 4096
      // would give. The comparison avoids overflow for a huge Length.
      return Incomplete{d > UINT64_MAX - data_start - 64 ? UINT64_MAX : data_start + d + 64};
    }
    if (end + kMargin > bytes_.size()) return Incomplete{};
  }
  auto data = core::filters::decode_stream(*s, core::NoResolve::instance());
  if (!data) return invalid();

  const core::Object* w = s->dict.get("W");
  const core::Array* wa = w ? w->as_array() : nullptr;
  if (!wa || wa->empty()) return invalid();
  uint64_t widths[3] = {0, 0, 0};
  for (size_t i = 0; i < wa->size(); ++i) {
    auto v = (*wa)[i].as_int();
    if (!v || *v < 0 || *v > 8) return invalid();
    // Widths not given stay 0. For W [1 2 1] a row is 4 bytes.
    if (i < 3) widths[i] = static_cast<uint64_t>(*v);
  }
  const uint64_t row = widths[0] + widths[1] + widths[2];
  // An empty row would never use up the data, leaving the loop below bounded only by the declared
  // count.
  if (row == 0) return invalid();

  std::vector<std::pair<uint64_t, uint64_t>> subsections;
  const core::Object* index = s->dict.get("Index");
  if (const core::Array* ia = index ? index->as_array() : nullptr) {
    for (size_t i = 0; i + 1 < ia->size(); i += 2) {
      auto first = (*ia)[i].as_int(), count = (*ia)[i + 1].as_int();
      if (first && count && *first >= 0 && *count >= 0)
        subsections.emplace_back(static_cast<uint64_t>(*first), static_cast<uint64_t>(*count));
    }
  } else {
    const core::Object* size = s->dict.get("Size");
    auto n = size ? size->as_int() : std::nullopt;
    subsections.emplace_back(0, n && *n > 0 ? static_cast<uint64_t>(*n) : 0);
  }

  ParsedSection sec;
  core::ByteSpan d = data->span();
  size_t at = 0;
  for (auto [first, count] : subsections) {
    for (uint64_t k = 0; k < count; ++k) {
      // Since at never passes d.size(), the subtraction cannot wrap. Data shorter than the
      // declared counts ends the section quietly with the entries read so far; the goto leaves
      // both loops.
      if (d.size() - at < row) goto done;
      const uint8_t* e = d.data() + at;
      at += row;
      // With no type column, entries count as type 1, in use.
      uint64_t type = widths[0] ? field(e, widths[0]) : 1;
      uint64_t f2 = field(e + widths[0], widths[1]);
      uint64_t f3 = field(e + widths[0] + widths[1], widths[2]);
      // Compares by subtraction because first + k could overflow. The row is already consumed, so
      // the following ones stay aligned.
      if (first > UINT32_MAX || k > UINT32_MAX - first) continue;
      // Type 0, unknown types and type 2 entries with fields beyond 32 bits remain Free.
      core::XrefEntry entry = core::xref_entry::Free{};
      if (type == 1)
        entry = core::xref_entry::InFile{f2, static_cast<uint16_t>(std::min<uint64_t>(f3, 65535))};
      else if (type == 2 && f2 <= UINT32_MAX && f3 <= UINT32_MAX)
        entry = core::xref_entry::Compressed{static_cast<uint32_t>(f2), static_cast<uint32_t>(f3)};
      sec.entries.emplace_back(static_cast<uint32_t>(first + k), entry);
    }
  }
done:
  // The stream's dictionary serves as the trailer, so both spans below cover the whole object.
  sec.prev = non_negative(s->dict, "Prev");
  sec.trailer = s->dict;
  sec.start = sec.trailer_start = offset_;
  sec.data_end = sec.trailer_end = offset_ + end;
  sec.entry_count = sec.entries.size();
  sec.kind = core::SectionKind::Stream;
  return sec;
}

}  // namespace

// Peeks with a separate lexer, so the chosen parser still starts at the first byte of the window.
WindowOutcome parse_section_window(core::ByteSpan window, uint64_t offset, uint64_t doc_len, bool at_end) {
  Window w(window, offset, doc_len, at_end);
  Lexer peek(window);
  if (peek.next_raw_token().is_keyword("xref")) return w.table();
  return w.stream();
}

Result<ParsedSection> parse_section_at(const Fetcher& fetcher, uint64_t offset, std::stop_token stop) {
  auto exceeded = [&] {
    return fail(Error(core::Error::other(
        "invalid or unrecoverable cross-reference data: section at offset " + std::to_string(offset) +
        " exceeded the " + std::to_string(kMaxSectionWindow) + "-byte parse window without completing")));
  };
  // Stays 0 for an offset beyond the end, where the subtraction would wrap.
  const uint64_t rest = offset < fetcher.len() ? fetcher.len() - offset : 0;
  for (uint64_t w = kFirstSectionWindow;;) {
    auto bytes = fetcher.window(offset, w, stop);
    if (!bytes) return fail(std::move(bytes.error()));
    bool at_end = offset + bytes->size() >= fetcher.len();
    auto out = parse_section_window(*bytes, offset, fetcher.len(), at_end);
    if (auto s = std::get_if<ParsedSection>(&out)) return std::move(*s);
    if (auto e = std::get_if<core::Error>(&out)) return fail(Error(std::move(*e)));
    if (w >= kMaxSectionWindow) return exceeded();
    // Doubling ends once a window holds the rest of the document; one that
    // would have to pass the cap short of the end is not read.
    uint64_t need = std::get<Incomplete>(out).need;
    uint64_t next = std::max(2 * w, need);
    // Once the window holds the rest of the document the parsers see at_end and no longer return
    // Incomplete, so the loop ends.
    if (next >= rest) next = rest;
    if (next > kMaxSectionWindow) {
      // A stream that declares more than the cap is refused without another read; plain doubling
      // is lowered to the cap for one last try.
      if (need > kMaxSectionWindow) return exceeded();
      next = kMaxSectionWindow;
    }
    w = next;
  }
}

}  // namespace quorvel::aio
