// Font::load and the simple-font path: the encoding table with
// /Differences, /Widths or the standard-14 widths, the default width and the
// Latin fallback of fonts built for Windows.

#include "text/font.h"

#include <limits>

#include "core/cmap/type0_encoding.h"
#include "core/numeric.h"
#include "core/stream_data.h"
#include "core/utf8.h"
#include "encoding/afm.h"
#include "encoding/encodings.h"
#include "encoding/glyph_names.h"
#include "text/sfnt.h"

namespace quorvel::text {
namespace font {

std::optional<core::Object> rv(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  return core::cmap::rv(source, dict, key);
}

}  // namespace font

namespace {

using font::rv;
constexpr char32_t kReplacement = U'\uFFFD';

// The scalar of a text holding exactly one, else none.
std::optional<char32_t> single_scalar(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t i = 0;
  char32_t c = core::next_code_point(s, i);
  if (i != s.size()) return std::nullopt;
  return c;
}

// The font descriptor: a dictionary, or a stream's dictionary.
std::optional<core::Dict> descriptor_of(core::ObjectSource& source, const core::Dict& font) {
  auto d = rv(source, font, "FontDescriptor");
  if (!d || !d->dict_of()) return std::nullopt;
  return *d->dict_of();
}

// WinAnsiEncoding for text: its unused codes above 040 (0x7F, 0x81, 0x8D,
// 0x8F, 0x90, 0x9D) stand for the bullet (ISO 32000-1 Annex D, note 4), as
// producers that draw list bullets with them intend.
std::optional<char32_t> win_ansi_text(uint8_t code) {
  if (auto c = encoding::win_ansi(code)) return c;
  if (code > 040) return U'\u2022';
  return std::nullopt;
}

// Any other base name, known or not, reads as StandardEncoding, so the result is never null.
// WinAnsi goes through the variant above that fills unused codes with the bullet.
encoding::CharFn base_char_fn(std::string_view base) {
  if (base == "WinAnsiEncoding") return win_ansi_text;
  if (base == "MacRomanEncoding") return encoding::mac_roman;
  return encoding::standard;
}

// The counterpart of base_char_fn that yields glyph names, which the AFM width tables are keyed
// by. An absent base equals neither name and ends at StandardEncoding too.
encoding::GlyphNameFn base_name_fn(std::optional<std::string_view> base) {
  if (base == "WinAnsiEncoding") return encoding::win_ansi_glyph_name;
  if (base == "MacRomanEncoding") return encoding::mac_roman_glyph_name;
  return encoding::standard_encoding_name;
}

// The built-in encoding of a picture font, chosen by its family key.
encoding::CharFn picture_encoding(core::ObjectSource& source, const core::Dict& font) {
  // Only these families have a table here; is_picture_font knows more of them, and for those the
  // result is null.
  auto key = Font::base_family(source, font);
  if (!key) return nullptr;
  if (*key == "symbol") return encoding::symbol;
  if (*key == "zapfdingbats" || *key == "dingbats") return encoding::zapf_dingbats;
  return nullptr;
}

std::optional<Decoded> decoded_glyph(std::string_view name) {
  if (auto text = encoding::glyph_to_text(name)) return Decoded::from_text(std::move(*text));
  return std::nullopt;
}

// The code a name of letters and a decimal number stands for (a192, g65,
// c97): producers that name glyphs by their codes write these, Type 3 fonts
// of bitmap faces most of all.
std::optional<uint8_t> numbered_glyph(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  size_t i = 0;
  while (i < name.size() && letter(name[i])) ++i;
  // At least one letter and one to three digits are required, which also keeps n below 1000.
  // "a192" gives 192; "abc", "192" and "a1234" stop here, and "g300" fails the range test at the
  // end.
  if (i == 0 || i == name.size() || name.size() - i > 3) return std::nullopt;
  unsigned n = 0;
  for (; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(name[i] - '0');
  }
  if (n > 255) return std::nullopt;
  return static_cast<uint8_t>(n);
}

// A /Differences name as text: the glyph list first; then a numbered name
// read as a code of the base encoding: MacRoman when the font names it, else
// WinAnsi, whose upper half is Latin-1, as such numbers count
// (StandardEncoding leaves most of that half unassigned). Picture fonts name
// their glyphs a1, a2 ... by position in their own set, not by code.
std::optional<Decoded> difference_glyph(std::string_view name, const std::optional<std::string>& base,
                                        bool picture) {
  if (auto d = decoded_glyph(name)) return d;
  if (picture) return std::nullopt;
  auto code = numbered_glyph(name);
  if (!code) return std::nullopt;
  // This is plain win_ansi, without the bullet for unused codes, so a129 yields nothing instead of
  // a bullet.
  auto c = base == "MacRomanEncoding" ? encoding::mac_roman(*code) : encoding::win_ansi(*code);
  if (!c) return std::nullopt;
  return Decoded::of_char(*c);
}

// An element's low 32 bits as a running code: negative counts as 0, a real
// truncates toward zero and saturates.
uint32_t code_of(const core::Object& o, bool* ok) {
  *ok = true;
  if (auto i = o.as_int()) return *i < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(*i));
  if (auto r = o.as_real()) return core::saturating_cast<uint32_t>(*r);
  *ok = false;
  return 0;
}

}  // namespace

