// The Default PNG level's own deflate encoder (RFC 1951 inside RFC 1950):
// one greedy pass over a chainless match table, a separate path for zero
// runs, and a single dynamic-Huffman block for the whole input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/bytes.h"

namespace quorvel::render::encode {

// Literal bytes, then (when length is not 0) one match.
struct LzToken {
  std::uint32_t literals = 0;
  std::uint16_t length = 0;    // 4 to 258; 0 for a literal-only token
  std::uint16_t distance = 0;  // 1 to 32,768; 0 with length 0
};

// A Huffman code, most significant bit first; length 0 for an unused symbol.
struct HuffCode {
  std::uint32_t code = 0;
  std::uint8_t length = 0;
};

std::vector<LzToken> lz_tokens(core::ByteSpan data);

// Exact Huffman lengths (no limit) of a frequency table; 0 for frequency 0.
std::vector<std::uint8_t> huffman_lengths_unlimited(std::span<const std::uint64_t> freqs);

// RFC 1951 section 3.2.2 canonical codes for a list of code lengths.
std::vector<HuffCode> canonical_codes(std::span<const std::uint8_t> lengths);

std::uint32_t adler32(core::ByteSpan data);

// Appends the complete zlib stream of `data`: 78 9C, one final dynamic
// block, Adler-32.
void deflate_zlib(core::ByteVec& out, core::ByteSpan data);

}  // namespace quorvel::render::encode
