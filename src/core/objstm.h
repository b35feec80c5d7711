// A decoded object stream (ISO 32000-1 7.5.7): the header read once, members
// handed out by their index in it.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"

namespace quorvel::core {

class ObjStm {
 public:
  // n and first: the resolved, non-negative /N and /First.
  static Result<ObjStm> parse(Bytes data, uint64_t n, uint64_t first);

  // The member, and its byte span in the decoded data.
  Result<std::tuple<Object, size_t, size_t>> object_spanned(uint32_t index) const;

  // The index of the member the header names `num`: `index` itself when the
  // header pairs it with that number, else the first pair that names it.
  // None when no pair does. A cross-reference entry's index may be wrong
  // (a field too narrow for it wraps), so the header has the last word.
  std::optional<uint32_t> index_of(uint32_t num, uint32_t index) const;
  // The member at index_of(num, index). An index inside the header that
  // names another number fails with ObjectNotFound (num, gen); one past the
  // end keeps object_spanned's error.
  Result<std::tuple<Object, size_t, size_t>> member_named(uint32_t num, uint16_t gen, uint32_t index) const;

  const Bytes& data() const { return data_; }
  const std::vector<uint64_t>& offsets() const { return offsets_; }
  // The object number of each member, in header order.
  const std::vector<uint64_t>& numbers() const { return numbers_; }
  size_t first() const { return first_; }

 private:
  Bytes data_;
  std::vector<uint64_t> offsets_;
  std::vector<uint64_t> numbers_;
  // Member indices ordered by number; empty when the header lists its
  // numbers in ascending order already, as writers do.
  std::vector<uint32_t> by_number_;
  size_t first_ = 0;
};

// One header token that must be a non-negative integer.
Result<uint64_t> expect_int(class Lexer& lex);

}  // namespace quorvel::core
