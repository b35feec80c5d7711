/*
 * Reads the number and offset pairs at the head of a decoded object stream, then parses single
 * members on demand. ObjStm::parse must come first, as it fills the tables that the lookups share.
 * A lookup by object number goes through index_of to a header position, and object_spanned turns
 * that position into a parsed object and its byte span.
 */
#include "core/objstm.h"

#include <algorithm>
#include <string>

#include "core/lexer.h"
#include "core/parser.h"

namespace quorvel::core {

Result<uint64_t> expect_int(Lexer& lex) {
  Token t = lex.next_raw_token();
  if (t.kind != TokenKind::Int || t.int_value < 0) return fail(Error::syntax(lex.pos(), "malformed object stream header"));
  return static_cast<uint64_t>(t.int_value);
}

Result<ObjStm> ObjStm::parse(Bytes data, uint64_t n, uint64_t first) {
  ObjStm s;
  Lexer lex(data.span());
  // The offsets grow as pairs are read: a huge /N costs nothing before the
  // data runs out.
  for (uint64_t i = 0; i < n; ++i) {
    auto num = expect_int(lex);
    if (!num) return fail(std::move(num.error()));
    auto off = expect_int(lex);
    if (!off) return fail(std::move(off.error()));
    s.numbers_.push_back(*num);
    s.offsets_.push_back(*off);
  }
  // Unsorted headers get a sorted index list rather than sorted numbers, because numbers_ and
  // offsets_ must stay paired by position. Numbers 12, 5, 9 give by_number_ 1, 2, 0. The stable
  // sort keeps duplicates in header order, so a search finds the first pair.
  if (!std::is_sorted(s.numbers_.begin(), s.numbers_.end())) {
    s.by_number_.resize(s.numbers_.size());
    for (size_t i = 0; i < s.by_number_.size(); ++i) s.by_number_[i] = static_cast<uint32_t>(i);
    std::stable_sort(s.by_number_.begin(), s.by_number_.end(),
                     [&](uint32_t a, uint32_t b) { return s.numbers_[a] < s.numbers_[b]; });
  }
  s.data_ = std::move(data);
  s.first_ = static_cast<size_t>(std::min<uint64_t>(first, SIZE_MAX));
  return s;
}

std::optional<uint32_t> ObjStm::index_of(uint32_t num, uint32_t index) const {
  if (index < numbers_.size() && numbers_[index] == num) return index;
  if (by_number_.empty()) {
    auto it = std::lower_bound(numbers_.begin(), numbers_.end(), uint64_t{num});
    if (it == numbers_.end() || *it != num) return std::nullopt;
    return static_cast<uint32_t>(it - numbers_.begin());
  }
  auto it = std::lower_bound(by_number_.begin(), by_number_.end(), num,
                             [&](uint32_t i, uint32_t n) { return numbers_[i] < n; });
  if (it == by_number_.end() || numbers_[*it] != num) return std::nullopt;
  return *it;
}

Result<std::tuple<Object, size_t, size_t>> ObjStm::member_named(uint32_t num, uint16_t gen, uint32_t index) const {
  auto named = index_of(num, index);
  // An index past the end falls through, so that object_spanned reports the range error.
  if (!named && index < offsets_.size()) return fail(err::ObjectNotFound{num, gen});
  return object_spanned(named.value_or(index));
}

Result<std::tuple<Object, size_t, size_t>> ObjStm::object_spanned(uint32_t index) const {
  if (index >= offsets_.size())
    return fail(Error::other("object stream index " + std::to_string(index) + " out of range (N = " + std::to_string(offsets_.size()) + ")"));
  uint64_t off = offsets_[index];
  uint64_t start = off + first_;
  // The first test catches a sum that wrapped around 64 bits.
  if (start < off || start > data_.size())
    return fail(Error::other("object stream offset " + std::to_string(off) + " lies outside the stream"));
  Parser p(data_, static_cast<size_t>(start));
  Token t = p.lexer().next_token();
  auto o = p.parse_from_token(std::move(t), NoResolve::instance(), 0);
  if (!o) return fail(std::move(o.error()));
  return std::tuple{std::move(*o), static_cast<size_t>(start), p.pos()};
}

}  // namespace quorvel::core
