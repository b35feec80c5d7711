/*
 * Appends values to a string in the style of Python literals, one write_repr overload per type,
 * with the compound forms built from the scalar ones.
 */
#include "py/records/repr.h"

#include "core/format.h"
#include "core/utf8.h"

namespace quorvel::py {

void write_repr(std::string& out, std::string_view text) {
  out += '\'';
  core::write_escaped(out, text, core::Escapes::Repr);
  out += '\'';
}

// Bytes are decoded as UTF-8 with loss and shown as quoted text, without a b prefix, so the output
// need not round-trip.
void write_repr(std::string& out, const core::ByteVec& bytes) { write_repr(out, core::utf8_lossy(bytes)); }

void write_repr(std::string& out, bool v) { out += v ? "True" : "False"; }

void write_repr(std::string& out, float v) { core::write_float(out, v); }

void write_repr(std::string& out, double v) { core::write_float(out, v); }

// Object 12 of generation 0 comes out as (12, 0).
void write_repr(std::string& out, core::ObjRef r) {
  out += '(';
  write_repr(out, r.num);
  out += ", ";
  write_repr(out, r.gen);
  out += ')';
}

void write_repr(std::string& out, const core::Rect& r) {
  const float v[] = {r.x0, r.y0, r.x1, r.y1};
  out += '(';
  for (size_t i = 0; i < 4; ++i) {
    if (i) out += ", ";
    write_repr(out, v[i]);
  }
  out += ')';
}

// The element type picks the float or double overload, so floats are not widened before
// formatting. An empty span gives [].
template <class F>
void write_numbers(std::string& out, std::span<const F> numbers) {
  out += '[';
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i) out += ", ";
    write_repr(out, numbers[i]);
  }
  out += ']';
}

void write_repr(std::string& out, std::span<const float> numbers) { write_numbers(out, numbers); }
void write_repr(std::string& out, std::span<const double> numbers) { write_numbers(out, numbers); }

std::string message_quoted(std::string_view text) { return core::quoted(text); }

}  // namespace quorvel::py
