// The five zlib archives of predefined CMap programs, in the order
// Adobe-Japan1, Adobe-GB1, Adobe-CNS1, Adobe-Korea1, Adobe-KR. Generated at
// build time from the CMap resources of Debian's poppler-data.
#pragma once

#include <array>

#include "core/bytes.h"

namespace quorvel::core::cmap::packed {

extern const std::array<ByteSpan, 5> BLOBS;

}  // namespace quorvel::core::cmap::packed
