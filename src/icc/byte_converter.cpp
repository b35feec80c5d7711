#include "icc/byte_converter.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <variant>

#include "core/cpu.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUORVEL_ICC_AVX2 1
#endif

namespace quorvel::icc {

using math::c01;
using math::Vec3;

std::optional<ByteConverter> ByteConverter::build(const Pipeline& p, std::span<const std::array<float, 256>> in) {
  ByteConverter c;
  c.steps_ = &math::enc_steps();
  if (const auto* m = std::get_if<MatrixTrc>(&p.v)) {
    if (in.size() != 3) return std::nullopt;
    c.shape_ = Shape::Matrix;
    c.k_ = 3;
    c.matrix_ = m;
    c.first_.resize(3 * 256);
    for (size_t j = 0; j < 3; ++j)
      for (size_t s = 0; s < 256; ++s) c.first_[j * 256 + s] = m->linear(j, in[j][s]);
    return c;
  }
  const auto* lut = std::get_if<lut::Lut>(&p.v);
  if (!lut) return std::nullopt;
  // The first stage of each channel on each byte, and the CLUT it feeds.
  std::vector<float> first;
  std::array<uint32_t, 8> grid{};
  const std::vector<uint16_t>* clut = nullptr;
  if (const auto* mft = std::get_if<lut::Mft>(&lut->v)) {
    if (mft->inputs == 3 && mft->xyz_input) return std::nullopt;
    c.shape_ = Shape::Mft;
    c.mft_ = mft;
    c.k_ = mft->inputs;
    if (in.size() != c.k_ || c.k_ > 8) return std::nullopt;
    first.resize(c.k_ * 256);
    for (size_t j = 0; j < c.k_; ++j)
      for (size_t s = 0; s < 256; ++s) first[j * 256 + s] = mft->input(j, c01(in[j][s]));
    grid.fill(static_cast<uint32_t>(mft->grid));
    clut = &mft->clut;
  } else {
    const auto& mab = std::get<lut::Mab>(lut->v);
    c.shape_ = Shape::Mab;
    c.mab_ = &mab;
    c.k_ = mab.inputs;
    if (in.size() != c.k_ || c.k_ > 8) return std::nullopt;
    first.resize(c.k_ * 256);
    for (size_t j = 0; j < c.k_; ++j)
      for (size_t s = 0; s < 256; ++s) {
        const float x = c01(in[j][s]);
        first[j * 256 + s] = mab.a_curves.empty() ? x : mab.a_stage(j, x);
      }
    if (mab.grid.empty()) {
      if (c.k_ != 3) return std::nullopt;
      c.first_ = std::move(first);
      return c;
    }
    if (mab.grid.size() != c.k_) return std::nullopt;
    std::copy(mab.grid.begin(), mab.grid.end(), grid.begin());
    clut = &mab.clut;
  }
  // Offsets are kept in 32 bits for the gathers; every upper cell must be
  // present, which a parsed table guarantees.
  uint64_t size = 3;
  for (size_t j = c.k_; j-- > 0;) {
    if (grid[j] < 2) return std::nullopt;
    c.stride_[j] = static_cast<int32_t>(size);
    size *= grid[j];
    if (size > INT32_MAX / 2) return std::nullopt;
  }
  if (clut->size() < size) return std::nullopt;
  c.down_.resize(c.k_ * 256);
  c.frac_.resize(c.k_ * 256);
  for (size_t j = 0; j < c.k_; ++j)
    for (size_t s = 0; s < 256; ++s) {
      size_t base;
      lut::clut_axis(first[j * 256 + s], grid[j], base, c.frac_[j * 256 + s]);
      c.down_[j * 256 + s] = c.stride_[j] * static_cast<int32_t>(base);
    }
  return c;
}

void ByteConverter::pixel(const uint8_t* s, uint8_t* out) const {
  Vec3 lin;
  if (shape_ == Shape::Matrix) {
    const float r = first_[s[0]], g = first_[256 + s[1]], b = first_[512 + s[2]];
    const auto& e = matrix_->matrix;
    lin = {e[0] * r + e[1] * g + e[2] * b, e[3] * r + e[4] * g + e[5] * b, e[6] * r + e[7] * g + e[8] * b};
  } else {
    Vec3 o;
    if (!down_.empty()) {
      size_t down[8], up[8];
      float frac[8];
      for (size_t j = 0; j < k_; ++j) {
        down[j] = static_cast<size_t>(down_[j * 256 + s[j]]);
        up[j] = down[j] + static_cast<size_t>(stride_[j]);
        frac[j] = frac_[j * 256 + s[j]];
      }
      o = lut::corner_sum(mft_ ? mft_->clut : mab_->clut, k_, down, up, frac);
    } else {
      o = {first_[s[0]], first_[256 + s[1]], first_[512 + s[2]]};
    }
    if (mft_) {
      for (size_t c = 0; c < 3; ++c) o[c] = mft_->output(c, o[c]);
      lin = lut::to_linear(o, mft_->pcs, mft_->to_srgb);
    } else {
      lin = lut::to_linear(mab_->after_clut(o), mab_->pcs, mab_->to_srgb);
    }
  }
  out[0] = steps_->byte(lin[0]);
  out[1] = steps_->byte(lin[1]);
  out[2] = steps_->byte(lin[2]);
  out[3] = 255;
}

void ByteConverter::convert_scalar(const uint8_t* s, size_t pixels, uint8_t* out) const {
  for (size_t i = 0; i < pixels; ++i, s += k_, out += 4) pixel(s, out);
}

#if defined(QUORVEL_ICC_AVX2)
namespace {

// Eight lanes of the scalar steps, operation for operation: the build has
// no fused multiply-add, so each product and sum rounds as it does there.
using V = __m256;
using I = __m256i;

[[gnu::target(QUORVEL_TARGET_AVX2)]] inline V splat(float f) { return _mm256_set1_ps(f); }
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline I splat_i(int32_t i) { return _mm256_set1_epi32(i); }

// c01: NaN and infinities to 0, then the clamp; -0 stays -0 as in the
// scalar comparisons.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline V c01_8(V x) {
  const V zero = _mm256_setzero_ps(), one = splat(1.0f);
  const V finite = _mm256_cmp_ps(_mm256_and_ps(x, _mm256_castsi256_ps(splat_i(0x7fffffff))),
                                 splat(std::numeric_limits<float>::infinity()), _CMP_LT_OQ);
  V r = _mm256_blendv_ps(x, zero, _mm256_cmp_ps(x, zero, _CMP_LT_OQ));
  r = _mm256_blendv_ps(r, one, _mm256_cmp_ps(x, one, _CMP_GT_OQ));
  return _mm256_and_ps(r, finite);
}

[[gnu::target(QUORVEL_TARGET_AVX2)]] inline V gather_f(const float* base, I index) { return _mm256_i32gather_ps(base, index, 4); }

// Two adjacent 16-bit values at a 16-bit index, as floats.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline void pair16(const uint16_t* base, I index, V& lo, V& hi) {
  const I v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(base), index, 2);
  lo = _mm256_cvtepi32_ps(_mm256_and_si256(v, splat_i(0xffff)));
  hi = _mm256_cvtepi32_ps(_mm256_srli_epi32(v, 16));
}

