#include "style/parse.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/format.h"
#include "core/utf8.h"
#include "write/ser.h"

namespace quorvel::style {
namespace {

template <class T>
using Parsed = std::expected<T, StyleError>;

std::unexpected<StyleError> error_at(Location at, std::string message) {
  return std::unexpected(StyleError{at.line, at.column, std::move(message)});
}
std::unexpected<StyleError> error_at(const Token& t, std::string message) {
  return error_at(Location{t.line, t.column}, std::move(message));
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_ident(const Token& t, std::string_view keyword) { return t.kind == TokenKind::Ident && lower(t.text) == keyword; }

// Shortest digits that read back as the same 32-bit float, positional.
std::string number_text(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return write::ser::plain_decimal(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

// Skips whitespace and comments; a missing token is an error where it was due.
Parsed<const Token*> next_token(TokenInput& in) {
  if (const Token* t = in.next()) return t;
  return error_at(in.end_location(), "unexpected end of input");
}

Color rgb255(int r, int g, int b) {
  return Color::rgb(static_cast<float>(r) / 255.0f, static_cast<float>(g) / 255.0f, static_cast<float>(b) / 255.0f);
}

struct NamedColor {
  std::string_view name;
  int r, g, b;
};
constexpr NamedColor kNamedColors[] = {
    {"black", 0, 0, 0},       {"white", 255, 255, 255}, {"red", 255, 0, 0},       {"green", 0, 128, 0},
    {"blue", 0, 0, 255},      {"navy", 0, 0, 128},      {"teal", 0, 128, 128},    {"gray", 128, 128, 128},
    {"grey", 128, 128, 128},  {"aqua", 0, 255, 255},    {"cyan", 0, 255, 255},    {"lime", 0, 255, 0},
    {"olive", 128, 128, 0},   {"purple", 128, 0, 128},  {"orange", 255, 165, 0},  {"yellow", 255, 255, 0},
    {"silver", 192, 192, 192}, {"maroon", 128, 0, 0},   {"fuchsia", 255, 0, 255}, {"magenta", 255, 0, 255},
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Parsed<Color> hex_color(const Token& t) {
  const std::string& v = t.text;
  std::string six;
  if (v.size() == 3) {
    for (char c : v) six.append(2, c);
  } else if (v.size() == 6) {
    six = v;
  } else {
    return error_at(t, fmt::format("hex colors take 3 or 6 digits, found #{}", v));
  }
  int rgb[3];
  for (int k = 0; k < 3; ++k) {
    int hi = hex_digit(six[2 * k]), lo = hex_digit(six[2 * k + 1]);
    if (hi < 0 || lo < 0) return error_at(t, fmt::format("invalid hex color, found #{}", v));
    rgb[k] = hi * 16 + lo;
  }
  return rgb255(rgb[0], rgb[1], rgb[2]);
}

Parsed<float> rgb_component(TokenInput& in) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  const Token& tok = **t;
  if (tok.kind == TokenKind::Number && tok.value >= 0.0f && tok.value <= 255.0f) return tok.value / 255.0f;
  return error_at(tok, fmt::format("rgb() takes three numbers 0-255, found {}", render_token(tok)));
}

void skip_comma(TokenInput& in) {
  size_t at = in.position();
  const Token* t = in.next();
  if (!t || t->kind != TokenKind::Comma) in.rewind(at);
}

Parsed<Color> rgb_function(TokenInput args) {
  float c[3];
  for (float& v : c) {
    auto r = rgb_component(args);
    if (!r) return std::unexpected(r.error());
    v = *r;
    skip_comma(args);
  }
  if (const Token* extra = args.next()) {
    return error_at(*extra, fmt::format("rgb() takes three components, found {}", render_token(*extra)));
  }
  return Color::rgb(c[0], c[1], c[2]);
}

Parsed<Color> parse_color(TokenInput& in) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  const Token& tok = **t;
  switch (tok.kind) {
    case TokenKind::Hash:
    case TokenKind::IdHash:
      return hex_color(tok);
    case TokenKind::Ident: {
      std::string name = lower(tok.text);
      for (const auto& c : kNamedColors) {
        if (c.name == name) return rgb255(c.r, c.g, c.b);
      }
      return error_at(tok, fmt::format("unknown color name {}", tok.text));
    }
    case TokenKind::Function:
      if (lower(tok.text) == "rgb") return rgb_function(in.nested(tok));
      break;
    default:
      break;
  }
  return error_at(tok, fmt::format("color takes a hex value, rgb() or a named color, found {}", render_token(tok)));
}

// A length in points, or none when the token is not one.
std::optional<float> length_of(const Token& t) {
  if (t.kind == TokenKind::Number && t.value == 0.0f) return 0.0f;
  if (t.kind != TokenKind::Dimension) return std::nullopt;
  std::string unit = lower(t.text);
  if (unit == "pt") return t.value;
  if (unit == "mm") return t.value * 2.8346457f;
  if (unit == "cm") return t.value * 28.346457f;
  if (unit == "in") return t.value * 72.0f;
  return std::nullopt;
}

Parsed<float> parse_length(TokenInput& in) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  if (auto v = length_of(**t)) return *v;
  return error_at(**t, fmt::format("length takes pt, mm, cm or in, found {}", render_token(**t)));
}

Parsed<Edges> parse_edges(TokenInput& in) {
  float v[4];
  size_t n = 0;
  while (n < 4) {
    size_t at = in.position();
    const Token* t = in.next();
    std::optional<float> len = t ? length_of(*t) : std::nullopt;
    if (!len) {
      in.rewind(at);
      break;
    }
    v[n++] = *len;
  }
  if (n == 0) {
    const Token* t = in.next();
    if (!t) return error_at(in.end_location(), "margin/padding shorthand takes 1 to 4 lengths, found nothing");
    return error_at(*t, fmt::format("margin/padding shorthand takes 1 to 4 lengths, found {}", render_token(*t)));
  }
  switch (n) {
    case 1: return Edges{v[0], v[0], v[0], v[0]};
    case 2: return Edges{v[0], v[1], v[0], v[1]};
    case 3: return Edges{v[0], v[1], v[2], v[1]};
    default: return Edges{v[0], v[1], v[2], v[3]};
  }
}

// One keyword of a fixed list, or the property's own failure message.
template <class T, size_t N>
Parsed<T> parse_keyword(TokenInput& in, const std::pair<std::string_view, T> (&table)[N], std::string_view what) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  const Token& tok = **t;
  if (tok.kind == TokenKind::Ident) {
    std::string word = lower(tok.text);
    for (const auto& [name, value] : table) {
      if (name == word) return value;
    }
  }
  return error_at(tok, fmt::format("{}, found {}", what, render_token(tok)));
}

constexpr std::pair<std::string_view, bool> kStyles[] = {{"normal", false}, {"italic", true}};
constexpr std::pair<std::string_view, Decoration> kDecorations[] = {
    {"none", Decoration::None}, {"underline", Decoration::Underline}, {"line-through", Decoration::LineThrough}};
constexpr std::pair<std::string_view, Align> kAligns[] = {
    {"left", Align::Left}, {"center", Align::Center}, {"right", Align::Right}};

Parsed<Family> parse_family(TokenInput& in) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  const Token& tok = **t;
  if (tok.kind != TokenKind::Ident) {
    return error_at(tok, fmt::format("font-family takes a family name, found {}", render_token(tok)));
  }
  std::string name = lower(tok.text);
  if (name == "helvetica" || name == "sans-serif") return Family::Helvetica;
  if (name == "times" || name == "serif") return Family::Times;
  if (name == "courier" || name == "monospace") return Family::Courier;
  return error_at(tok, fmt::format("unknown font family {}: helvetica, times and courier are available until font "
                                   "embedding lands",
                                   core::quoted(name)));
}

Parsed<FontSize> parse_font_size(TokenInput& in) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  const Token& tok = **t;
  if (tok.kind == TokenKind::Dimension) {
    std::string unit = lower(tok.text);
    if (unit == "pt" || unit == "em") {
      // A negative size mirrors the glyphs, a zero one hides them, and a
      // number too large for a float is infinite.
      if (!(tok.value > 0.0f) || !std::isfinite(tok.value)) {
        return error_at(tok, fmt::format("font-size takes a positive size, found {}", render_token(tok)));
      }
      return FontSize{unit == "pt" ? FontSize::Unit::Pt : FontSize::Unit::Em, tok.value};
    }
  }
  return error_at(tok, fmt::format("font-size takes pt or em, found {}", render_token(tok)));
}

