/*
 * Maps Unicode characters to single-byte font codes and measures text. Character lookups go
 * through reverse tables shared by fonts with the same encoding, and the code found there indexes
 * a per-font width table. Both sets of tables are built on first use and only read afterwards.
 * Encoding needs just the first step, so it can succeed for a font that has no widths.
 */
#include "write/font.h"

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/format.h"
#include "core/utf8.h"
#include "encoding/afm.h"
#include "encoding/encodings.h"

namespace quorvel::write::font {
namespace {

using encoding::afm::AfmFamily;

// Indexed by the numeric value of Standard14, so the order must match that enum.
constexpr std::string_view kBaseNames[kStandard14Count] = {
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
    "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
    "Symbol", "ZapfDingbats",
};

// The values index the array in reverse(), so the two orders must change together.
enum class Table : uint8_t { WinAnsi, Symbol, Dingbats };

Table table_of(Standard14 f) {
  if (f == Standard14::Symbol) return Table::Symbol;
  if (f == Standard14::ZapfDingbats) return Table::Dingbats;
  return Table::WinAnsi;
}

// Character to code, the lowest code winning, built once per table.
struct Reverse {
  // Holds codes 0 to 255 plus -1 for "no code", which is why the element type is wider than a
  // byte.
  std::array<int16_t, 128> ascii;
  std::unordered_map<char32_t, uint8_t> rest;
};

Reverse build_reverse(encoding::CharFn fn) {
  Reverse r;
  r.ascii.fill(-1);
  // Runs downwards so that, when several codes give the same character, the lowest is written last
  // and stays.
  for (int code = 255; code >= 0; --code) {
    auto c = fn(static_cast<uint8_t>(code));
    if (!c) continue;
    if (*c < 128) {
      r.ascii[*c] = static_cast<int16_t>(code);
    } else {
      r.rest[*c] = static_cast<uint8_t>(code);
    }
  }
  return r;
}

// The glyph list gives the Symbol font's Delta, Omega and mu as the math
// and unit signs; the Greek letters of the same shape name the same glyphs.
constexpr std::array<std::pair<char32_t, char32_t>, 3> kSymbolTwins = {{
    {U'\u2206', U'\u0394'},
    {U'\u2126', U'\u03A9'},
    {U'\u00B5', U'\u03BC'},
}};

Reverse build_symbol_reverse() {
  Reverse r = build_reverse(encoding::symbol);
  for (auto [sign, letter] : kSymbolTwins) {
    auto it = r.rest.find(sign);
    // The letter gets the code of its sign, and try_emplace leaves any code the letter already has
    // untouched.
    if (it != r.rest.end()) r.rest.try_emplace(letter, it->second);
  }
  return r;
}

const Reverse& reverse(Table t) {
  // A function-local static is initialised once, even when several threads make the first call
  // together.
  static const std::array<Reverse, 3> tables = {build_reverse(encoding::win_ansi), build_symbol_reverse(),
                                                build_reverse(encoding::zapf_dingbats)};
  return tables[static_cast<size_t>(t)];
}

// Widths per code for the twelve text faces (negative: no metric), from the
// WinAnsi glyph name of each code.
struct Metrics {
  bool has_family = false;
  std::array<float, 256> by_code;
};

Metrics build_metrics(Standard14 f) {
  Metrics m;
  // A negative width marks a code without a metric. Entries left unfilled below keep it, and so
  // does the whole table when the font has no family.
  m.by_code.fill(-1.0f);
  auto cls = encoding::afm::classify(kBaseNames[static_cast<size_t>(f)]);
  if (!cls) return m;
  m.has_family = true;
  const encoding::afm::WidthTable* table = nullptr;
  switch (cls->family) {
    // Courier leaves the table null, which the loop below reads as a fixed width of 600 for each
    // code that has a glyph name.
    case AfmFamily::Courier: break;
    case AfmFamily::Helvetica:
      table = cls->bold ? &encoding::afm::HELVETICA_BOLD : &encoding::afm::HELVETICA;
      break;
    case AfmFamily::Times:
      table = cls->bold ? (cls->italic ? &encoding::afm::TIMES_BOLD_ITALIC : &encoding::afm::TIMES_BOLD)
                        : (cls->italic ? &encoding::afm::TIMES_ITALIC : &encoding::afm::TIMES_ROMAN);
      break;
  }
  for (int code = 0; code < 256; ++code) {
    auto name = encoding::win_ansi_glyph_name(static_cast<uint8_t>(code));
    if (!name) continue;
    if (!table) {
      m.by_code[code] = 600.0f;
    } else if (auto w = encoding::afm::lookup(*table, *name)) {
      m.by_code[code] = *w;
    }
  }
  return m;
}

const Metrics& metrics(Standard14 f) {
  // Builds the widths of all the fonts together on the first request, indexed by enum value like
  // the names.
  static const std::array<Metrics, kStandard14Count> all = [] {
    std::array<Metrics, kStandard14Count> a;
    for (int i = 0; i < kStandard14Count; ++i) a[i] = build_metrics(static_cast<Standard14>(i));
    return a;
  }();
  return all[static_cast<size_t>(f)];
}

Error unencodable(Standard14 f, char32_t c) { return err::Unencodable{c, std::string(base_name(f))}; }

}  // namespace

std::string_view base_name(Standard14 f) { return kBaseNames[static_cast<size_t>(f)]; }

std::optional<uint8_t> code_of(Standard14 f, char32_t c) {
  const Reverse& r = reverse(table_of(f));
  if (c < 128) {
    if (r.ascii[c] < 0) return std::nullopt;
    return static_cast<uint8_t>(r.ascii[c]);
  }
  auto it = r.rest.find(c);
  if (it == r.rest.end()) return std::nullopt;
  return it->second;
}

Result<void> encode_into(Standard14 f, std::string_view utf8, core::ByteVec& out) {
  // Remembers the length on entry so that a failure part way through removes only the bytes added
  // here and leaves the caller's earlier content in place.
  size_t mark = out.size();
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = core::next_code_point(utf8, i);
    auto code = code_of(f, c);
    if (!code) {
      out.resize(mark);
      return fail(unencodable(f, c));
    }
    out.push_back(*code);
  }
  return {};
}

