// Symbol dictionary segments (ITU-T T.88 6.5, 7.4.2).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/filters/jbig2/bitmap.h"
#include "core/filters/jbig2/huffman.h"
#include "core/filters/jbig2/text_region.h"

namespace quorvel::core::filters::jbig2 {

// The exported symbols of one dictionary segment.
Jbig2Result<std::vector<Bitmap>> decode_symbol_dictionary(std::span<const uint8_t> data, Symbols inputs,
                                                          std::span<const Table* const> tables, uint64_t& work);

}  // namespace quorvel::core::filters::jbig2
