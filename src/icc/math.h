// Colour math shared by the ICC pipelines and the CIE colour spaces:
// Bradford adaptation to D65 and the sRGB encoding (IEC 61966-2-1).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace quorvel::icc {

enum class IccError : uint8_t { Truncated, MissingSignature, Unsupported, Malformed };
std::string_view display(IccError e);

template <class T>
using IccResult = std::expected<T, IccError>;

namespace math {

using Mat3 = std::array<float, 9>;  // row-major
using Vec3 = std::array<float, 3>;

inline constexpr Vec3 kD50 = {0.9642f, 1.0f, 0.8249f};

// XYZ relative to white to linear sRGB (Bradford adapted to D65).
Mat3 xyz_to_linear_srgb(const Vec3& white);
Mat3 mat_mul(const Mat3& a, const Mat3& b);

// x clamped to 0..1 when finite, else 0.
inline float c01(float x) {
  if (!std::isfinite(x)) return 0.0f;
  return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// The sRGB transfer function on a linear value.
inline float enc(float v) {
  if (!std::isfinite(v)) return 0.0f;
  v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
  if (v <= 0.0031308f) return 12.92f * v;
  return 1.055f * std::pow(v, 0.41666666f) - 0.055f;
}

// The 256 inputs k / 255 that 8-bit image samples give. First-stage curves
// keep their outputs at these points, so an 8-bit colour skips the curve
// arithmetic with the very same result; any other input is evaluated.
inline constexpr std::array<float, 256> kByteInputs = [] {
  std::array<float, 256> t{};
  for (size_t i = 0; i < 256; ++i) t[i] = static_cast<float>(i) / 255.0f;
  return t;
}();
inline bool byte_input(float x, size_t& k) {
  if (!(x >= 0.0f && x <= 1.0f)) return false;
  k = static_cast<size_t>(x * 255.0f + 0.5f);
  return kByteInputs[k] == x;
}

// The inverse of the CIE L*a*b* companding function.
inline float lab_finv(float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841855f; }

}  // namespace math
}  // namespace quorvel::icc
