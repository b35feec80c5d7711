// Font::style_of and Font::base_family: the descriptor's statements first,
// the /BaseFont name as fallback; bold and italic turn on when any one
// source says so.

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "core/utf8.h"
#include "text/font.h"

namespace quorvel::text {
namespace {

using font::rv;

// Gives nothing for a value that is no number as well, so callers fall through to their next
// source with one test.
std::optional<double> number(core::ObjectSource& source, const core::Dict& d, std::string_view key) {
  auto v = rv(source, d, key);
  if (!v) return std::nullopt;
  return v->as_number();
}

// A weight word counts at the end of the name or before a character that
// is not lowercase: "Book" in Bookman does not, "Roman" in TimesNewRoman does.
bool has_light_word(std::string_view name) {
  for (std::string_view word : {"Regular", "Light", "Thin", "Book", "Hairline", "Roman"}) {
    // The search resumes one character past a rejected hit, so it cannot hide a later one: in
    // "BookmanBook" the hit at 0 is followed by "m", but the hit at 7 ends the name.
    for (size_t at = name.find(word); at != std::string_view::npos; at = name.find(word, at + 1)) {
      size_t after = at + word.size();
      if (after == name.size()) return true;
      if (!u_hasBinaryProperty(static_cast<UChar32>(core::next_code_point(name, after)), UCHAR_LOWERCASE)) return true;
    }
  }
  return false;
}

// valid stays false unless the array holds exactly four finite numbers, the two horizontal ones
// included, and the box has some height.
BoxExtent font_bbox_vertical(core::ObjectSource& source, const core::Dict& descriptor) {
  BoxExtent box;
  auto v = rv(source, descriptor, "FontBBox");
  if (!v || !v->as_array() || v->as_array()->size() != 4) return box;
  float e[4];
  for (size_t i = 0; i < 4; ++i) {
    auto item = source.resolve((*v->as_array())[i]);
    if (!item) return box;
    auto n = item->as_number();
    if (!n || !std::isfinite(*n)) return box;
    e[i] = core::narrow_f32(*n);
    // A finite double can lie outside float range, hence a second test after narrowing.
    if (!std::isfinite(e[i])) return box;
  }
  // The corners may come in either order: 0 700 1000 -200 gives low -200 and high 700.
  box.low = std::min(e[1], e[3]);
  box.high = std::max(e[1], e[3]);
  box.valid = box.high > box.low;
  return box;
}

}  // namespace

Style Font::style_of(core::ObjectSource& source, const core::Dict& font, const core::Dict& descriptor_holder) {
  Style s;
  auto base = rv(source, font, "BaseFont");
  if (base && base->as_name()) s.name = base->as_name()->str();
  s.bold = s.name.find("Bold") != std::string::npos;
  s.italic = s.name.find("Italic") != std::string::npos || s.name.find("Oblique") != std::string::npos;

  auto desc_obj = rv(source, descriptor_holder, "FontDescriptor");
  if (!desc_obj || !desc_obj->dict_of()) return s;
  const core::Dict& desc = *desc_obj->dict_of();

  // bold and italic were already read from /BaseFont, so a name taken here reaches only the
  // light-word test below.
  if (s.name.empty()) {
    if (auto fn = rv(source, desc, "FontName"); fn && fn->as_name()) s.name = fn->as_name()->str();
  }

  // Type 3 boxes are in glyph space of their own /FontMatrix, not thousandths.
  BoxExtent box;
  auto subtype = rv(source, font, "Subtype");
  if (!(subtype && subtype->is_name("Type3"))) box = font_bbox_vertical(source, desc);

  // Zero counts as absent: with /Ascent 0 and a box from -200 to 750 the ascent is 750. When no
  // source serves, the default in Style stands.
  if (auto a = number(source, desc, "Ascent"); a && *a != 0) {
    s.ascent = core::narrow_f32(*a);
  } else if (box.valid && box.high > 0) {
    s.ascent = box.high;
  } else if (auto c = number(source, desc, "CapHeight"); c && *c != 0) {
    s.ascent = core::narrow_f32(*c);
  }
  if (auto d = number(source, desc, "Descent"); d && *d != 0) {
    // Stored at or below zero whichever sign the file uses: 212 and -212 both give -212.
    s.descent = -std::fabs(core::narrow_f32(*d));
  } else if (box.valid && box.low <= 0) {
    s.descent = box.low;
  }

  if (auto f = rv(source, desc, "Flags"); f && f->as_int()) {
    const int64_t flags = *f->as_int();
    s.monospace = flags & 1;
    s.serif = flags & 2;
    s.italic = s.italic || (flags & 64);
    s.bold = s.bold || (flags & 262144);
  }
  const std::optional<double> weight = number(source, desc, "FontWeight");
  if (weight) {
    s.weight = core::narrow_f32(*weight);
    // A lower weight does not clear a bold found earlier, but any weight at all rules out the stem
    // test below.
    if (*weight >= 600) s.bold = true;
  }
  if (auto fam = rv(source, desc, "FontFamily"); fam && fam->as_string()) {
    s.family = core::decode_text_string(*fam->as_string());
  }
  if (auto st = rv(source, desc, "FontStretch"); st && st->as_name()) s.stretch = font_stretch_from_name(st->as_name()->view());
  if (!weight && !has_light_word(s.name)) {
    // Stem thickness is the weakest evidence, so it is asked last and only within a range: 120
    // sets bold, 300 does not.
    if (auto v = number(source, desc, "StemV"); v && *v >= 120 && *v < 300) s.bold = true;
  }
  if (auto ia = number(source, desc, "ItalicAngle"); ia && *ia != 0) s.italic = true;
  return s;
}

// Builds a key for comparing families: "ABCDEF+Times New Roman,Bold" becomes "timesnewroman". The
// key can be empty, as for "-Bold"; nothing is returned only when /BaseFont is no name.
std::optional<std::string> Font::base_family(core::ObjectSource& source, const core::Dict& font) {
  auto base = rv(source, font, "BaseFont");
  if (!base || !base->as_name()) return std::nullopt;
  std::string_view name = base->as_name()->view();
  // A subset tag is exactly six capitals and a plus sign; any other prefix stays part of the name.
  if (name.size() > 6 && name.find('+') == 6 &&
      std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
    name.remove_prefix(7);
  }
  name = name.substr(0, name.find_first_of(",-"));
  std::string key;
  key.reserve(name.size());
  for (char c : name) {
    if (c == ' ') continue;
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

}  // namespace quorvel::text
