#include "core/filters/flate.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <zlib.h>

#include "core/filters/params.h"
#include "core/filters/predictor.h"

namespace quorvel::core::filters::flate {

namespace {

// RFC 1950: CM 8, a window of at most 32 KiB, and FCHECK making the 16-bit
// header a multiple of 31.
bool has_zlib_header(ByteSpan s) {
  return s.size() >= 2 && (s[0] & 0x8F) == 8 && ((s[0] << 8) | s[1]) % 31 == 0;
}

constexpr size_t kFillAhead = size_t{256} << 10;
constexpr size_t kScratch = size_t{256} << 10;

struct ZStream {
  z_stream zs{};
  bool ok = false;
  explicit ZStream(bool zlib_framed) { ok = inflateInit2(&zs, zlib_framed ? 15 : -15) == Z_OK; }
  ~ZStream() {
    if (ok) inflateEnd(&zs);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;
};

}  // namespace

namespace {

// One inflate call from input[consumed..] into out[produced..size), the
// counts advanced.
enum class Step { More, Full, Ended, Stopped };
Step step(ZStream& z, ByteSpan input, size_t& consumed, uint8_t* out, size_t size, size_t& produced) {
  z.zs.next_in = const_cast<Bytef*>(input.data() + consumed);
  z.zs.avail_in = static_cast<uInt>(std::min<size_t>(input.size() - consumed, UINT_MAX));
  z.zs.next_out = out + produced;
  z.zs.avail_out = static_cast<uInt>(std::min<size_t>(size - produced, UINT_MAX));
  const uInt avail_in = z.zs.avail_in;
  const uInt avail_out = z.zs.avail_out;
  const int ret = ::inflate(&z.zs, Z_NO_FLUSH);
  const size_t used_in = avail_in - z.zs.avail_in;
  const size_t made = avail_out - z.zs.avail_out;
  consumed += used_in;
  produced += made;
  if (ret == Z_STREAM_END) return Step::Ended;
  if (ret != Z_OK && ret != Z_BUF_ERROR) return Step::Stopped;  // data error, dictionary, memory: keep what we have
  if (produced == size) return Step::Full;
  if (used_in == 0 && made == 0) return Step::Stopped;  // truncated: zlib wants more input
  return Step::More;
}

}  // namespace

Result<Inflated> inflate(ByteSpan input, bool zlib_framed) {
  ZStream z(zlib_framed);
  if (!z.ok) throw InternalFault("zlib inflate could not be initialised");
  Inflated result;
  ByteVec& buf = result.data;  // inflated in place, trimmed at the end
  size_t consumed = 0;
  size_t produced = 0;
  // Results up to the scratch's size (most streams) are inflated there and
  // copied out once at their size: no growth copies, no zero fill.
  {
    thread_local std::unique_ptr<uint8_t[]> scratch(new uint8_t[kScratch]);
    Step s;
    while ((s = step(z, input, consumed, scratch.get(), kScratch, produced)) == Step::More) {
    }
    if (s != Step::Full) {
      result.ended = s == Step::Ended;
      buf.assign(scratch.get(), scratch.get() + produced);
      return result;
    }
    // Larger: the guess of the decoded size is reserved, and zero-filled
    // only a step ahead of zlib: a guess too large costs address space, not
    // pages written twice or faulted in and never used.
    buf.reserve(std::clamp<size_t>(input.size() > SIZE_MAX / 4 ? SIZE_MAX : input.size() * 4, 2 * kScratch,
                                   4 << 20));
    buf.assign(scratch.get(), scratch.get() + produced);
    buf.resize(std::min(buf.capacity(), produced + kFillAhead));
  }
  for (;;) {
    const Step s = step(z, input, consumed, buf.data(), buf.size(), produced);
    if (s == Step::More) continue;
    if (s != Step::Full) {
      result.ended = s == Step::Ended;
      break;
    }
    if (buf.size() < buf.capacity()) {
      buf.resize(std::min(buf.capacity(), buf.size() + kFillAhead));
      continue;
    }
    if (buf.size() >= kMaxDecodedSize) return fail(Error::decode("flate: decoded stream exceeds size limit"));
    // Large buffers grow by half: the copy holds old and new at once.
    const size_t grow = buf.size() < (16u << 20) ? std::max<size_t>(buf.size(), 1024) : buf.size() / 2;
    const size_t next = std::min(buf.size() + grow, kMaxDecodedSize);
    buf.reserve(next);
    buf.resize(std::min(next, buf.size() + kFillAhead));
  }
  buf.resize(produced);
  // Decoded data can live long (cached object streams): no large slack kept.
  if (buf.capacity() > (1u << 20) && buf.capacity() - produced > produced / 8) buf.shrink_to_fit();
  return result;
}

Result<ByteVec> decode(ByteSpan input, const Dict* params) {
  ByteSpan data = input;
  bool zlib_framed = has_zlib_header(data);
  if (!zlib_framed) {
    size_t skip = 0;
    while (skip < data.size() && is_pdf_space(data[skip])) ++skip;
    if (has_zlib_header(data.subspan(skip))) {
      data = data.subspan(skip);
      zlib_framed = true;
    }
  }
  if (input.empty()) return predictor::post_pass({}, params);
  // The Adler-32 trailer is never acted on (a bad one still gives the
  // data), so a zlib stream without a preset dictionary is inflated raw
  // after its two header bytes: the same bytes, without a checksum pass
  // over every one of them.
  const bool raw_body = zlib_framed && (data[1] & 0x20) == 0;
  auto first = raw_body ? inflate(data.subspan(2), false) : inflate(data, zlib_framed);
  if (!first) return fail(first.error());
  if (first->data.empty() && !first->ended) {
    auto second = inflate(data, !zlib_framed);
    if (!second) return fail(second.error());
    if (second->data.empty() && !second->ended) return fail(Error::decode("flate: no decodable data"));
    return predictor::post_pass(std::move(second->data), params);
  }
  return predictor::post_pass(std::move(first->data), params);
}

}  // namespace quorvel::core::filters::flate