// A text of exactly one scalar is stored as that scalar, however it was built. The string form
// therefore means none or several scalars, and the defaulted equality can compare the two forms
// without converting.
Decoded Decoded::from_text(std::string text) {
  if (auto c = single_scalar(text)) return Decoded(*c);
  text.shrink_to_fit();
  return Decoded(std::move(text));
}

void Decoded::append_to(std::string& out) const {
  if (auto c = std::get_if<char32_t>(&v_)) {
    encoding::append_utf8(out, *c);
  } else {
    out += std::get<std::string>(v_);
  }
}

std::optional<float> WidthMap::get(uint32_t key) const {
  if (key < 256) {
    // The flag, not the value, says whether a width was given, so an explicit width of 0 is
    // returned and does not turn into the default width.
    if (!low_set_[key]) return std::nullopt;
    return low_[key];
  }
  if (high_.empty()) return std::nullopt;
  auto it = high_.find(key);
  if (it == high_.end()) return std::nullopt;
  return it->second;
}

void WidthMap::set(uint32_t key, float w) {
  if (key < 256) {
    // Counted only the first time a key is set, so that size() gives distinct keys even after
    // replacements.
    if (!low_set_[key]) ++low_count_;
    low_set_[key] = true;
    low_[key] = w;
    return;
  }
  high_.insert_or_assign(key, w);
}

// An absent key, a value that is no stream and a stream that fails to decode look the same to the
// caller, which can then try the next key.
std::optional<core::Bytes> Font::font_program(core::ObjectSource& source, const core::Dict& descriptor,
                                              std::string_view key) {
  auto v = rv(source, descriptor, key);
  if (!v || !v->as_stream()) return std::nullopt;
  auto data = core::decoded_stream_data_with(source, *v->as_stream());
  if (!data) return std::nullopt;
  return std::move(*data);
}

// The encoding is either a name or a dictionary with an optional BaseEncoding. None from a
// dictionary matters to load_encoding: it then asks the embedded program for the base.
std::optional<std::string> Font::base_encoding_name(core::ObjectSource& source,
                                                    const std::optional<core::Object>& encoding) {
  if (!encoding) return std::nullopt;
  if (const core::Name* n = encoding->as_name()) return n->str();
  if (const core::Dict* d = encoding->as_dict()) {
    auto base = rv(source, *d, "BaseEncoding");
    if (base && base->as_name()) return base->as_name()->str();
  }
  return std::nullopt;
}

// A number sets the running code; each name takes that code and moves it on by one. [65 /A /B 200
// /eacute] gives (65, A), (66, B), (200, eacute). Repeated codes stay in the list in file order,
// so callers that assign by code let the last one win.
std::vector<std::pair<uint8_t, std::string>> Font::differences_names(core::ObjectSource& source,
                                                                    const std::optional<core::Object>& encoding) {
  std::vector<std::pair<uint8_t, std::string>> out;
  if (!encoding || !encoding->as_dict()) return out;
  auto diffs = rv(source, *encoding->as_dict(), "Differences");
  if (!diffs || !diffs->as_array()) return out;
  uint32_t code = 0;
  for (const core::Object& raw : *diffs->as_array()) {
    auto item = source.resolve(raw);
    if (!item) continue;
    bool numeric;
    uint32_t c = code_of(*item, &numeric);
    if (numeric) {
      code = c;
    } else if (const core::Name* n = item->as_name()) {
      // Names past 255 are dropped but still advance the code. Saturation matters at the top of
      // the range: a wrap to 0 would put later names back into the table.
      if (code < 256) out.emplace_back(static_cast<uint8_t>(code), n->str());
      code = core::saturating_add(code, uint32_t{1});
    }
  }
  return out;
}

