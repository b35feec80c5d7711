/*
 * Turns document objects into finite 32-bit floats. num_f32 does the conversion, while dict_f32
 * looks up a key and floats_from walks an array, and both pass what they find through num_f32, so
 * one rule decides what counts as a number. A failure comes back as nullopt, never as a partial
 * list.
 */
#include "render/executor/numbers.h"

#include <cmath>

#include "core/numeric.h"

namespace quorvel::render::executor {

std::optional<float> num_f32(core::ObjectSource& source, const core::Object& object) {
  auto resolved = source.resolve(object);
  if (!resolved) return std::nullopt;
  std::optional<double> v;
  if (auto i = resolved->as_int()) {
    v = static_cast<double>(*i);
  } else if (auto r = resolved->as_real()) {
    v = *r;
  }
  if (!v) return std::nullopt;
  // The finiteness test looks at the narrowed value, the one handed out, not at the double.
  const float f = core::narrow_f32(*v);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

std::optional<float> dict_f32(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  const core::Object* entry = dict.get(key);
  if (!entry) return std::nullopt;
  return num_f32(source, *entry);
}

std::optional<std::vector<float>> floats_from(core::ObjectSource& source, const core::Object* object, std::size_t n) {
  if (!object) return std::nullopt;
  auto resolved = source.resolve(*object);
  if (!resolved) return std::nullopt;
  const core::Array* array = resolved->as_array();
  if (!array || array->size() < n) return std::nullopt;
  std::vector<float> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto v = num_f32(source, (*array)[i]);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

}  // namespace quorvel::render::executor
