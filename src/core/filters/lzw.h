// LZWDecode: variable-width LZW as in ISO 32000-1 7.4.4, codes read most
// significant bit first, with /EarlyChange and the predictor stage.
#pragma once

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"

namespace quorvel::core::filters::lzw {

Result<ByteVec> decode(ByteSpan input, const Dict* params);

}  // namespace quorvel::core::filters::lzw
