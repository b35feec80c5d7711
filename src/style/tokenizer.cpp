/*
 * Cuts CSS text into a flat token list and lets callers walk it as nested blocks. The text is
 * first decoded and normalised to code points; the tokenizer then picks each token from its first
 * character with up to three more of lookahead, stamping it with its start position. A last pass
 * over the finished list links opening tokens to their closes by index. TokenInput relies on those
 * links to jump over a block or to open one as its own range, and it only points into the list, so
 * the list must outlive it and stay unmodified.
 */
#include "style/tokenizer.h"

#include <charconv>
#include <cmath>

#include "core/numeric.h"
#include "core/utf8.h"

namespace quorvel::style {
namespace {

// Lies above the last code point, 0x10FFFF, so no character of the text can equal it.
constexpr char32_t kEof = 0xFFFFFFFF;

// CSS preprocessing: CR, CRLF and FF become LF, NUL becomes U+FFFD, and
// ill-formed UTF-8 reads as U+FFFD.
std::u32string preprocess(std::string_view css) {
  std::u32string out;
  out.reserve(css.size());
  size_t i = 0;
  while (i < css.size()) {
    char32_t c = core::next_code_point(css, i);
    if (c == '\r') {
      // The LF of a CRLF is swallowed here, so the pair counts as one line in locate.
      if (i < css.size() && css[i] == '\n') ++i;
      c = '\n';
    } else if (c == '\f') {
      c = '\n';
    } else if (c == 0) {
      c = 0xFFFD;
    }
    out.push_back(c);
  }
  return out;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The end marker is itself above 0x80 and has to be ruled out first, or names would run on past
// the end.
bool is_ident_start(char32_t c) { return c != kEof && (is_letter(c) || c >= 0x80 || c == '_'); }
bool is_ident_char(char32_t c) { return is_ident_start(c) || is_digit(c) || c == '-'; }
bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_non_printable(char32_t c) { return c <= 8 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }
// A backslash at the very end counts as valid, since kEof is not a newline; consume_escape then
// yields U+FFFD.
bool valid_escape(char32_t a, char32_t b) { return a == '\\' && b != '\n'; }

// The caller must have checked is_hex; anything else falls through to the upper-case formula and
// gives a meaningless number.
uint32_t hex_value(char32_t c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view css) : s_(preprocess(css)) {}

  TokenList run() {
    TokenList out;
    while (i_ < s_.size()) {
      // Taken before the token is consumed, because consuming moves i_ past its start.
      Location at = locate(i_);
      Token t = consume_token();
      t.line = at.line;
      t.column = at.column;
      out.tokens.push_back(std::move(t));
    }
    out.end = locate(s_.size());
    match_brackets(out.tokens);
    return out;
  }

 private:
  char32_t peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : kEof; }
  char32_t take() { return i_ < s_.size() ? s_[i_++] : kEof; }

  // Counts on from the last position asked for, so the whole sheet is scanned once in total.
  // Positions must not decrease between calls; an earlier one would return the later location
  // unchanged.
  Location locate(size_t pos) {
    for (; loc_pos_ < pos; ++loc_pos_) {
      char32_t c = s_[loc_pos_];
      if (c == '\n') {
        ++loc_.line;
        loc_.column = 1;
      } else {
        // Characters beyond 0xFFFF take a surrogate pair in UTF-16, hence two columns.
        loc_.column += c > 0xFFFF ? 2 : 1;
      }
    }
    return loc_;
  }

  // Only looks ahead, k characters from the current one, and consumes nothing. A hyphen needs a
  // name start, a second hyphen or an escape behind it, so -x and --x qualify but -1 does not.
  bool starts_ident(size_t k) const {
    char32_t a = peek(k), b = peek(k + 1), c = peek(k + 2);
    if (a == '-') return is_ident_start(b) || b == '-' || valid_escape(b, c);
    if (is_ident_start(a)) return true;
    return valid_escape(a, b);
  }
  bool starts_number(size_t k) const {
    char32_t a = peek(k), b = peek(k + 1), c = peek(k + 2);
    if (a == '+' || a == '-') return is_digit(b) || (b == '.' && is_digit(c));
    if (a == '.') return is_digit(b);
    return is_digit(a);
  }

