// ASCIIHexDecode (ISO 32000-1 7.4.2): never fails.
#pragma once

#include "core/bytes.h"

namespace quorvel::core::filters::ascii_hex {

ByteVec decode(ByteSpan input);

}  // namespace quorvel::core::filters::ascii_hex
