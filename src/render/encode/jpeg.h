// Baseline sequential JPEG (ITU-T T.81) in the JFIF layout: Y, Cb, Cr at full
// resolution, the Annex K example tables scaled by quality, a float AAN DCT.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::render {
struct Pixmap;
}

namespace quorvel::render::jpeg {

// Direct lookup by symbol; length 0 means the symbol has no code.
struct Huffman {
  std::array<std::uint16_t, 256> code{};  // most significant bit first
  std::array<std::uint8_t, 256> length{};

  // T.81 Annex C code generation from 16 BITS counts and HUFFVAL; a HUFFVAL
  // shorter than the counts add up to throws core::InternalFault.
  static Huffman build(std::span<const std::uint8_t, 16> bits, std::span<const std::uint8_t> huffval);
};

// Annex K tables: K.1 and K.2 in natural order, K.3 to K.6 as BITS and HUFFVAL.
extern const std::array<std::uint8_t, 64> kLumaQuant;
extern const std::array<std::uint8_t, 64> kChromaQuant;
extern const std::array<std::uint8_t, 16> kDcLumaBits, kDcChromaBits, kAcLumaBits, kAcChromaBits;
extern const std::array<std::uint8_t, 12> kDcLumaVals, kDcChromaVals;
extern const std::array<std::uint8_t, 162> kAcLumaVals, kAcChromaVals;
// Natural index of the i-th coefficient in zig-zag order (T.81 Figure A.6).
extern const std::array<std::uint8_t, 64> kZigzag;

// A quantisation table scaled by quality (0 counts as 1, above 100 as 100).
std::array<std::uint8_t, 64> scaled_table(const std::array<std::uint8_t, 64>& base, std::uint8_t quality);

// The separable float AAN transform of one 8 × 8 block in place, natural
// order, rows first: the DCT scaled by 8 s(u) s(v).
void forward_dct(float* block);

// Coefficients times divisors, rounded to nearest with halves away from
// zero, all in natural order; returns the mask with bit i set when the i-th
// coefficient in zig-zag order is not zero.
std::uint64_t quantise(const float* dct, const float* divisors, std::int16_t* natural);

// Colour conversion, DCT and quantiser of one MCU: rows[r] points at the 8
// RGBA pixels of block row r; divisors per component (Y, Cb, Cr); coef[c]
// in natural order and nonzero[c] as quantise returns it. `wide` takes the
// eight-lane kernel when the processor has one; both give the same numbers.
void transform_mcu(const std::uint8_t* const rows[8], const float* const divisors[3], std::int16_t (*coef)[64],
                   std::uint64_t* nonzero, bool wide);
bool have_wide_lanes();

// The complete JFIF file; a side outside 1 to 65,535 is an error.
core::Result<core::ByteVec> encode_jpeg(const Pixmap& pixmap, std::uint8_t quality);

}  // namespace quorvel::render::jpeg