// EncSteps::byte on eight values.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline I enc_bytes(const math::EncSteps& s, V v) {
  I b = _mm256_castps_si256(v);
  const I zero = _mm256_setzero_si256();
  const I bad = _mm256_or_si256(_mm256_cmpgt_epi32(zero, b), _mm256_cmpgt_epi32(b, splat_i(math::EncSteps::kInf - 1)));
  b = _mm256_min_epi32(b, splat_i(math::EncSteps::kOne));
  const I bucket = _mm256_max_epi32(
      _mm256_sub_epi32(_mm256_srai_epi32(b, math::EncSteps::kShift), splat_i(s.first_bucket)), zero);
  I k = _mm256_i32gather_epi32(s.start.data(), bucket, 4);
  for (int i = 0; i < s.steps; ++i) {
    const I t = _mm256_i32gather_epi32(s.threshold + 1, k, 4);
    k = _mm256_add_epi32(k, _mm256_add_epi32(splat_i(1), _mm256_cmpgt_epi32(t, b)));
  }
  return _mm256_andnot_si256(bad, k);
}

[[gnu::target(QUORVEL_TARGET_AVX2)]] inline void store_rgba(uint8_t* out, I r, I g, I b) {
  const I px = _mm256_or_si256(_mm256_or_si256(r, _mm256_slli_epi32(g, 8)),
                               _mm256_or_si256(_mm256_slli_epi32(b, 16), splat_i(static_cast<int32_t>(0xff000000u))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
}

// The bytes of channel j of eight pixels of k channels, one per lane.
template <size_t K>
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline void lanes(const uint8_t* s, I* idx) {
  if constexpr (K == 4) {
    const I v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    for (size_t j = 0; j < 4; ++j) idx[j] = _mm256_and_si256(_mm256_srli_epi32(v, static_cast<int>(8 * j)), splat_i(0xff));
  } else {
    alignas(32) int32_t t[K][8];
    for (size_t p = 0; p < 8; ++p)
      for (size_t j = 0; j < K; ++j) t[j][p] = s[p * K + j];
    for (size_t j = 0; j < K; ++j) idx[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(t[j]));
  }
}

[[gnu::target(QUORVEL_TARGET_AVX2)]] inline V finv8(V t) {
  const V cube = _mm256_mul_ps(_mm256_mul_ps(t, t), t);
  const V line = _mm256_mul_ps(_mm256_sub_ps(t, splat(0.13793103f)), splat(0.12841855f));
  return _mm256_blendv_ps(line, cube, _mm256_cmp_ps(t, splat(0.20689656f), _CMP_GT_OQ));
}

// lut::to_linear on eight colours.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline void to_linear8(V o0, V o1, V o2, uint8_t pcs, const math::Mat3& m, V* rgb) {
  V X, Y, Z;
  if (pcs == lut::PcsXyz) {
    X = _mm256_mul_ps(splat(1.999969482421875f), o0);
    Y = _mm256_mul_ps(splat(1.999969482421875f), o1);
    Z = _mm256_mul_ps(splat(1.999969482421875f), o2);
  } else {
    V L, a, bb;
    if (pcs == lut::PcsLab16) {
      L = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(o0, splat(65535.0f)), splat(100.0f)), splat(65280.0f));
      a = _mm256_sub_ps(_mm256_div_ps(_mm256_mul_ps(o1, splat(65535.0f)), splat(256.0f)), splat(128.0f));
      bb = _mm256_sub_ps(_mm256_div_ps(_mm256_mul_ps(o2, splat(65535.0f)), splat(256.0f)), splat(128.0f));
    } else {
      L = _mm256_mul_ps(splat(100.0f), o0);
      a = _mm256_sub_ps(_mm256_mul_ps(splat(255.0f), o1), splat(128.0f));
      bb = _mm256_sub_ps(_mm256_mul_ps(splat(255.0f), o2), splat(128.0f));
    }
    const V fy = _mm256_div_ps(_mm256_add_ps(L, splat(16.0f)), splat(116.0f));
    const V fx = _mm256_add_ps(fy, _mm256_div_ps(a, splat(500.0f)));
    const V fz = _mm256_sub_ps(fy, _mm256_div_ps(bb, splat(200.0f)));
    X = _mm256_mul_ps(splat(0.9642f), finv8(fx));
    Y = finv8(fy);
    Z = _mm256_mul_ps(splat(0.8249f), finv8(fz));
  }
  for (size_t c = 0; c < 3; ++c)
    rgb[c] = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(splat(m[c * 3]), X), _mm256_mul_ps(splat(m[c * 3 + 1]), Y)),
                           _mm256_mul_ps(splat(m[c * 3 + 2]), Z));
}

