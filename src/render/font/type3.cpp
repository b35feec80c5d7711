/*
 * Turns a Type 3 font dictionary into a Type3Font record without running any glyph procedure. The
 * matrix and the procedures are required, and load_with gives up at the first one it can't use, so
 * a returned record holds at least one procedure. Encoding, widths and resources are optional and
 * don't make the load fail.
 */
#include "render/font/type3.h"

#include <cmath>
#include <limits>

#include "encoding/encodings.h"
#include "render/font/font_dict.h"

namespace quorvel::render::type3 {
namespace {

std::optional<core::Matrix> parse_font_matrix(core::ObjectSource& source, const core::Dict& font) {
  auto m = glyph::rv(source, font, "FontMatrix");
  if (!m || !m->as_array() || m->as_array()->size() != 6) return std::nullopt;
  float v[6];
  for (std::size_t i = 0; i < 6; ++i) {
    auto e = glyph::resolved(source, (*m->as_array())[i]);
    if (!e) return std::nullopt;
    auto n = e->as_number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *glyph::number_f32(*e);
  }
  return core::Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

}  // namespace

std::optional<CharProcs> parse_char_procs(const core::Object& value) {
  const core::Dict* d = value.dict_of();
  if (!d || d->empty()) return std::nullopt;
  CharProcs procs;
  procs.reserve(d->size());
  // The values are stored unresolved, so a reference stays one until a glyph is needed. emplace
  // keeps the first entry if a key repeats.
  for (const core::DictEntry& e : *d) procs.emplace(e.key.str(), e.value);
  return procs;
}

std::optional<Type3Font> Type3Font::load_with(core::ObjectSource& source, const core::Dict& font) {
  Type3Font out;
  auto matrix = parse_font_matrix(source, font);
  if (!matrix) return std::nullopt;
  out.font_matrix = *matrix;

  auto procs_value = glyph::rv(source, font, "CharProcs");
  if (!procs_value) return std::nullopt;
  auto procs = parse_char_procs(*procs_value);
  if (!procs) return std::nullopt;
  out.char_procs = std::move(*procs);

  glyph::Differences diffs = glyph::differences(source, font);
  // Codes without a difference get StandardEncoding names, so 65 becomes "A", unless the Encoding
  // dictionary's BaseEncoding is a different name. In that case they stay empty.
  bool standard_names = true;
  if (auto enc = glyph::rv(source, font, "Encoding"); enc && enc->as_dict()) {
    const core::Object* base = enc->as_dict()->get("BaseEncoding");
    if (base && base->as_name() && !base->is_name("StandardEncoding")) standard_names = false;
  }
  for (unsigned code = 0; code < 256; ++code) {
    auto c = static_cast<std::uint8_t>(code);
    if (diffs[c]) {
      out.encoding[code] = diffs[c];
    } else if (standard_names) {
      if (auto n = encoding::standard_encoding_name(c)) out.encoding[code] = std::string(*n);
    }
  }

  // Without a usable widths array the map stays empty.
  if (auto w = glyph::widths_array(source, font)) out.widths = std::move(*w);
  out.resources = glyph::rv(source, font, "Resources");
  return out;
}

}  // namespace quorvel::render::type3
