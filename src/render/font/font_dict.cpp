/*
 * Reads the entries of PDF font dictionaries that the font loaders need: widths, encodings,
 * Differences, the CID-to-glyph map and descriptor flags. Small helpers resolve references through
 * the ObjectSource and turn a missing or mistyped value into none, and the larger readers build on
 * them, falling back to a default or skipping the bad element. The base encoding and the
 * Differences are read separately, and afm_14_widths combines them to name each code before
 * looking up its width. Nothing is cached between calls, so each result depends only on the
 * arguments and the source.
 */
#include "render/font/font_dict.h"

#include <algorithm>
#include <limits>

#include "core/cmap/type0_encoding.h"
#include "core/numeric.h"
#include "core/stream_data.h"
#include "encoding/afm.h"

namespace quorvel::render::glyph {
namespace {

constexpr std::uint64_t kMaxCode = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::optional<core::Object> resolved(core::ObjectSource& source, const core::Object& obj) {
  auto r = source.resolve(obj);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// An element that cannot be resolved becomes a default Object instead of being dropped, because
// the W and W2 readers go by position and a gap would shift the items after it.
std::vector<core::Object> resolved_members(core::ObjectSource& source, const core::Array& array) {
  std::vector<core::Object> list;
  list.reserve(array.size());
  for (const core::Object& e : array) list.push_back(resolved(source, e).value_or(core::Object()));
  return list;
}

bool Differences::empty() const {
  return std::none_of(names.begin(), names.end(), [](const auto& n) { return n.has_value(); });
}

// Clamps while still in double, since casting a value beyond the float range is undefined. An
// input of 1e300 becomes the largest float.
std::optional<float> number_f32(const core::Object& obj) {
  auto v = obj.as_number();
  if (!v) return std::nullopt;
  constexpr double kMax = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(*v, -kMax, kMax));
}

std::optional<core::Object> rv(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  return core::cmap::rv(source, dict, key);
}

// Returns a copy, because the resolved object that owns the dictionary ends with this call.
std::optional<core::Dict> resolve_dict(core::ObjectSource& source, const core::Object& obj) {
  auto r = resolved(source, obj);
  if (!r) return std::nullopt;
  if (const core::Dict* d = r->dict_of()) return *d;
  return std::nullopt;
}

std::optional<core::Bytes> stream_bytes(core::ObjectSource& source, const core::Object& obj) {
  auto r = resolved(source, obj);
  if (!r) return std::nullopt;
  const core::Stream* s = r->as_stream();
  if (!s) return std::nullopt;
  auto data = core::decoded_stream_data_with(source, *s);
  if (!data) return std::nullopt;
  return std::move(*data);
}

std::optional<core::Dict> entry_dict(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  const core::Object* v = dict.get(key);
  if (!v) return std::nullopt;
  return resolve_dict(source, *v);
}

std::optional<core::Bytes> entry_stream(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  const core::Object* v = dict.get(key);
  if (!v) return std::nullopt;
  return stream_bytes(source, *v);
}

// Element i belongs to code FirstChar + i, so with FirstChar 32 element 33 is the width of code
// 65. A missing or negative FirstChar counts as 0. An element that is unreadable leaves its code
// without an entry and does not shift the others.
std::optional<CodeWidths> widths_array(core::ObjectSource& source, const core::Dict& font) {
  std::uint64_t first = 0;
  if (auto fc = rv(source, font, "FirstChar")) {
    if (auto i = fc->as_int(); i && *i >= 0) first = static_cast<std::uint64_t>(*i);
  }
  auto w = rv(source, font, "Widths");
  if (!w || !w->as_array()) return std::nullopt;
  CodeWidths out;
  const core::Array& list = *w->as_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (first > kMaxCode || i > kMaxCode - first) break;
    auto element = resolved(source, list[i]);
    if (!element) continue;
    if (auto v = number_f32(*element)) out.insert_or_assign(static_cast<std::uint32_t>(first + i), *v);
  }
  return out;
}

SimpleWidths simple_widths(core::ObjectSource& source, const core::Dict& font) {
  SimpleWidths out;
  if (auto w = widths_array(source, font)) {
    // Set whenever Widths is an array, even if no element of it was usable.
    out.is_explicit = true;
    out.widths = std::move(*w);
  }
  if (auto fd = rv(source, font, "FontDescriptor")) {
    if (const core::Dict* d = fd->dict_of()) {
      if (auto mw = rv(source, *d, "MissingWidth")) {
        if (auto v = number_f32(*mw)) out.missing_width = *v;
      }
    }
  }
  return out;
}

// Reads W in its two forms: a CID followed by an array of consecutive widths, or a first CID, a
// last CID and one width for the range. CIDs that W leaves out rely on missing_width, which is DW
// or else 1000.
SimpleWidths cid_widths(core::ObjectSource& source, const core::Dict& cid_font) {
  SimpleWidths out;
  out.is_explicit = true;
  out.missing_width = 1000.0f;
  if (auto dw = rv(source, cid_font, "DW")) {
    if (auto v = number_f32(*dw)) out.missing_width = *v;
  }
  auto w = rv(source, cid_font, "W");
  if (!w || !w->as_array()) return out;
  const std::vector<core::Object> list = resolved_members(source, *w->as_array());

  auto& map = out.widths;
  auto full = [&] { return map.size() >= kMaxCidEntries; };
  std::size_t e = 0;
  while (e < list.size() && !full()) {
    auto first = list[e].as_int();
    if (!first) {
      ++e;
      continue;
    }
    std::uint32_t c = cid_of(*first);
    if (e + 1 >= list.size()) break;
    const core::Object& next = list[e + 1];
    if (const core::Array* inner = next.as_array()) {
      for (std::size_t k = 0; k < inner->size() && !full(); ++k) {
        // Stops before c + k passes 32 bits: with c = 0xFFFFFFFE, k may be 0 or 1 but not 2.
        if (k > kMaxCode - c) break;
        auto member = resolved(source, (*inner)[k]);
        if (!member) continue;
        if (auto v = number_f32(*member)) map.insert_or_assign(static_cast<std::uint32_t>(c + k), *v);
      }
      e += 2;
    } else if (next.as_number()) {
      std::uint32_t last = next.as_int() ? cid_of(*next.as_int()) : c;
      std::optional<float> width;
      if (e + 2 < list.size()) width = number_f32(list[e + 2]);
      if (width) {
        std::uint32_t end = range_end(c, last);
        // A 64-bit counter lets the loop finish even when end is the largest 32-bit value.
        for (std::uint64_t cid = c; cid <= end && !full(); ++cid) {
          map.insert_or_assign(static_cast<std::uint32_t>(cid), *width);
        }
      }
      e += 3;
    } else {
      // Moves on by one item only, so the item that failed as a second operand can still be tried
      // as the start of an entry.
      ++e;
    }
  }
  return out;
}

// An integer sets the current code, and each name takes that code and moves it on by one. The
// array [65 /A /B 200 /C] names 65 A, 66 B and 200 C. If a code is named twice, the later name
// stays.
Differences differences(core::ObjectSource& source, const core::Dict& font) {
  Differences out;
  auto enc = rv(source, font, "Encoding");
  if (!enc || !enc->as_dict()) return out;
  auto diffs = rv(source, *enc->as_dict(), "Differences");
  if (!diffs || !diffs->as_array()) return out;
  std::int64_t code = 0;
  for (const core::Object& e : *diffs->as_array()) {
    if (auto i = e.as_int()) {
      code = *i;
    } else if (const core::Name* n = e.as_name()) {
      // Codes outside 0 to 255 are not stored but still counted, so names following a negative
      // start land on the right codes.
      if (code >= 0 && code <= 255) out.names[static_cast<std::size_t>(code)] = n->str();
      code = core::saturating_add(code, std::int64_t{1});
    }
  }
  return out;
}

// None means there is no usable Encoding at all, while a dictionary without a BaseEncoding name
// reports StandardEncoding. truetype_simple_table relies on this difference when it decides
// whether to use the encoding.
std::optional<std::string> base_encoding_name(core::ObjectSource& source, const core::Dict& font) {
  auto enc = rv(source, font, "Encoding");
  if (!enc) return std::nullopt;
  if (const core::Name* n = enc->as_name()) return n->str();
  if (const core::Dict* d = enc->as_dict()) {
    const core::Object* base = d->get("BaseEncoding");
    if (base && base->as_name()) return base->as_name()->str();
    return std::string("StandardEncoding");
  }
  return std::nullopt;
}

std::optional<encoding::CharFn> base_encoding(core::ObjectSource& source, const core::Dict& font) {
  auto name = base_encoding_name(source, font);
  if (!name) return std::nullopt;
  return base_accessors(*name).unicode;
}

// Any other name falls back to StandardEncoding. The name function is null for MacRomanEncoding,
// so callers must test it before calling; the unicode function is set in all three cases.
BaseAccessors base_accessors(std::string_view name) {
  if (name == "MacRomanEncoding") return {encoding::mac_roman, nullptr};
  if (name == "WinAnsiEncoding") return {encoding::win_ansi, encoding::win_ansi_glyph_name};
  return {encoding::standard, encoding::standard_encoding_name};
}

// Returns an empty map when classify does not recognise the font name. Otherwise a code gets its
// name from Differences first, then from the base encoding; codes without a name, or whose name
// the table lacks, get no entry.
CodeWidths afm_14_widths(core::ObjectSource& source, const core::Dict& font, std::string_view base_font,
                         const Differences& diffs) {
  CodeWidths out;
  auto cls = encoding::afm::classify(base_font);
  if (!cls) return out;
  // A WinAnsi or Mac Roman font names its codes through that encoding, not
  // through StandardEncoding.
  encoding::GlyphNameFn names = encoding::standard_encoding_name;
  if (auto base = base_encoding_name(source, font)) {
    if (*base == "WinAnsiEncoding") names = encoding::win_ansi_glyph_name;
    else if (*base == "MacRomanEncoding") names = encoding::mac_roman_glyph_name;
  }
  using encoding::afm::AfmFamily;
  // Stays null for a family other than Helvetica and Times; every named code then gets the fixed
  // width 600.
  const encoding::afm::WidthTable* table = nullptr;
  if (cls->family == AfmFamily::Helvetica) {
    table = cls->bold ? &encoding::afm::HELVETICA_BOLD : &encoding::afm::HELVETICA;
  } else if (cls->family == AfmFamily::Times) {
    table = cls->bold ? (cls->italic ? &encoding::afm::TIMES_BOLD_ITALIC : &encoding::afm::TIMES_BOLD)
                      : (cls->italic ? &encoding::afm::TIMES_ITALIC : &encoding::afm::TIMES_ROMAN);
  }
  for (unsigned code = 0; code < 256; ++code) {
    auto c = static_cast<std::uint8_t>(code);
    std::optional<std::string_view> name;
    if (diffs[c]) name = *diffs[c];
    else name = names(c);
    if (!name) continue;
    if (!table) {
      out.emplace(code, 600.0f);
    } else if (auto w = encoding::afm::lookup(*table, *name)) {
      out.emplace(code, *w);
    }
  }
  return out;
}

// None means the entry is not a stream, as with a plain name; a stream that cannot be decoded
// gives an empty table instead. Each pair of bytes is one glyph index, high byte first, at the
// position of its CID: bytes 01 02 give 258. An odd last byte is ignored.
std::optional<std::vector<std::uint16_t>> cid_to_gid_map(core::ObjectSource& source, const core::Dict& cid_font) {
  auto m = rv(source, cid_font, "CIDToGIDMap");
  if (!m || !m->as_stream()) return std::nullopt;
  std::vector<std::uint16_t> table;
  auto data = core::decoded_stream_data_with(source, *m->as_stream());
  if (!data) return table;
  ByteSpan d = data->span();
  table.reserve(d.size() / 2);
  for (std::size_t i = 0; i + 1 < d.size(); i += 2) table.push_back(static_cast<std::uint16_t>(d[i] << 8 | d[i + 1]));
  return table;
}

std::string base_font_name(const core::Dict& font) {
  const core::Object* b = font.get("BaseFont");
  if (b && b->as_name()) return b->as_name()->str();
  return {};
}

// Absent or non-integer Flags read as 0, meaning no bit is set. The cast keeps the low 32 bits, so
// a value written as a negative number keeps its bit pattern.
std::uint32_t descriptor_flags(core::ObjectSource& source, const core::Dict& descriptor) {
  auto f = rv(source, descriptor, "Flags");
  if (!f || !f->as_int()) return 0;
  return static_cast<std::uint32_t>(*f->as_int());
}

}  // namespace quorvel::render::glyph