  // After the backslash.
  char32_t consume_escape() {
    char32_t c = take();
    if (c == kEof) return 0xFFFD;
    if (!is_hex(c)) return c;
    uint32_t v = hex_value(c);
    // At most six digits are read, 24 bits, so v cannot overflow.
    for (int n = 1; n < 6 && is_hex(peek()); ++n) v = v * 16 + hex_value(take());
    // One space after a hex escape belongs to the escape and marks where it ends: "\41 b" reads as
    // "Ab".
    if (is_space(peek())) ++i_;
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return 0xFFFD;
    return v;
  }

  // Stops at the first character that cannot continue a name, and returns an empty string if that
  // is the current one, so callers check beforehand that a name is there.
  std::string consume_name() {
    std::string out;
    for (;;) {
      char32_t c = peek();
      if (is_ident_char(c)) {
        core::append_utf8(out, take());
      } else if (valid_escape(c, peek(1))) {
        ++i_;
        core::append_utf8(out, consume_escape());
      } else {
        return out;
      }
    }
  }

  // The numeral's own characters are ASCII; from_chars reads them as written.
  void consume_number(Token& t) {
    std::string digits;
    bool integer = true;
    if (peek() == '+' || peek() == '-') digits.push_back(static_cast<char>(take()));
    while (is_digit(peek())) digits.push_back(static_cast<char>(take()));
    // The point is taken only with a digit behind it: "12." gives the number 12 and then a Delim.
    if (peek() == '.' && is_digit(peek(1))) {
      integer = false;
      digits.push_back(static_cast<char>(take()));
      while (is_digit(peek())) digits.push_back(static_cast<char>(take()));
    }
    char32_t e = peek();
    // Without a digit behind it the e starts a unit instead: 2em keeps its unit, while 2e3 is the
    // number 2000 and no longer counts as an integer.
    if ((e == 'e' || e == 'E') &&
        (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
      integer = false;
      digits.push_back(static_cast<char>(take()));
      if (peek() == '+' || peek() == '-') digits.push_back(static_cast<char>(take()));
      while (is_digit(peek())) digits.push_back(static_cast<char>(take()));
    }
    std::string_view num = digits;
    // from_chars accepts a leading minus but not a plus.
    if (!num.empty() && num[0] == '+') num.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
      // Too large reads as infinity, too small as zero, keeping the sign.
      bool neg = !num.empty() && num[0] == '-';
      size_t epos = num.find_first_of("eE");
      bool tiny = epos != std::string_view::npos && num.substr(epos + 1).starts_with('-');
      v = tiny ? (neg ? -0.0 : 0.0) : (neg ? -HUGE_VAL : HUGE_VAL);
    }
    t.value = core::narrow_f32(v);
    t.is_integer = integer;
  }

  Token numeric() {
    Token t;
    consume_number(t);
    // Tested after the whole numeral is read, so in 12px the name is just "px". In 1-2 the hyphen
    // starts no name, and the result is two numbers, 1 and -2.
    if (starts_ident(0)) {
      t.kind = TokenKind::Dimension;
      t.text = consume_name();
    } else if (peek() == '%') {
      ++i_;
      t.kind = TokenKind::Percentage;
    } else {
      t.kind = TokenKind::Number;
    }
    return t;
  }

  Token string_token(char32_t quote) {
    Token t;
    t.kind = TokenKind::QuotedString;
    for (;;) {
      char32_t c = peek();
      // A string cut off by the end of the sheet is still a QuotedString with the text read so
      // far.
      if (c == kEof) return t;
      if (c == quote) {
        ++i_;
        return t;
      }
      // The newline is not consumed, so it becomes part of the next whitespace token.
      if (c == '\n') {
        t.kind = TokenKind::BadString;
        return t;
      }
      ++i_;
      if (c == '\\') {
        char32_t n = peek();
        // A backslash as the last character adds nothing; the next round sees the end and returns.
        if (n == kEof) continue;
        // An escaped newline continues the string on the next line and leaves no character in the
        // text.
        if (n == '\n') {
          ++i_;
          continue;
        }
        core::append_utf8(t.text, consume_escape());
      } else {
        core::append_utf8(t.text, c);
      }
    }
  }

  void consume_bad_url_remnants() {
    for (;;) {
      char32_t c = take();
      if (c == ')' || c == kEof) return;
      // Stepping over the escape as a whole keeps an escaped ")" from ending the bad URL early.
      if (valid_escape(c, peek())) consume_escape();
    }
  }

