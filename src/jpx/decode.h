// The JPEG 2000 decoder's entry: a JP2 file or raw codestream in, 8-bit
// interleaved samples with their colour interpretation and warnings out.
// A pure function of its arguments, running on the calling thread.
#pragma once

#include "jpx/reader.h"
#include "jpx/records.h"

namespace quorvel::jpx {

// `data` is only read during the call; the result references none of it.
JpxResult<DecodedImage> decode(ByteSpan data, const Limits& limits);

}  // namespace quorvel::jpx