std::optional<ToUnicode> Font::load_to_unicode(core::ObjectSource& source, const core::Dict& font) {
  auto v = rv(source, font, "ToUnicode");
  if (!v || !v->as_stream()) return std::nullopt;
  auto data = core::decoded_stream_data_with(source, *v->as_stream());
  if (!data) return std::nullopt;
  ToUnicode map = ToUnicode::parse(*data);
  if (!map.has_mappings()) return std::nullopt;
  return map;
}

std::optional<encoding::BuiltinEncoding> Font::program_encoding(core::ObjectSource& source, const core::Dict& font) {
  auto descriptor = descriptor_of(source, font);
  if (!descriptor) return std::nullopt;
  // The first program that decodes decides. If a FontFile is there but yields no encoding,
  // FontFile3 is not consulted.
  if (auto program = font_program(source, *descriptor, "FontFile")) return encoding::type1_builtin_encoding(*program);
  // A CFF program carries its own encoding as a Type 1 program does (TeX's
  // math fonts rely on it); drawing follows it too.
  if (auto program = font_program(source, *descriptor, "FontFile3")) return cff_builtin_encoding(*program);
  return std::nullopt;
}

// Builds a base table, then lays the Differences over it. The base is the named encoding, else the
// embedded program's, else a picture family's, else StandardEncoding, the last only if the font
// has some Encoding entry. With none of these there is no table at all, which load_simple takes as
// a condition for the Latin fallback.
std::optional<DecodedTable> Font::load_encoding(core::ObjectSource& source, const core::Dict& font) {
  const std::optional<core::Object> enc = rv(source, font, "Encoding");
  const std::optional<std::string> base = base_encoding_name(source, enc);
  std::optional<encoding::BuiltinEncoding> program;
  encoding::CharFn picture = nullptr;
  // A named base wins over the program's own encoding, so the program is decoded only when there
  // is no such name.
  if (!base) {
    program = program_encoding(source, font);
    if (!program) picture = picture_encoding(source, font);
  }
  if (!enc && !program && !picture) return std::nullopt;

  DecodedTable table(256);
  if (program) {
    for (size_t code = 0; code < 256; ++code) {
      const auto& name = (*program)[code];
      // A .notdef code stays empty, and decode_into goes on to StandardEncoding for it. A named
      // glyph without known text gets U+FFFD instead, which ends the search: the program draws
      // something there, and a guessed letter would be wrong.
      if (!name || *name == ".notdef") continue;
      table[code] = decoded_glyph(*name).value_or(Decoded::of_char(kReplacement));
    }
  } else {
    encoding::CharFn fn = base ? base_char_fn(*base) : picture ? picture : encoding::standard;
    for (size_t code = 0; code < 256; ++code) {
      if (auto c = fn(static_cast<uint8_t>(code))) table[code] = Decoded::of_char(*c);
    }
  }
  const bool picture_font = is_picture_font(source, font);
  // The entry is assigned even when the name has no text, so the base encoding's character does
  // not survive under a glyph that replaced it.
  for (auto& [code, name] : differences_names(source, enc)) table[code] = difference_glyph(name, base, picture_font);
  return table;
}

// Widths are found by glyph name: a Differences name first, else the base encoding's name for the
// code. Codes with no name, or whose name the table lacks, stay unset and read as default_width. A
// style name that is not classified as a standard font leaves the map untouched.
void Font::fill_standard_14_widths(core::ObjectSource& source, const core::Dict& font, const Style& style,
                                   WidthMap& widths) {
  namespace afm = encoding::afm;
  auto cls = afm::classify(style.name);
  if (!cls) return;
  const std::optional<core::Object> enc = rv(source, font, "Encoding");
  const std::optional<std::string> base = base_encoding_name(source, enc);
  encoding::GlyphNameFn name_of = base_name_fn(base ? std::optional<std::string_view>(*base) : std::nullopt);
  std::array<std::optional<std::string>, 256> diff_names;
  for (auto& [code, name] : differences_names(source, enc)) diff_names[code] = std::move(name);

  const afm::WidthTable* table = nullptr;
  switch (cls->family) {
    // Courier has no table because its glyphs share one width; the null pointer selects the fixed
    // 600 below, for named codes only.
    case afm::AfmFamily::Courier: break;
    case afm::AfmFamily::Helvetica: table = cls->bold ? &afm::HELVETICA_BOLD : &afm::HELVETICA; break;
    case afm::AfmFamily::Times:
      table = cls->bold ? (cls->italic ? &afm::TIMES_BOLD_ITALIC : &afm::TIMES_BOLD)
                        : (cls->italic ? &afm::TIMES_ITALIC : &afm::TIMES_ROMAN);
      break;
  }
  for (uint32_t code = 0; code < 256; ++code) {
    // A width already in the map is kept, so this only fills gaps.
    if (widths.get(code)) continue;
    std::optional<std::string_view> name;
    if (diff_names[code]) {
      name = *diff_names[code];
    } else {
      name = name_of(static_cast<uint8_t>(code));
    }
    if (!name) continue;
    if (!table) {
      widths.set(code, 600.0f);
    } else if (auto w = afm::lookup(*table, *name)) {
      widths.set(code, *w);
    }
  }
}

