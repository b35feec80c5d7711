/*
 * Turns a PDF array holding two opposite corners into an ordered rectangle, giving up at the first
 * element that fails.
 */
#include "core/article.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"

namespace quorvel::core::article {

std::optional<Rect> rectangle(ObjectSource& src, const Object* value) {
  if (!value) return std::nullopt;
  auto r = src.resolve(*value);
  if (!r) return std::nullopt;
  const Array* a = r->as_array();
  if (!a || a->size() != 4) return std::nullopt;
  float v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto m = src.resolve((*a)[i]);
    if (!m) return std::nullopt;
    auto n = m->as_number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = narrow_f32(*n);
  }
  // The corners may come in either order: [100 200 50 20] gives 50, 20, 100, 200.
  return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

}  // namespace quorvel::core::article
