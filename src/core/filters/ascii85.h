// ASCII85Decode (ISO 32000-1 7.4.3).
#pragma once

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::core::filters::ascii85 {

// Skips stray characters; fails on a misplaced z or an oversized group.
Result<ByteVec> decode(ByteSpan input);

}  // namespace quorvel::core::filters::ascii85
