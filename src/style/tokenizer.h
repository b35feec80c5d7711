// CSS Syntax Level 3 tokens, cut once from a whole sheet: each token knows
// its line and column (1-based, columns in UTF-16 code units, lines after the
// CR/CRLF/FF preprocessing), and every opening bracket or function token the
// index of its matching close, so blocks read as nested inputs without
// recursion and a saved position is just an index.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::style {

enum class TokenKind : uint8_t {
  Ident,
  Function,
  AtKeyword,
  Hash,    // "#" followed by a name that is not an identifier
  IdHash,  // "#" followed by an identifier
  QuotedString,
  BadString,
  Url,
  BadUrl,
  Delim,
  Number,
  Percentage,
  Dimension,
  WhiteSpace,
  Comment,
  Cdo,
  Cdc,
  Colon,
  Semicolon,
  Comma,
  OpenSquare,
  CloseSquare,
  OpenParen,
  CloseParen,
  OpenCurly,
  CloseCurly,
};

struct Token {
  TokenKind kind = TokenKind::Delim;
  uint32_t line = 1;
  uint32_t column = 1;
  // Name (ident, function, at-keyword, hash), value (string, url, comment),
  // or unit (dimension), escapes decoded.
  std::string text;
  char32_t delim = 0;
  // Number, percentage (as written: 50 for 50%) and dimension.
  float value = 0;
  bool is_integer = false;
  // Open brackets and functions: index of the matching close token, or the
  // token count when the sheet ends first.
  uint32_t match = 0;

  bool opens_block() const;
};

struct Location {
  uint32_t line = 1;
  uint32_t column = 1;
};

struct TokenList {
  std::vector<Token> tokens;
  Location end;  // just past the last character
};

TokenList tokenize(std::string_view css);

// A cursor over a range of tokens: the whole sheet, or the inside of one
// block or function. Reading an opening token steps over its contents.
class TokenInput {
 public:
  explicit TokenInput(const TokenList& list);

  // The next token, whitespace and comments included; none at the end.
  const Token* next_including_whitespace();
  // The next token that is neither whitespace nor a comment; none at the end.
  const Token* next();
  // The contents of an opening token this input returned.
  TokenInput nested(const Token& open) const;

  size_t position() const { return pos_; }
  void rewind(size_t pos) { pos_ = pos; }
  // Where the input ends: its closing token, or the end of the sheet.
  Location end_location() const { return end_loc_; }
  // Where the next token starts once whitespace and comments are skipped.
  Location next_location();

 private:
  TokenInput(const TokenList& list, size_t begin, size_t end, Location end_loc)
      : list_(&list), pos_(begin), end_(end), end_loc_(end_loc) {}
  const TokenList* list_;
  size_t pos_;
  size_t end_;
  Location end_loc_;
};

}  // namespace quorvel::style
