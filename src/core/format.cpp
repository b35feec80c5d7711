#include "core/format.h"

#include "core/utf8.h"

#include <unicode/uchar.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>


namespace quorvel::core {
namespace {

// Shortest round-trip digits and decimal exponent of a finite non-zero value,
// from the scientific form of to_chars: "d.ddde[+-]XX".
struct Shortest {
  char digits[40];
  int n = 0;
  int exp = 0;  // value = 0.d1d2... * 10^(exp+1), i.e. d1 is at 10^exp
};

template <class F>
Shortest shortest(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Shortest s;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') s.digits[s.n++] = *p;
  }
  if (p < res.ptr) {
    std::from_chars(p[1] == '+' ? p + 2 : p + 1, res.ptr, s.exp);
  }
  while (s.n > 1 && s.digits[s.n - 1] == '0') --s.n;
  return s;
}

template <class F>
void write_float_impl(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::signbit(v)) out += '-';
  F a = std::fabs(v);
  if (std::isinf(a)) {
    out += "inf";
    return;
  }
  if (a == 0) {
    out += "0.0";
    return;
  }
  Shortest s = shortest(a);
  bool exponent_form = a >= static_cast<F>(1e16) || a < static_cast<F>(1e-4);
  if (exponent_form) {
    out += s.digits[0];
    if (s.n > 1) {
      out += '.';
      out.append(s.digits + 1, s.n - 1);
    }
    out += 'e';
    out += std::to_string(s.exp);
    return;
  }
  if (s.exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-s.exp - 1), '0');
    out.append(s.digits, s.n);
    return;
  }
  int int_digits = s.exp + 1;
  if (s.n <= int_digits) {
    out.append(s.digits, s.n);
    out.append(static_cast<size_t>(int_digits - s.n), '0');
    out += ".0";
  } else {
    out.append(s.digits, int_digits);
    out += '.';
    out.append(s.digits + int_digits, s.n - int_digits);
  }
}

bool needs_unicode_escape(char32_t cp) {
  if (cp == ' ') return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    default:
      return false;
  }
}

bool grapheme_extend(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND); }

}  // namespace

void write_float(std::string& out, double v) { write_float_impl(out, v); }
void write_float(std::string& out, float v) { write_float_impl(out, v); }

std::string float_text(double v) {
  std::string s;
  write_float(s, v);
  return s;
}

std::string float_text(float v) {
  std::string s;
  write_float(s, v);
  return s;
}

void write_escaped(std::string& out, std::string_view s, Escapes style) {
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\'':
        out += style == Escapes::Repr ? "\\'" : "'";
        continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (needs_unicode_escape(cp) ||
               (grapheme_extend(cp) && (style == Escapes::Debug || start == 0))) {
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
      out += "\\u{";
      out.append(buf, r.ptr);
      out += '}';
    } else if (cp == 0xFFFD && i - start == 1) {
      append_utf8(out, cp);
    } else {
      out.append(s.substr(start, i - start));
    }
  }
}

void write_quoted(std::string& out, std::string_view s) {
  out += '"';
  write_escaped(out, s, Escapes::Debug);
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  write_quoted(out, s);
  return out;
}

std::string quoted_char(char32_t cp) {
  std::string out = "'";
  switch (cp) {
    case '\'': out += "\\'"; break;
    case '\\': out += "\\\\"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\n': out += "\\n"; break;
    case 0: out += "\\0"; break;
    default:
      if (cp >= 0x20 && cp < 0x7F) {
        out += static_cast<char>(cp);
      } else if (cp > 0x10FFFF || needs_unicode_escape(cp)) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<uint32_t>(cp), 16);
        out += "\\u{";
        out.append(buf, r.ptr);
        out += '}';
      } else {
        append_utf8(out, cp);
      }
  }
  out += '\'';
  return out;
}

void write_byte_list(std::string& out, std::span<const uint8_t> bytes) {
  out += '[';
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    char buf[4];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(bytes[i]));
    out.append(buf, r.ptr);
  }
  out += ']';
}

void DebugWriter::begin(Form form, std::string_view name) {
  out_ += name;
  switch (form) {
    case Form::Tuple: out_ += '('; break;
    case Form::Record: out_ += " {"; break;
    case Form::List: out_ += '['; break;
    case Form::Map: out_ += '{'; break;
  }
  stack_.push_back(Level{form, true});
}

void DebugWriter::item() {
  Level& l = stack_.back();
  if (pretty_) {
    out_ += '\n';
    out_.append(stack_.size() * 4, ' ');
  } else if (!l.empty) {
    out_ += ", ";
  } else if (l.form == Form::Record) {
    out_ += ' ';
  }
  l.empty = false;
}

void DebugWriter::item_end() {
  if (pretty_) out_ += ',';
}

void DebugWriter::field(std::string_view name) {
  item();
  out_ += name;
  out_ += ": ";
}

void DebugWriter::end() {
  Level l = stack_.back();
  stack_.pop_back();
  if (pretty_ && !l.empty) {
    out_ += '\n';
    out_.append(stack_.size() * 4, ' ');
  } else if (!pretty_ && !l.empty && l.form == Form::Record) {
    out_ += ' ';
  }
  switch (l.form) {
    case Form::Tuple: out_ += ')'; break;
    case Form::Record: out_ += '}'; break;
    case Form::List: out_ += ']'; break;
    case Form::Map: out_ += '}'; break;
  }
}

}  // namespace quorvel::core