  // Entered with "url(" already consumed. It takes the closing bracket as well, so an unquoted URL
  // is a single token and opens no block.
  Token url_token() {
    Token t;
    t.kind = TokenKind::Url;
    while (is_space(peek())) ++i_;
    for (;;) {
      char32_t c = take();
      if (c == ')' || c == kEof) return t;
      // Spaces may only trail the address: "url(a )" is a Url, "url(a b)" a BadUrl.
      if (is_space(c)) {
        while (is_space(peek())) ++i_;
        if (peek() == ')' || peek() == kEof) {
          take();
          return t;
        }
        consume_bad_url_remnants();
        t.kind = TokenKind::BadUrl;
        return t;
      }
      if (c == '"' || c == '\'' || c == '(' || is_non_printable(c)) {
        consume_bad_url_remnants();
        t.kind = TokenKind::BadUrl;
        return t;
      }
      if (c == '\\') {
        if (valid_escape(c, peek())) {
          core::append_utf8(t.text, consume_escape());
        } else {
          consume_bad_url_remnants();
          t.kind = TokenKind::BadUrl;
          return t;
        }
        continue;
      }
      core::append_utf8(t.text, c);
    }
  }

  Token ident_like() {
    Token t;
    t.text = consume_name();
    // Setting bit 0x20 folds ASCII case, so URL and Url match too. The name is already decoded, so
    // one spelled with escapes also matches.
    bool is_url = t.text.size() == 3 && (t.text[0] | 0x20) == 'u' && (t.text[1] | 0x20) == 'r' &&
                  (t.text[2] | 0x20) == 'l';
    if (is_url && peek() == '(') {
      // Leaves one space in place when there are several, so a quoted argument still gets a
      // whitespace token ahead of its string. A quote makes this an ordinary Function, whose
      // contents are tokenized as usual.
      ++i_;
      while (is_space(peek()) && is_space(peek(1))) ++i_;
      char32_t a = peek(), b = peek(1);
      if (a == '"' || a == '\'' || (is_space(a) && (b == '"' || b == '\''))) {
        t.kind = TokenKind::Function;
        return t;
      }
      return url_token();
    }
    if (peek() == '(') {
      ++i_;
      t.kind = TokenKind::Function;
      return t;
    }
    t.kind = TokenKind::Ident;
    return t;
  }

  static Token simple(TokenKind k) {
    Token t;
    t.kind = k;
    return t;
  }
  static Token delim(char32_t c) {
    Token t;
    t.kind = TokenKind::Delim;
    t.delim = c;
    return t;
  }

  // Called only while text remains, and each path consumes at least one character, which is what
  // ends the loop in run.
  Token consume_token() {
    char32_t c = peek();
    if (c == '/' && peek(1) == '*') {
      i_ += 2;
      Token t = simple(TokenKind::Comment);
      for (;;) {
        char32_t d = take();
        // An unclosed comment runs to the end of the sheet and is still a Comment.
        if (d == kEof) return t;
        if (d == '*' && peek() == '/') {
          ++i_;
          return t;
        }
        core::append_utf8(t.text, d);
      }
    }
    if (is_space(c)) {
      while (is_space(peek())) ++i_;
      return simple(TokenKind::WhiteSpace);
    }
    switch (c) {
      case '"':
      case '\'':
        ++i_;
        return string_token(c);
      case '#':
        if (is_ident_char(peek(1)) || valid_escape(peek(1), peek(2))) {
          ++i_;
          // starts_ident looks at the name and so must run before consume_name. #fff becomes an
          // IdHash but #000 a Hash, because a digit cannot start an identifier.
          Token t = simple(starts_ident(0) ? TokenKind::IdHash : TokenKind::Hash);
          t.text = consume_name();
          return t;
        }
        ++i_;
        return delim(c);
      case '(': ++i_; return simple(TokenKind::OpenParen);
      case ')': ++i_; return simple(TokenKind::CloseParen);
      case '[': ++i_; return simple(TokenKind::OpenSquare);
      case ']': ++i_; return simple(TokenKind::CloseSquare);
      case '{': ++i_; return simple(TokenKind::OpenCurly);
      case '}': ++i_; return simple(TokenKind::CloseCurly);
      case ',': ++i_; return simple(TokenKind::Comma);
      case ':': ++i_; return simple(TokenKind::Colon);
      case ';': ++i_; return simple(TokenKind::Semicolon);
      case '+':
      case '.':
        if (starts_number(0)) return numeric();
        ++i_;
        return delim(c);
      case '-':
        if (starts_number(0)) return numeric();
        // Must come before the identifier test, which would accept the two hyphens of "-->" as the
        // start of a name.
        if (peek(1) == '-' && peek(2) == '>') {
          i_ += 3;
          return simple(TokenKind::Cdc);
        }
        if (starts_ident(0)) return ident_like();
        ++i_;
        return delim(c);
      case '<':
        if (peek(1) == '!' && peek(2) == '-' && peek(3) == '-') {
          i_ += 4;
          return simple(TokenKind::Cdo);
        }
        ++i_;
        return delim(c);
      case '@':
        if (starts_ident(1)) {
          ++i_;
          Token t = simple(TokenKind::AtKeyword);
          t.text = consume_name();
          return t;
        }
        ++i_;
        return delim(c);
      case '\\':
        if (valid_escape(c, peek(1))) return ident_like();
        ++i_;
        return delim(c);
      default:
        break;
    }
    if (is_digit(c)) return numeric();
    if (is_ident_start(c)) return ident_like();
    ++i_;
    return delim(c);
  }

