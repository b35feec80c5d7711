// The predictor stage after Flate and LZW: TIFF Predictor 2 and the PNG row
// filters (ISO/IEC 15948) undone on the decoded bytes. It never fails.
#pragma once

#include <cstdint>

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"

namespace quorvel::core::filters::predictor {

// The bytes after prediction as /Predictor, /Colors, /BitsPerComponent and
// /Columns of params ask; unchanged without params or a predictor.
Result<ByteVec> post_pass(ByteVec data, const Dict* params);

// Predictor 2 (TIFF) or >= 10 (PNG) on a copy; other numbers copy unchanged.
ByteVec apply(ByteSpan data, int32_t predictor, uint32_t colors, uint32_t bits_per_component, uint32_t columns);

}  // namespace quorvel::core::filters::predictor
