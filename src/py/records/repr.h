// The __repr__ text of the record classes: ClassName(field=value, ...),
// each value written by its kind.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/geom.h"
#include "core/object.h"

namespace quorvel::py {

// A list of records shows as its length.
struct Count {
  size_t n;
};
// A nested record's own repr, written without quotes.
struct Nested {
  std::string text;
};

void write_repr(std::string& out, std::string_view text);  // single-quoted, escaped
inline void write_repr(std::string& out, const std::string& text) { write_repr(out, std::string_view(text)); }
inline void write_repr(std::string& out, const char* text) { write_repr(out, std::string_view(text)); }
void write_repr(std::string& out, const core::ByteVec& bytes);  // as lossy UTF-8 text
void write_repr(std::string& out, bool v);
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
void write_repr(std::string& out, T v) {
  out += std::to_string(v);
}
void write_repr(std::string& out, float v);   // shortest digits at 32 bits
void write_repr(std::string& out, double v);  // shortest digits at 64 bits
void write_repr(std::string& out, core::ObjRef r);
void write_repr(std::string& out, const core::Rect& r);
void write_repr(std::string& out, std::span<const float> numbers);
void write_repr(std::string& out, std::span<const double> numbers);
inline void write_repr(std::string& out, const std::vector<float>& v) { write_repr(out, std::span<const float>(v)); }
inline void write_repr(std::string& out, const std::vector<double>& v) { write_repr(out, std::span<const double>(v)); }
inline void write_repr(std::string& out, Count c) { write_repr(out, c.n); }
inline void write_repr(std::string& out, const Nested& n) { out += n.text; }
template <class T>
void write_repr(std::string& out, const std::optional<T>& v) {
  if (v)
    write_repr(out, *v);
  else
    out += "None";
}

// Repr("Destination").field("page", page).field("fit", "xyz").text()
class Repr {
 public:
  explicit Repr(std::string_view class_name) {
    out_ += class_name;
    out_ += '(';
  }
  template <class T>
  Repr& field(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += '=';
    write_repr(out_, value);
    return *this;
  }
  std::string text() && {
    out_ += ')';
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// A text shown inside an argument error message: double quotes, ' kept,
// every combining mark escaped.
std::string message_quoted(std::string_view text);

}  // namespace quorvel::py
