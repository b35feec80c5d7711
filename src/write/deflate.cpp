#include "write/deflate.h"

#include <zlib.h>

#include <limits>

#include "core/error.h"

namespace quorvel::write {
namespace {

// One deflater per thread, reset between streams: setting one up allocates
// about 270 KiB of state and clears its hash table, more than most written
// streams need; a reset clears the table in memory the thread just used.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { drop(); }

  z_stream& start() {
    if (ready_) {
      if (deflateReset(&z_) == Z_OK) return z_;
      drop();
    }
    z_ = z_stream{};
    if (deflateInit2(&z_, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw core::InternalFault("zlib refused its own default parameters");
    }
    ready_ = true;
    return z_;
  }

  void drop() {
    if (ready_) deflateEnd(&z_);
    ready_ = false;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

thread_local Deflater t_deflater;

// Inputs up to this size compress through a buffer kept by the thread, so
// that the worst-case output buffer is neither allocated nor cleared per
// stream; the result is then copied out at its exact size.
constexpr size_t kScratchInput = size_t{1} << 20;

// Compresses data into buf from `start` on, growing buf as needed and never
// shrinking it; returns the end of the compressed bytes.
size_t compress_at(core::ByteSpan data, core::ByteVec& buf, size_t start) {
  z_stream& z = t_deflater.start();
  size_t need = start + deflateBound(&z, static_cast<uLong>(std::min<size_t>(data.size(), 1u << 30))) + 64;
  if (buf.size() < need) buf.resize(need);
  const uint8_t* in = data.data();
  size_t left = data.size();
  z.next_out = buf.data() + start;
  z.avail_out = static_cast<uInt>(std::min<size_t>(buf.size() - start, std::numeric_limits<uInt>::max()));
  while (true) {
    if (z.avail_in == 0 && left > 0) {
      uInt n = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
      z.next_in = const_cast<Bytef*>(in);
      z.avail_in = n;
      in += n;
      left -= n;
    }
    if (z.avail_out == 0) {
      size_t used = static_cast<size_t>(z.next_out - buf.data());
      if (used == buf.size()) buf.resize(buf.size() + (buf.size() - start) / 2 + 4096);
      z.next_out = buf.data() + used;
      z.avail_out = static_cast<uInt>(std::min<size_t>(buf.size() - used, std::numeric_limits<uInt>::max()));
    }
    int rc = ::deflate(&z, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // With room to write and every byte handed over, no progress means the
    // stream is in a state it should never be in: fail rather than spin.
    const bool stuck = rc == Z_BUF_ERROR && z.avail_out != 0 && z.avail_in == 0 && left == 0;
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || stuck) {
      t_deflater.drop();
      throw core::InternalFault("zlib deflate failed on in-memory data");
    }
  }
  return static_cast<size_t>(z.next_out - buf.data());
}

}  // namespace

void deflate_into(core::ByteSpan data, core::ByteVec& out) {
  size_t end = compress_at(data, out, out.size());
  out.resize(end);
}

core::ByteVec deflate(core::ByteSpan data) {
  if (data.size() > kScratchInput) {
    core::ByteVec out;
    deflate_into(data, out);
    return out;
  }
  thread_local core::ByteVec scratch;
  size_t end = compress_at(data, scratch, 0);
  return core::ByteVec(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(end));
}

}  // namespace quorvel::write
