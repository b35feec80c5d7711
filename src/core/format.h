// The diagnostic (Debug) text forms shared by every printer: quoted strings,
// shortest float text, and a small builder for tuple, record, list and map
// forms with an optional multi-line layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::core {

// Shortest decimal that reads back to the same value, always with a
// fractional part or in exponent form (1.0, 0.5, 1e16, 1.5e-5, -0.0, NaN, inf).
void write_float(std::string& out, double v);
void write_float(std::string& out, float v);
std::string float_text(double v);
std::string float_text(float v);

// The two text escape styles. Both write \\ \t \r \n \0, and \u{..} for
// controls, format and unassigned characters, surrogates, private use and
// separators other than the space. Debug (for double-quoted messages)
// keeps ' as itself and escapes every Grapheme_Extend character; Repr (for
// single-quoted record reprs) escapes both quotes and only a leading
// Grapheme_Extend character, which would otherwise join the quote.
enum class Escapes : uint8_t { Debug, Repr };
void write_escaped(std::string& out, std::string_view utf8, Escapes style);

// Text between double quotes with the Debug escapes (\" \\ \t \r \n \0 \u{..}).
void write_quoted(std::string& out, std::string_view utf8);
std::string quoted(std::string_view utf8);

// One character between single quotes with the same escapes, except that
// \' is escaped and " is not: 'a', '\'', '\t', '\u{1}'.
std::string quoted_char(char32_t c);

// A byte list as decimal numbers: [104, 105].
void write_byte_list(std::string& out, std::span<const uint8_t> bytes);

// Builds one Debug value: tuple Name(a, b), record Name { f: v }, list
// [a, b] and map {k: v}. Between begin and end, each item is announced with
// item() and finished with item_end(); the caller appends the item's text to
// out() in between. In pretty mode each item goes on its own line, indented
// by four spaces a level and followed by a comma.
class DebugWriter {
 public:
  enum class Form { Tuple, Record, List, Map };

  explicit DebugWriter(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  std::string& out() { return out_; }
  bool pretty() const { return pretty_; }

  void begin(Form form, std::string_view name = {});
  void item();
  void item_end();
  // A record field: item() and "name: ".
  void field(std::string_view name);
  void end();

 private:
  struct Level {
    Form form;
    bool empty;
  };
  std::string& out_;
  bool pretty_;
  std::vector<Level> stack_;
};

// The Debug text of any value that has a write_debug overload.
template <class T>
std::string debug_text(const T& v, bool pretty = false) {
  std::string out;
  DebugWriter w(out, pretty);
  write_debug(w, v);
  return out;
}

}  // namespace quorvel::core
