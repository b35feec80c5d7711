// Eight RGB pixels (24 bytes) to and from one 32-bit lane each, for the
// AVX2 painters of the RGB canvas form.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstdint>

namespace quorvel::render::raster {

// Pixels 0-3 of the 24 bytes in the low half, 4-7 in the high half, one a
// lane with the fourth byte 0; the two loads stay within the 24 bytes.
[[gnu::target("avx2")]] inline __m256i load_rgb8(const std::uint8_t* px) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 8));
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  return _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
}

// The low three bytes of each lane to the 24 bytes at `px`.
[[gnu::target("avx2")]] inline void store_rgb8(std::uint8_t* px, __m256i v) {
  const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                        0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i packed = _mm256_shuffle_epi8(v, pack);
  const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(px), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(px + 16), _mm_srli_si128(hi, 4));
}

}  // namespace quorvel::render::raster
#endif
