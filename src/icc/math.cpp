#include "icc/math.h"

namespace quorvel::icc {

std::string_view display(IccError e) {
  switch (e) {
    case IccError::Truncated: return "truncated ICC profile";
    case IccError::MissingSignature: return "missing ICC profile signature";
    case IccError::Unsupported: return "unsupported ICC transform shape";
    case IccError::Malformed: return "malformed ICC profile structure";
  }
  return "malformed ICC profile structure";
}

namespace math {
namespace {

using D3 = std::array<double, 9>;

constexpr D3 kBradford = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr D3 kXyzToSrgb = {3.2409699419045226,  -1.537383177570094, -0.49861076029300344,
                           -0.9692436362808796, 1.8759675015077204, 0.0415550574071756,
                           0.05563007969699363, -0.2039769588889765, 1.0569715142428784};
constexpr double kD65[3] = {0.9504559270516716, 1.0, 1.0890577507598784};

D3 mul(const D3& a, const D3& b) {
  D3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

D3 inverse(const D3& m) {
  double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
  double A = e * i - f * h, B = -(d * i - f * g), C = d * h - e * g;
  double det = a * A + b * B + c * C;
  return {A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
          B / det, (a * i - c * g) / det,  -(a * f - c * d) / det,
          C / det, -(a * h - b * g) / det, (a * e - b * d) / det};
}

}  // namespace

Mat3 xyz_to_linear_srgb(const Vec3& white) {
  double w[3] = {white[0], white[1], white[2]};
  double rw[3], rd[3];
  for (int i = 0; i < 3; ++i) {
    rw[i] = kBradford[i * 3] * w[0] + kBradford[i * 3 + 1] * w[1] + kBradford[i * 3 + 2] * w[2];
    rd[i] = kBradford[i * 3] * kD65[0] + kBradford[i * 3 + 1] * kD65[1] + kBradford[i * 3 + 2] * kD65[2];
  }
  D3 scale{};
  for (int i = 0; i < 3; ++i) scale[i * 4] = rd[i] / rw[i];
  D3 m = mul(kXyzToSrgb, mul(inverse(kBradford), mul(scale, kBradford)));
  Mat3 out;
  for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(m[i]);
  return out;
}

Mat3 mat_mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}

}  // namespace math
}  // namespace quorvel::icc
