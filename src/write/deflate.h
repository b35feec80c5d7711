// zlib-format compression for written streams: level 6, a 32 KiB window,
// memory level 8, the default strategy.
#pragma once

#include "core/bytes.h"

namespace quorvel::write {

core::ByteVec deflate(core::ByteSpan data);
// Appends the compressed bytes to out.
void deflate_into(core::ByteSpan data, core::ByteVec& out);

}  // namespace quorvel::write