Parsed<bool> parse_weight(TokenInput& in) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  const Token& tok = **t;
  if (is_ident(tok, "normal") || (tok.kind == TokenKind::Number && tok.value == 400.0f)) return false;
  if (is_ident(tok, "bold") || (tok.kind == TokenKind::Number && tok.value == 700.0f)) return true;
  return error_at(tok, fmt::format("font-weight takes normal, bold, 400 or 700, found {}", render_token(tok)));
}

Parsed<Align> parse_align(TokenInput& in) {
  size_t at = in.position();
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  if (is_ident(**t, "justify")) return error_at(**t, "justify is not supported");
  in.rewind(at);
  return parse_keyword(in, kAligns, "text-align takes left, center or right");
}

Parsed<float> parse_line_height(TokenInput& in) {
  auto t = next_token(in);
  if (!t) return std::unexpected(t.error());
  const Token& tok = **t;
  if (tok.kind == TokenKind::Number && tok.value > 0.0f) return tok.value;
  return error_at(tok, fmt::format("line-height takes a positive number, found {}", render_token(tok)));
}

template <class T>
Parsed<void> store(Parsed<T> v, std::optional<T>& into) {
  if (!v) return std::unexpected(v.error());
  into = *v;
  return {};
}

// Reads the value of one property into the style; false when the name is
// not a property.
std::optional<Parsed<void>> read_property(std::string_view name, TokenInput& in, ElementStyle& s) {
  if (name == "color") return store(parse_color(in), s.color);
  if (name == "background-color") return store(parse_color(in), s.background);
  if (name == "font-family") return store(parse_family(in), s.family);
  if (name == "font-size") return store(parse_font_size(in), s.font_size);
  if (name == "font-weight") return store(parse_weight(in), s.bold);
  if (name == "font-style") return store(parse_keyword(in, kStyles, "font-style takes normal or italic"), s.italic);
  if (name == "text-decoration") {
    return store(parse_keyword(in, kDecorations, "text-decoration takes none, underline or line-through"),
                 s.decoration);
  }
  if (name == "text-align") return store(parse_align(in), s.align);
  if (name == "line-height") return store(parse_line_height(in), s.line_height);
  if (name == "margin" || name == "padding") {
    auto e = parse_edges(in);
    if (!e) return std::unexpected(e.error());
    (name == "margin" ? s.margin : s.padding) = *e;
    return Parsed<void>{};
  }
  for (std::string_view box : {"margin", "padding"}) {
    if (!name.starts_with(box) || name.size() <= box.size() || name[box.size()] != '-') continue;
    std::string_view side = name.substr(box.size() + 1);
    Edges& e = box == "margin" ? s.margin : s.padding;
    std::optional<float>* slot = side == "top"      ? &e.top
                                 : side == "right"  ? &e.right
                                 : side == "bottom" ? &e.bottom
                                 : side == "left"   ? &e.left
                                                    : nullptr;
    if (slot) return store(parse_length(in), *slot);
  }
  return std::nullopt;
}

