// FlateDecode through zlib: zlib or raw deflate framing, inflated in steps
// into a bounded buffer, lenient about damaged or truncated data.
#pragma once

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"

namespace quorvel::core::filters::flate {

struct Inflated {
  ByteVec data;
  bool ended = false;  // the compressed stream reached its end
};

// Inflates input with zlib framing, or raw deflate when zlib_framed is false.
// A data error or truncation keeps the bytes produced before it.
Result<Inflated> inflate(ByteSpan input, bool zlib_framed);

// The filter: framing detection, one retry in the other framing, then the
// predictor stage with params.
Result<ByteVec> decode(ByteSpan input, const Dict* params);

}  // namespace quorvel::core::filters::flate
