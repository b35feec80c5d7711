#include "write/deflate.h"

#include <zlib.h>

#include <limits>

#include "core/error.h"

namespace quorvel::write {

void deflate_into(core::ByteSpan data, core::ByteVec& out) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw core::InternalFault("zlib refused its own default parameters");
  }
  size_t start = out.size();
  out.resize(start + deflateBound(&z, static_cast<uLong>(std::min<size_t>(data.size(), 1u << 30))) + 64);
  const uint8_t* in = data.data();
  size_t left = data.size();
  z.next_out = out.data() + start;
  z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - start, std::numeric_limits<uInt>::max()));
  int rc = Z_OK;
  while (true) {
    if (z.avail_in == 0 && left > 0) {
      uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = n;
      in += n;
      left -= n;
    }
    if (z.avail_out == 0) {
      size_t used = static_cast<size_t>(z.next_out - out.data());
      out.resize(out.size() + (out.size() - start) / 2 + 4096);
      z.next_out = out.data() + used;
      z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used, std::numeric_limits<uInt>::max()));
    }
    rc = ::deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw core::InternalFault("zlib deflate failed on in-memory data");
    }
  }
  out.resize(static_cast<size_t>(z.next_out - out.data()));
  deflateEnd(&z);
}

core::ByteVec deflate(core::ByteSpan data) {
  core::ByteVec out;
  deflate_into(data, out);
  return out;
}

}  // namespace quorvel::write