Parsed<ElementStyle> parse_declarations(TokenInput in) {
  ElementStyle style;
  while (const Token* t = in.next()) {
    if (t->kind == TokenKind::Semicolon) continue;
    if (t->kind != TokenKind::Ident) {
      return error_at(*t, fmt::format("expected a property name, found {}", debug_token(*t)));
    }
    std::string name = lower(t->text);
    const Token* colon = in.next();
    if (!colon || colon->kind != TokenKind::Colon) {
      Location at = colon ? Location{colon->line, colon->column} : in.end_location();
      return error_at(at, fmt::format("expected ':' after property {}", core::quoted(name)));
    }
    auto r = read_property(name, in, style);
    if (!r) return error_at(*t, fmt::format("unsupported property {}", core::quoted(name)));
    if (!*r) return std::unexpected(r->error());
    if (const Token* after = in.next(); after && after->kind != TokenKind::Semicolon) {
      return error_at(*after, fmt::format("unexpected {} after the value", render_token(*after)));
    }
  }
  return style;
}

}  // namespace

std::expected<std::vector<Rule>, StyleError> parse_sheet(std::string_view css) {
  TokenList list = tokenize(css);
  TokenInput in(list);
  std::vector<Rule> rules;
  for (;;) {
    Rule rule;
    for (;;) {
      const Token* t = in.next();
      if (!t) {
        if (rule.elements.empty()) return rules;
        return error_at(in.end_location(), "selector list without a { } block");
      }
      if (t->kind == TokenKind::Comma) continue;
      if (t->kind == TokenKind::Ident) {
        if (auto e = element_named(lower(t->text))) {
          rule.elements.push_back(*e);
          continue;
        }
        return error_at(*t, fmt::format("unsupported selector {}: only element type selectors are supported",
                                        core::quoted(t->text)));
      }
      if (t->kind == TokenKind::OpenCurly) {
        if (rule.elements.empty()) return error_at(*t, "rule has no selector");
        auto decl = parse_declarations(in.nested(*t));
        if (!decl) return std::unexpected(decl.error());
        rule.declarations = std::move(*decl);
        break;
      }
      return error_at(*t, fmt::format("unsupported selector token {}: only element type selectors are supported",
                                      debug_token(*t)));
    }
    rules.push_back(std::move(rule));
  }
}