// lut::table_lookup on eight values.
[[gnu::target(QUORVEL_TARGET_AVX2)]] inline V table8(const uint16_t* t, uint32_t n, V x) {
  const V p = _mm256_mul_ps(c01_8(x), splat(static_cast<float>(n - 1)));
  const I j = _mm256_min_epi32(_mm256_cvttps_epi32(p), splat_i(static_cast<int32_t>(n - 2)));
  V a, b;
  pair16(t, j, a, b);
  return _mm256_div_ps(_mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(p, _mm256_cvtepi32_ps(j)), _mm256_sub_ps(b, a))),
                       splat(65535.0f));
}

struct MatrixWide {
  const float* first;
  const math::Mat3* m;
  const math::EncSteps* steps;
};

[[gnu::target(QUORVEL_TARGET_AVX2)]] void matrix8(const MatrixWide& t, const uint8_t* s, size_t blocks, uint8_t* out) {
  const math::Mat3& e = *t.m;
  for (size_t n = 0; n < blocks; ++n, s += 24, out += 32) {
    I idx[3];
    lanes<3>(s, idx);
    const V r = gather_f(t.first, idx[0]), g = gather_f(t.first + 256, idx[1]), b = gather_f(t.first + 512, idx[2]);
    I bytes[3];
    for (size_t c = 0; c < 3; ++c) {
      const V lin = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(splat(e[c * 3]), r), _mm256_mul_ps(splat(e[c * 3 + 1]), g)),
                                  _mm256_mul_ps(splat(e[c * 3 + 2]), b));
      bytes[c] = enc_bytes(*t.steps, lin);
    }
    store_rgba(out, bytes[0], bytes[1], bytes[2]);
  }
}

