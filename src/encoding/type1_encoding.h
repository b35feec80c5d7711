// The built-in encoding of a Type 1 font program (PFA text or PFB segments):
// the /Encoding of its cleartext part, either StandardEncoding or an array
// filled with "dup <code> /<name> put".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace quorvel::encoding {

// A minimal PostScript tokenizer: whitespace and % comments are skipped, each
// of ( ) < > [ ] { } is a token of its own, and any other byte starts a word
// that runs to the next whitespace, delimiter or "/". Strings are not parsed.
class PsTokens {
 public:
  explicit PsTokens(core::ByteSpan data) : data_(data) {}
  // The next token as a view into the data; none at the end.
  std::optional<std::string_view> next();

 private:
  core::ByteSpan data_;
  size_t pos_ = 0;
};

using BuiltinEncoding = std::array<std::optional<std::string>, 256>;

// None only when the cleartext has no "/Encoding" token.
std::optional<BuiltinEncoding> type1_builtin_encoding(core::ByteSpan program);

}  // namespace quorvel::encoding
