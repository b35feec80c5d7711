#pragma once
// Type 3 fonts (ISO 32000-1 9.6.5): glyph procedures by name, the font
// matrix, the code-to-name table, widths and resources. The renderer runs
// the procedures itself; this record only reads the font dictionary.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/geom.h"
#include "core/hash.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::render::type3 {

// Glyph name to procedure object as the dictionary holds it (normally a
// reference to a stream).
using CharProcs = std::unordered_map<std::string, core::Object, core::FxHash, std::equal_to<>>;

// The entries of a /CharProcs value already resolved by the caller; none
// for a non-dictionary or an empty one.
std::optional<CharProcs> parse_char_procs(const core::Object& value);

struct Type3Font {
  CharProcs char_procs;
  core::Matrix font_matrix;
  std::array<std::optional<std::string>, 256> encoding;
  std::unordered_map<std::uint32_t, float, core::FxHash> widths;  // glyph space
  std::optional<core::Object> resources;

  // None when /FontMatrix or /CharProcs is unusable.
  static std::optional<Type3Font> load_with(core::ObjectSource& source, const core::Dict& font);
};

}  // namespace quorvel::render::type3