struct MftWide {
  const int32_t* down;
  const float* frac;
  const int32_t* stride;
  const uint16_t* clut;
  const uint16_t* out;
  uint32_t out_entries;
  uint8_t pcs;
  const math::Mat3* m;
  const math::EncSteps* steps;
};

// lut::corner_sum, output tables and to_linear for eight pixels: every
// corner is added, a weight-0 corner as an exact +0 (weights and values are
// at least 0), which leaves each sum as skipping it does.
template <size_t K>
[[gnu::target(QUORVEL_TARGET_AVX2)]] void mft8(const MftWide& t, const uint8_t* s, size_t blocks, uint8_t* out) {
  constexpr size_t kCorners = size_t{1} << K;
  for (size_t n = 0; n < blocks; ++n, s += 8 * K, out += 32) {
    I idx[K];
    lanes<K>(s, idx);
    V w[kCorners];
    I off[kCorners];
    w[0] = splat(1.0f);
    off[0] = _mm256_setzero_si256();
    for (size_t j = 0; j < K; ++j) {
      const I d = _mm256_i32gather_epi32(t.down + j * 256, idx[j], 4);
      const V wu = gather_f(t.frac + j * 256, idx[j]);
      const V wd = _mm256_sub_ps(splat(1.0f), wu);
      const I u = _mm256_add_epi32(d, splat_i(t.stride[j]));
      const size_t half = size_t{1} << j;
      for (size_t c = 0; c < half; ++c) {
        w[c + half] = _mm256_mul_ps(w[c], wu);
        off[c + half] = _mm256_add_epi32(off[c], u);
        w[c] = _mm256_mul_ps(w[c], wd);
        off[c] = _mm256_add_epi32(off[c], d);
      }
    }
    V a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0;
    for (size_t c = 0; c < kCorners; ++c) {
      V q0, q1, q1b, q2;
      pair16(t.clut, off[c], q0, q1);
      pair16(t.clut, _mm256_add_epi32(off[c], splat_i(1)), q1b, q2);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w[c], q0));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w[c], q1));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w[c], q2));
    }
    const uint32_t ne = t.out_entries;
    const V o0 = table8(t.out, ne, _mm256_div_ps(a0, splat(65535.0f)));
    const V o1 = table8(t.out + ne, ne, _mm256_div_ps(a1, splat(65535.0f)));
    const V o2 = table8(t.out + 2 * size_t{ne}, ne, _mm256_div_ps(a2, splat(65535.0f)));
    V rgb[3];
    to_linear8(o0, o1, o2, t.pcs, *t.m, rgb);
    store_rgba(out, enc_bytes(*t.steps, rgb[0]), enc_bytes(*t.steps, rgb[1]), enc_bytes(*t.steps, rgb[2]));
  }
}

}  // namespace
#endif

void ByteConverter::convert(const uint8_t* s, size_t pixels, uint8_t* out) const {
  size_t done = 0;
#if defined(QUORVEL_ICC_AVX2)
  if (core::chosen_isa() >= core::Isa::Avx2 && shape_ != Shape::Mab) {
    const size_t blocks = pixels / 8;
    if (shape_ == Shape::Matrix) {
      matrix8(MatrixWide{first_.data(), &matrix_->matrix, steps_}, s, blocks, out);
    } else {
      const MftWide t{down_.data(),        frac_.data(), stride_.data(), mft_->clut.data(), mft_->out_tables.data(),
                      mft_->out_entries, mft_->pcs,    &mft_->to_srgb, steps_};
      switch (k_) {
        case 1: mft8<1>(t, s, blocks, out); break;
        case 2: mft8<2>(t, s, blocks, out); break;
        case 3: mft8<3>(t, s, blocks, out); break;
        case 4: mft8<4>(t, s, blocks, out); break;
        case 5: mft8<5>(t, s, blocks, out); break;
        case 6: mft8<6>(t, s, blocks, out); break;
        case 7: mft8<7>(t, s, blocks, out); break;
        default: mft8<8>(t, s, blocks, out); break;
      }
    }
    done = blocks * 8;
  }
#endif
  convert_scalar(s + done * k_, pixels - done, out + done * 4);
}

}  // namespace quorvel::icc
