// Font: a font as text extraction reads it (ISO 32000-1 9.6-9.10): how wide
// each code is, how a shown string splits into codes, what text each code
// stands for, and the style facts the file states. Loading never fails:
// whatever is missing or unreadable takes its default. A loaded Font is
// immutable and shared by reference count between pages and threads.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/cmap/cid_cmap.h"
#include "core/cmap/predefined.h"
#include "core/hash.h"
#include "core/object.h"
#include "core/source.h"
#include "encoding/type1_encoding.h"
#include "text/cmap.h"
#include "text/font_program.h"
#include "text/font_style.h"

namespace quorvel::text {

// What one code of a simple font stands for: one scalar, or a text of any
// other length (none, or several scalars for a ligature).
class Decoded {
 public:
  static Decoded from_text(std::string text);
  static Decoded of_char(char32_t c) { return Decoded(c); }

  bool is_char() const { return std::holds_alternative<char32_t>(v_); }
  char32_t ch() const { return std::get<char32_t>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }
  void append_to(std::string& out) const;
  bool operator==(const Decoded&) const = default;

 private:
  explicit Decoded(char32_t c) : v_(c) {}
  explicit Decoded(std::string s) : v_(std::move(s)) {}
  std::variant<std::string, char32_t> v_;
};

// Advances by code or CID in thousandths of text space; a later entry for a
// key replaces an earlier one. The first 256 keys live in a flat table,
// which is every lookup of a simple font.
class WidthMap {
 public:
  std::optional<float> get(uint32_t key) const;
  void set(uint32_t key, float w);
  size_t size() const { return low_count_ + high_.size(); }
  bool empty() const { return size() == 0; }

 private:
  std::array<float, 256> low_{};
  std::array<bool, 256> low_set_{};
  size_t low_count_ = 0;
  std::unordered_map<uint32_t, float, core::FxHash> high_;
};

using DecodedTable = std::vector<std::optional<Decoded>>;  // exactly 256 entries

struct Font {
  Style style;
  std::optional<ToUnicode> to_unicode;  // only with at least one mapping
  std::optional<uint32_t> space_code = 32;
  WidthMap widths;           // by code (simple) or CID (composite)
  WidthMap vertical_widths;  // by CID, composite fonts only
  core::cmap::SharedCmap encoding_cmap;
  std::shared_ptr<const core::cmap::CidToUnicode> collection_map;
  // Composite fonts with neither a ToUnicode map nor a known collection:
  // the text the embedded program gives each CID.
  std::shared_ptr<const ProgramText> program_text;
  std::optional<DecodedTable> decoded;
  float default_width = 500.0f;
  float default_vertical_advance = -1000.0f;
  bool simple = true;
  bool usable = true;
  bool vertical = false;
  bool latin_fallback = false;

  // A default Font is the fallback font text extraction uses before any Tf:
  // simple, no maps, widths 500, the style defaults.

  static Font load(core::ObjectSource& source, const core::Dict& font);

  // Appends the text of one code (UTF-8); U+FFFD when nothing maps it.
  void decode_into(uint32_t code, uint8_t len, std::string& out) const;
  // The collection's scalar through the encoding CMap chain, nearest first.
  // (A composite font's last source, the program's text, comes after it.)
  std::optional<char32_t> collection_unicode(uint32_t code, uint8_t len) const;

  float width(uint32_t key) const { return widths.get(key).value_or(default_width); }
  float vertical_advance(uint32_t cid) const { return vertical_widths.get(cid).value_or(default_vertical_advance); }

  // The steps of load, each over the same source and infallible.
  static std::optional<ToUnicode> load_to_unicode(core::ObjectSource& source, const core::Dict& font);
  static Font load_type0(core::ObjectSource& source, const core::Dict& font, std::optional<ToUnicode> to_unicode);
  static Font load_simple(core::ObjectSource& source, const core::Dict& font, std::optional<ToUnicode> to_unicode);
  static std::optional<DecodedTable> load_encoding(core::ObjectSource& source, const core::Dict& font);
  static std::optional<encoding::BuiltinEncoding> program_encoding(core::ObjectSource& source, const core::Dict& font);
  static void fill_standard_14_widths(core::ObjectSource& source, const core::Dict& font, const Style& style,
                                      WidthMap& widths);
  static bool built_for_windows(core::ObjectSource& source, const core::Dict& font);
  static bool is_picture_font(core::ObjectSource& source, const core::Dict& font);

  static std::optional<core::Bytes> font_program(core::ObjectSource& source, const core::Dict& descriptor,
                                                 std::string_view key);
  static std::optional<std::string> base_encoding_name(core::ObjectSource& source,
                                                       const std::optional<core::Object>& encoding);
  static std::vector<std::pair<uint8_t, std::string>> differences_names(core::ObjectSource& source,
                                                                       const std::optional<core::Object>& encoding);

  // Style facts (font_style.cpp).
  static Style style_of(core::ObjectSource& source, const core::Dict& font, const core::Dict& descriptor_holder);
  static std::optional<std::string> base_family(core::ObjectSource& source, const core::Dict& font);

  // The /W and /W2 scans of a CIDFont (font_type0.cpp), each stopping once
  // `budget` CIDs have been set so that a small hostile array cannot ask
  // for billions of entries.
  static void parse_cid_widths(core::ObjectSource& source, const core::Array& w, WidthMap& out,
                               uint64_t budget = kCidBudget);
  static void parse_cid_vwidths(core::ObjectSource& source, const core::Array& w2, WidthMap& out,
                                uint64_t budget = kCidBudget);
  static constexpr uint64_t kCidBudget = uint64_t{1} << 20;
};

namespace font {

// A dictionary entry resolved through the source; none when absent, null
// or unresolvable.
std::optional<core::Object> rv(core::ObjectSource& source, const core::Dict& dict, std::string_view key);

}  // namespace font
}  // namespace quorvel::text
