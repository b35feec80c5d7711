// The JPEG 2000 decoder's entry: a JP2 file or raw codestream in, 8-bit
// interleaved samples with their colour interpretation and warnings out.
// A pure function of its arguments, running on the calling thread.
#pragma once

#include "jpx/reader.h"
#include "jpx/records.h"

namespace quorvel::jpx {

// `data` is only read during the call; the result references none of it.
JpxResult<DecodedImage> decode(ByteSpan data, const Limits& limits);
// The image at a reduced resolution: the `reduce` finest resolution levels are discarded (their
// code-blocks not decoded, their wavelet stages not run), so each side is about 2^reduce times
// shorter (ITU-T T.800 B.5: ceil divisions of the image, tile and component corners). `reduce` is
// capped at the fewest decomposition levels of any tile-component, and lowered while the reduced
// image would be empty; the result's `reduction` says how many levels were discarded.
JpxResult<DecodedImage> decode(ByteSpan data, const Limits& limits, uint8_t reduce);

}  // namespace quorvel::jpx
