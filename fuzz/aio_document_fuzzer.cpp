// A document opened asynchronously from fuzzed bytes over a source that
// delivers at most as many bytes a read as the first byte says: the open,
// every object of its index with its decoded data, every page record, and
// the element stream with content operations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aio/document/source.h"
#include "aio/document/state.h"
#include "aio/document/stream.h"

namespace {

class ShortReads final : public quorvel::aio::Backend {
 public:
  ShortReads(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
  quorvel::aio::IoResult<uint64_t> len() override { return size_; }
  quorvel::aio::IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token) override {
    if (offset >= size_) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>({buf.size(), size_ - offset, piece_}));
    std::memcpy(buf.data(), data_ + offset, n);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_, piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  auto src = std::make_shared<ShortReads>(data + 1, size - 1, piece);
  auto doc = quorvel::aio::AsyncDocument::from_backend(src, "");
  if (!doc) return 0;
  quorvel::aio::AsyncObjectSource objects(*doc, {});
  size_t seen = 0;
  for (auto [num, e] : doc->inner().xref) {
    if (++seen > 2000) break;
    auto o = objects.get({num, 0});
    if (o && o->as_stream()) (void)objects.stream_data(*o->as_stream());
    if (o) (void)objects.resolve(*o);
  }
  for (size_t i = 0; i < doc->page_count(); ++i) (void)doc->page_record(i);
  quorvel::core::ElementOptions opts;
  opts.content_ops = true;
  quorvel::aio::ElementStream stream(*doc, opts);
  for (size_t n = 0; n < 20000 && stream.next(); ++n) {
  }
  return 0;
}