Result<core::ByteVec> encode(Standard14 f, std::string_view utf8) {
  core::ByteVec out;
  // Each character takes at least one UTF-8 byte and yields one code, so the input size is an
  // upper bound.
  out.reserve(utf8.size());
  if (auto r = encode_into(f, utf8, out); !r) return fail(std::move(r.error()));
  return out;
}

std::optional<float> width(Standard14 f, char32_t c) {
  auto code = code_of(f, c);
  if (!code) return std::nullopt;
  // Symbol and ZapfDingbats classify as no family, so they have no widths.
  const Metrics& m = metrics(f);
  if (!m.has_family) return std::nullopt;
  float w = m.by_code[*code];
  // A character can have a code but no metric; both cases give an empty result here, while
  // text_width reports them as different errors.
  if (w < 0) return std::nullopt;
  return w;
}

Result<float> text_width(Standard14 f, std::string_view utf8, float size) {
  // Empty text measures 0 for every font, even one without metrics.
  if (utf8.empty()) return 0.0f;
  const Metrics& m = metrics(f);
  float sum = 0.0f;
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = core::next_code_point(utf8, i);
    auto code = code_of(f, c);
    if (!code) return fail(unencodable(f, c));
    // A font without a family is treated like a missing metric, so its first encodable character
    // ends the measurement with an error.
    float w = m.has_family ? m.by_code[*code] : -1.0f;
    if (w < 0) {
      auto glyph = encoding::win_ansi_glyph_name(*code);
      return fail(Error::other(std::string(base_name(f)) + " has no metric for glyph " +
                               core::quoted(glyph ? *glyph : std::string_view())));
    }
    sum += w;
  }
  // Widths are summed before scaling: five Courier characters at size 12 give 12 * 3000 / 1000 =
  // 36.
  return size * sum / 1000.0f;
}

}  // namespace quorvel::write::font
