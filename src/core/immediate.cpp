#include "core/immediate.h"

#include "core/filters/filter.h"

namespace quorvel::core {

Result<Bytes> Immediate::stream_data(const Stream& stream) { return filters::decode_stream(stream, doc_); }

}  // namespace quorvel::core