  // Inside a block only its own closing bracket ends it; any other close is
  // an ordinary token there.
  static void match_brackets(std::vector<Token>& tokens) {
    // Indices of the blocks still open, innermost last. In "a{(}" the curly close does not fit the
    // open parenthesis, so both blocks stay open and keep match 4, the token count.
    std::vector<uint32_t> open;
    uint32_t n = core::saturating_cast<uint32_t>(tokens.size());
    for (uint32_t k = 0; k < n; ++k) {
      Token& t = tokens[k];
      if (t.opens_block()) {
        t.match = n;
        open.push_back(k);
        continue;
      }
      if (open.empty()) continue;
      TokenKind want;
      switch (tokens[open.back()].kind) {
        case TokenKind::OpenSquare: want = TokenKind::CloseSquare; break;
        case TokenKind::OpenCurly: want = TokenKind::CloseCurly; break;
        default: want = TokenKind::CloseParen; break;
      }
      if (t.kind == want) {
        tokens[open.back()].match = k;
        open.pop_back();
      }
    }
  }

  std::u32string s_;
  size_t i_ = 0;
  size_t loc_pos_ = 0;
  Location loc_;
};

}  // namespace

// A Function token includes its "(", so it needs a matching close just as a bare bracket does.
bool Token::opens_block() const {
  return kind == TokenKind::Function || kind == TokenKind::OpenParen || kind == TokenKind::OpenSquare ||
         kind == TokenKind::OpenCurly;
}

TokenList tokenize(std::string_view css) { return Tokenizer(css).run(); }

TokenInput::TokenInput(const TokenList& list)
    : list_(&list), pos_(0), end_(list.tokens.size()), end_loc_(list.end) {}

const Token* TokenInput::next_including_whitespace() {
  if (pos_ >= end_) return nullptr;
  const Token* t = &list_->tokens[pos_];
  // An unclosed block has the token count as its match, and adding one would pass the end, hence
  // the clamp. Widening before the addition keeps it from wrapping.
  pos_ = t->opens_block() ? std::min<size_t>(static_cast<size_t>(t->match) + 1, end_) : pos_ + 1;
  return t;
}

const Token* TokenInput::next() {
  for (;;) {
    const Token* t = next_including_whitespace();
    if (!t || (t->kind != TokenKind::WhiteSpace && t->kind != TokenKind::Comment)) return t;
  }
}

TokenInput TokenInput::nested(const Token& open) const {
  // The index comes from the token's address, so open must be the very element of the list that
  // next returned; a copy would give a wrong index.
  size_t index = static_cast<size_t>(&open - list_->tokens.data());
  size_t close = open.match;
  Location loc = list_->end;
  // Errors at the end of a block point at its closing bracket; an unclosed block has none and uses
  // the end of the sheet.
  if (close < list_->tokens.size()) {
    const Token& c = list_->tokens[close];
    loc = {c.line, c.column};
  }
  return TokenInput(*list_, index + 1, close, loc);
}

Location TokenInput::next_location() {
  size_t save = pos_;
  const Token* t = next();
  pos_ = save;
  return t ? Location{t->line, t->column} : end_loc_;
}

}  // namespace quorvel::style
