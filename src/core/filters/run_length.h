// RunLengthDecode (ISO 32000-1 7.4.5).
#pragma once

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::core::filters::run_length {

Result<ByteVec> decode(ByteSpan input);

}  // namespace quorvel::core::filters::run_length