std::string render_token(const Token& t) {
  switch (t.kind) {
    case TokenKind::Ident:
    case TokenKind::AtKeyword:
      return t.text;
    case TokenKind::Hash:
    case TokenKind::IdHash:
      return "#" + t.text;
    case TokenKind::QuotedString:
      return "\"" + t.text + "\"";
    case TokenKind::Url:
      return "url(" + t.text + ")";
    case TokenKind::Delim: {
      std::string s;
      core::append_utf8(s, t.delim);
      return s;
    }
    case TokenKind::Number:
      return number_text(t.value);
    case TokenKind::Percentage:
      return number_text(t.value / 100.0f * 100.0f) + "%";
    case TokenKind::Dimension:
      return number_text(t.value) + t.text;
    case TokenKind::Colon:
      return ":";
    case TokenKind::Semicolon:
      return ";";
    case TokenKind::Comma:
      return ",";
    case TokenKind::Function:
      return t.text + "(";
    default:
      return debug_token(t);
  }
}

std::string debug_token(const Token& t) {
  switch (t.kind) {
    case TokenKind::Ident: return "Ident(" + core::quoted(t.text) + ")";
    case TokenKind::Function: return "Function(" + core::quoted(t.text) + ")";
    case TokenKind::AtKeyword: return "AtKeyword(" + core::quoted(t.text) + ")";
    case TokenKind::Hash: return "Hash(" + core::quoted(t.text) + ")";
    case TokenKind::IdHash: return "IDHash(" + core::quoted(t.text) + ")";
    case TokenKind::QuotedString: return "QuotedString(" + core::quoted(t.text) + ")";
    case TokenKind::BadString: return "BadString(" + core::quoted(t.text) + ")";
    case TokenKind::Url: return "UnquotedUrl(" + core::quoted(t.text) + ")";
    case TokenKind::BadUrl: return "BadUrl";
    case TokenKind::Delim: return "Delim(" + core::quoted_char(t.delim) + ")";
    case TokenKind::Number: return "Number(" + number_text(t.value) + ")";
    case TokenKind::Percentage: return "Percentage(" + number_text(t.value) + ")";
    case TokenKind::Dimension: return "Dimension(" + number_text(t.value) + ", " + core::quoted(t.text) + ")";
    case TokenKind::WhiteSpace: return "WhiteSpace";
    case TokenKind::Comment: return "Comment";
    case TokenKind::Cdo: return "CDO";
    case TokenKind::Cdc: return "CDC";
    case TokenKind::Colon: return "Colon";
    case TokenKind::Semicolon: return "Semicolon";
    case TokenKind::Comma: return "Comma";
    case TokenKind::OpenSquare: return "SquareBracketBlock";
    case TokenKind::CloseSquare: return "CloseSquareBracket";
    case TokenKind::OpenParen: return "ParenthesisBlock";
    case TokenKind::CloseParen: return "CloseParenthesis";
    case TokenKind::OpenCurly: return "CurlyBracketBlock";
    case TokenKind::CloseCurly: return "CloseCurlyBracket";
  }
  return "Unknown";
}

}  // namespace quorvel::style
