// Reading numbers out of decode-parameter dictionaries the lenient way every
// filter does: an Int, or a Real truncated toward zero, optionally a Bool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/numeric.h"
#include "core/object.h"

namespace quorvel::core::filters {

// Output bound of every decoder and of every stage of the chain: 256 MiB.
inline constexpr size_t kMaxDecodedSize = size_t{1} << 28;

// The PDF whitespace set: NUL, TAB, LF, FF, CR and SPACE.
inline bool is_pdf_space(uint8_t c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }

enum class BoolAs { Ignored, Number };

inline std::optional<int64_t> number_of(const Object& v, BoolAs bools) {
  if (auto i = v.as_int()) return *i;
  if (auto r = v.as_real()) return saturating_cast<int64_t>(*r);
  if (bools == BoolAs::Number) {
    if (auto b = v.as_bool()) return *b ? 1 : 0;
  }
  return std::nullopt;
}

inline std::optional<int64_t> param_number(const Dict* params, std::string_view key, BoolAs bools) {
  if (!params) return std::nullopt;
  const Object* v = params->get(key);
  return v ? number_of(*v, bools) : std::nullopt;
}

}  // namespace quorvel::core::filters
