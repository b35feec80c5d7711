// PNG writer (ISO/IEC 15948): signature, IHDR, IDAT, IEND, 8-bit RGBA.
#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"

namespace quorvel::render::encode {

// PNG's CRC-32 (ISO 3309 polynomial, register all ones, result complemented).
std::uint32_t crc32(std::span<const std::uint8_t> type, core::ByteSpan data);

// Appends one chunk: length, type, data, CRC of type and data.
void push_chunk(core::ByteVec& out, const char (&type)[5], core::ByteSpan data);

// The filtered rows: per row a filter-type byte then 4 × width bytes, each
// row filtered by the type whose signed-byte absolute sum is smallest (ties
// to the lower type). `adaptive` false filters every row with type 0.
core::ByteVec filter_rows(std::uint32_t width, std::uint32_t height, core::ByteSpan rgba, bool adaptive);

// Appends the complete PNG of the Default level; width and height at least 1.
// Pixels missing from a short `rgba` read as zero.
void encode_rgba(core::ByteVec& out, std::uint32_t width, std::uint32_t height, core::ByteSpan rgba);

// Appends IHDR for an RGBA8 image.
void push_ihdr(core::ByteVec& out, std::uint32_t width, std::uint32_t height);

// Appends a zlib stream as IDAT chunks of at most 2^31 − 1 bytes each.
void push_idats(core::ByteVec& out, core::ByteSpan zlib_stream);

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace quorvel::render::encode
