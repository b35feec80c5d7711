// Device-to-connection-space tables (ICC.1, 10.8 lut8/lut16 and 10.10
// lutAtoB) and the multilinear CLUT walk they share.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "icc/curve.h"
#include "icc/math.h"
#include "icc/read.h"

namespace quorvel::icc::lut {

using icc::be32;
using curve::Curve;

// Connection-space encodings: XYZ, 16-bit legacy Lab, 8-bit / v4 Lab.
enum Pcs : uint8_t { PcsXyz = 0, PcsLab16 = 1, PcsLab8 = 2 };

struct Mab {
  std::vector<Curve> a_curves;
  std::vector<uint32_t> grid;
  std::vector<uint16_t> clut;
  std::vector<Curve> m_curves;
  bool has_matrix = false;
  std::array<float, 12> matrix{};
  std::vector<Curve> b_curves;
  uint64_t inputs = 0;
  math::Mat3 to_srgb{};
  uint8_t pcs = PcsXyz;
  std::vector<float> byte_a;  // inputs x 256 A-curve outputs at kByteInputs, or empty
};

struct Mft {
  std::vector<uint16_t> in_tables, clut, out_tables;
  uint64_t inputs = 0;
  uint64_t grid = 0;
  uint32_t in_entries = 0, out_entries = 0;
  math::Mat3 matrix{};
  math::Mat3 to_srgb{};
  bool xyz_input = false;
  uint8_t pcs = PcsXyz;
  std::vector<float> byte_in;  // inputs x 256 input-table outputs at kByteInputs, or empty

  static IccResult<Mft> parse(core::ByteSpan tag, int bits, bool xyz_input, bool lab, const math::Mat3& to_srgb);
};

struct Lut {
  std::variant<Mab, Mft> v;
};

struct MabClut {
  std::vector<uint32_t> grid;
  std::vector<uint16_t> values;
};

IccResult<std::vector<Curve>> parse_curves(core::ByteSpan tag, size_t offset, size_t count);
IccResult<MabClut> parse_mab_clut(core::ByteSpan tag, size_t offset, size_t inputs);
// The "A2B0" tag as a table; the caller drops the error.
IccResult<Lut> parse_lut(core::ByteSpan tag, bool xyz_input, bool lab, const math::Mat3& to_srgb);

// Multilinear interpolation of 3-value grid points, divided by 65535.
math::Vec3 clut_interp(std::span<const uint16_t> values, std::span<const uint32_t> grid, std::span<const float> x);
// Connection-space values to sRGB-encoded RGB.
math::Vec3 finish(const math::Vec3& o, uint8_t pcs, const math::Mat3& to_srgb);

math::Vec3 eval(const Lut& lut, std::span<const float> inputs);

// The outputs of count first-stage curves at kByteInputs, 256 per curve.
template <class Eval>
std::vector<float> byte_table(size_t count, Eval&& eval) {
  std::vector<float> t(count * 256);
  for (size_t i = 0; i < count; ++i)
    for (size_t k = 0; k < 256; ++k) t[i * 256 + k] = eval(i, math::kByteInputs[k]);
  return t;
}
// Curve i at x, from the table when x is one of kByteInputs.
template <class Eval>
float first_stage(const std::vector<float>& table, size_t i, float x, Eval&& eval) {
  size_t k = 0;
  if (!table.empty() && math::byte_input(x, k)) return table[i * 256 + k];
  return eval(i, x);
}

}  // namespace quorvel::icc::lut