// Two decisions rest on this: difference_glyph does not read a1, a2 as character codes, and
// built_for_windows refuses the Latin fallback. Both would turn pictures into letters.
bool Font::is_picture_font(core::ObjectSource& source, const core::Dict& font) {
  auto key = base_family(source, font);
  if (!key) return false;
  for (std::string_view p : {"symbol", "dingbats", "webdings", "wingdings", "wingdings2", "wingdings3", "zapfdingbats"}) {
    if (*key == p) return true;
  }
  return false;
}

// The family test comes first as it needs no font program. After that, FontFile2 and then
// FontFile3 are decoded until the cmap_platforms check succeeds on one.
bool Font::built_for_windows(core::ObjectSource& source, const core::Dict& font) {
  if (is_picture_font(source, font)) return false;
  auto descriptor = descriptor_of(source, font);
  if (!descriptor) return false;
  for (std::string_view key : {"FontFile2", "FontFile3"}) {
    if (auto program = font_program(source, *descriptor, key); program && sfnt::cmap_platforms(*program)) return true;
  }
  return false;
}

// The order counts: the standard widths need the style, and the Latin fallback needs to know
// whether load_encoding gave a table.
Font Font::load_simple(core::ObjectSource& source, const core::Dict& font, std::optional<ToUnicode> to_unicode) {
  Font out;
  out.to_unicode = std::move(to_unicode);
  out.decoded = load_encoding(source, font);
  out.style = style_of(source, font, font);

  uint32_t first = 0;
  // A missing, negative or non-integer FirstChar counts as 0.
  if (auto fc = rv(source, font, "FirstChar"); fc && fc->as_int() && *fc->as_int() >= 0) {
    first = static_cast<uint32_t>(static_cast<uint64_t>(*fc->as_int()));
  }
  if (auto w = rv(source, font, "Widths"); w && w->as_array()) {
    const core::Array& list = *w->as_array();
    for (uint64_t i = 0; i < list.size(); ++i) {
      // The sum is made in 64 bits so that it cannot wrap. With FirstChar 4294967295 the first
      // width is stored and the second, at 4294967296, ends the loop.
      uint64_t code = uint64_t{first} + i;
      if (code > std::numeric_limits<uint32_t>::max()) break;
      auto item = source.resolve(list[i]);
      // The code comes from the index, so an unreadable entry leaves just its own code at the
      // default width. With FirstChar 32, index 33 is code 65 whatever happened before it.
      if (!item) continue;
      if (auto n = item->as_number()) out.widths.set(static_cast<uint32_t>(code), core::narrow_f32(*n));
    }
  } else {
    // Reached only without a Widths array; even an empty array keeps the standard widths out.
    fill_standard_14_widths(source, font, out.style, out.widths);
  }

  // Replaces the initial 500 for codes that neither branch above gave a width.
  if (auto descriptor = descriptor_of(source, font)) {
    if (auto mw = rv(source, *descriptor, "MissingWidth"); mw && mw->as_number()) {
      out.default_width = core::narrow_f32(*mw->as_number());
    }
  }
  // built_for_windows may decode whole font programs, so it is asked only when there is no table.
  out.latin_fallback = !out.decoded && built_for_windows(source, font);
  return out;
}

// The ToUnicode map is read before the split because both kinds take it. Whatever is not Type0, a
// missing Subtype included, loads as a simple font.
Font Font::load(core::ObjectSource& source, const core::Dict& font) {
  auto subtype = rv(source, font, "Subtype");
  const bool composite = subtype && subtype->is_name("Type0");
  std::optional<ToUnicode> to_unicode = load_to_unicode(source, font);
  if (composite) return load_type0(source, font, std::move(to_unicode));
  return load_simple(source, font, std::move(to_unicode));
}

}  // namespace quorvel::text
