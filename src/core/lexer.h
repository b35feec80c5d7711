// The PDF tokenizer. It never fails: every byte sequence splits into tokens
// and malformed input comes out as the nearest sensible token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/bytes.h"

namespace quorvel::core {

enum class TokenKind : uint8_t {
  Int,
  Real,
  Name,
  String,
  HexString,
  ArrayOpen,
  ArrayClose,
  DictOpen,
  DictClose,
  Keyword,
  Eof,
  // Raw forms only: bytes borrowed from the input.
  RawKeyword,
  RawHexString,
};

// One token. The raw form (from next_raw_token_spanned) borrows keyword bytes
// and undecoded hex contents in `raw`; the owned form (from next_token) has
// them in `bytes`. Names are in `text`, strings in `bytes`.
struct Token {
  TokenKind kind = TokenKind::Eof;
  int64_t int_value = 0;
  double real_value = 0.0;
  std::string text;
  ByteVec bytes;
  ByteSpan raw;

  bool is(TokenKind k) const { return kind == k; }
  // A keyword (either form) with exactly these bytes.
  bool is_keyword(std::string_view kw) const;
  ByteSpan keyword_bytes() const { return kind == TokenKind::RawKeyword ? raw : ByteSpan(bytes); }
  // The owned form: raw keywords copied, raw hex strings decoded.
  void make_owned();
};

enum class CharClass : uint8_t { Regular, Whitespace, Delimiter };

CharClass char_class(uint8_t b);
inline bool is_whitespace(uint8_t b) { return char_class(b) == CharClass::Whitespace; }
inline bool is_regular(uint8_t b) { return char_class(b) == CharClass::Regular; }

// Hex digits pair into bytes; other bytes are skipped; an odd final digit is
// the high nibble of one more byte.
ByteVec decode_hex(ByteSpan contents);

class Lexer {
 public:
  explicit Lexer(ByteSpan data, size_t pos = 0) : data_(data), pos_(pos <= data.size() ? pos : data.size()) {}

  ByteSpan data() const { return data_; }
  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p <= data_.size() ? p : data_.size(); }
  bool at_end() const { return pos_ >= data_.size(); }

  // Skips whitespace and comments, then reads one token; first is the offset
  // of its first byte. At the end: Eof with start = length, again and again.
  std::pair<size_t, Token> next_raw_token_spanned() {
    Token t;
    size_t start = next_raw_token_into(t);
    return {start, std::move(t)};
  }
  // The same into an existing token, whose buffers are reused: for loops
  // that read many tokens. Returns the token's first offset.
  size_t next_raw_token_into(Token& t);
  Token next_raw_token() { return next_raw_token_spanned().second; }
  Token next_token();
  void skip_whitespace_and_comments();
  ByteSpan take_regular_run();

 private:
  void read_literal_string(Token& t);
  void read_hex_string(Token& t);
  void read_name(Token& t);
  void read_number_or_keyword(Token& t);

  ByteSpan data_;
  size_t pos_;
};

}  // namespace quorvel::core
