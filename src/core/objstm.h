// A decoded object stream (ISO 32000-1 7.5.7): the header read once, members
// handed out by their index in it.
#pragma once

#include <cstdint>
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

  const Bytes& data() const { return data_; }
  const std::vector<uint64_t>& offsets() const { return offsets_; }
  size_t first() const { return first_; }

 private:
  Bytes data_;
  std::vector<uint64_t> offsets_;
  size_t first_ = 0;
};

// One header token that must be a non-negative integer.
Result<uint64_t> expect_int(class Lexer& lex);

}  // namespace quorvel::core
