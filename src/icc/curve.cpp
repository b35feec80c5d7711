#include "icc/curve.h"

#include <cstring>

#include "icc/read.h"

namespace quorvel::icc::curve {

using math::c01;

IccResult<std::pair<Curve, size_t>> Curve::parse(core::ByteSpan b) {
  const size_t n = b.size();
  if (n < 12) return std::unexpected(IccError::Truncated);
  std::pair<Curve, size_t> out;
  if (sig_is(b, 0, "curv")) {
    uint32_t c = be32(b, 8);
    if ((n - 12) / 2 < c) return std::unexpected(IccError::Truncated);
    if (c == 0) {
      out.second = 12;
    } else if (c == 1) {
      out.first.v.emplace<Gamma>(Gamma{be16(b, 12) / 256.0f});
      out.second = 14;
    } else {
      auto& t = out.first.v.emplace<Table>().values;
      t.resize(c);
      for (uint32_t i = 0; i < c; ++i) t[i] = be16(b, 12 + 2 * size_t{i});
      out.second = 12 + 2 * size_t{c};
    }
    return out;
  }
  if (!sig_is(b, 0, "para")) return std::unexpected(IccError::Malformed);
  static constexpr size_t kNeed[] = {16, 24, 28, 32, 40};
  uint16_t type = be16(b, 8);
  if (type > 4) return std::unexpected(IccError::Malformed);
  const size_t need = kNeed[type];
  if (n < need) return std::unexpected(IccError::Truncated);
  float p[7] = {};
  for (size_t i = 0; 12 + 4 * i < need; ++i) p[i] = s15f16(b, 12 + 4 * i);
  const float g = p[0], a = p[1], bb = p[2];
  const float d = a == 0.0f ? 0.0f : -bb / a;
  switch (type) {
    case 0: out.first.v.emplace<Gamma>(Gamma{g}); break;
    case 1: out.first.v.emplace<Parametric>(Parametric{g, a, bb, 0.0f, d, 0.0f, 0.0f}); break;
    case 2: out.first.v.emplace<Parametric>(Parametric{g, a, bb, 0.0f, d, p[3], p[3]}); break;
    case 3: out.first.v.emplace<Parametric>(Parametric{g, a, bb, p[3], p[4], 0.0f, 0.0f}); break;
    default: out.first.v.emplace<Parametric>(Parametric{g, a, bb, p[3], p[4], p[5], p[6]}); break;
  }
  out.second = need;
  return out;
}

float Curve::eval(float x) const {
  x = c01(x);
  float y;
  switch (v.index()) {
    case 0: y = x; break;
    case 1: y = std::pow(x, std::get<Gamma>(v).g); break;
    case 2: {
      const auto& t = std::get<Table>(v).values;
      const size_t n = t.size();
      float p = x * static_cast<float>(n - 1);
      size_t i = std::min(n - 2, static_cast<size_t>(p));
      y = (static_cast<float>(t[i]) + (p - static_cast<float>(i)) * (static_cast<float>(t[i + 1]) - static_cast<float>(t[i]))) /
          65535.0f;
      break;
    }
    default: {
      const auto& q = std::get<Parametric>(v);
      if (x >= q.d) {
        float base = q.a * x + q.b;
        y = std::pow(base > 0.0f ? base : 0.0f, q.g) + q.e;
      } else {
        y = q.c * x + q.f;
      }
      break;
    }
  }
  return c01(y);
}

}  // namespace quorvel::icc::curve
