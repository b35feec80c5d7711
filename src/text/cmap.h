// ToUnicode: the code-to-text map a font's /ToUnicode stream carries
// (ISO 32000-1 9.10.3), read leniently: only the bfchar, bfrange and
// codespacerange sections are looked at and everything else, bad tokens
// included, is skipped. Codes are plain numbers (a source string's bytes read
// big-endian), so <41> and <0041> name the same code. Where string-form
// ranges overlap, the one written later holds, as a CMap program redefining
// a code means (a broad range first, then single codes inside it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/hash.h"

namespace quorvel::core {
class Lexer;
}

namespace quorvel::text {

namespace cmap {

// The code of a hexadecimal string's raw contents and its byte length:
// non-digits skipped, an odd last digit padded with 0; beyond four bytes the
// code keeps the last four.
std::pair<uint32_t, size_t> hex_code(core::ByteSpan raw);

// UTF-16BE units of decoded bytes, an odd last byte a unit of its own.
std::vector<uint16_t> utf16_units(core::ByteSpan bytes);
// Lossy UTF-16: a pair gives one scalar, an unpaired surrogate U+FFFD.
void append_utf16(std::string& out, const uint16_t* units, size_t n);

}  // namespace cmap

class ToUnicode {
 public:
  struct Range {
    uint32_t low = 0;
    uint32_t high = 0;
    std::vector<uint16_t> dest;  // at least one unit, never the lone 0xFFFD
  };

  // Never fails; a program that is no CMap gives an empty map.
  static ToUnicode parse(core::ByteSpan data);

  // bfchar entries first, then the latest string-form range in file order.
  std::optional<std::string> lookup(uint32_t code) const;
  // The same, appended; false (and nothing appended) when the code is unmapped.
  bool lookup_into(uint32_t code, std::string& out) const;

  // Whether any bfchar or bfrange mapping was read.
  bool has_mappings() const { return !chars_.empty() || !ranges_.empty(); }
  const std::vector<Range>& ranges() const { return ranges_; }
  const std::unordered_map<uint32_t, std::string, core::FxHash>& chars() const { return chars_; }

 private:
  static void parse_codespaces(ToUnicode& map, core::Lexer& lex, size_t len);
  static void parse_bfchars(ToUnicode& map, core::Lexer& lex, size_t len);
  static void parse_bfranges(ToUnicode& map, core::Lexer& lex, size_t len);
  void build_index();
  const Range* range_for(uint32_t code) const;

  std::vector<Range> ranges_;
  std::unordered_map<uint32_t, std::string, core::FxHash> chars_;
  // The code line cut at every range end: from starts_[i] up to the next
  // start, codes fall to the latest range covering them (owner_[i], or -1).
  // One binary search answers what the file-order scan would.
  std::vector<uint32_t> starts_;
  std::vector<int32_t> owner_;
};

}  // namespace quorvel::text
