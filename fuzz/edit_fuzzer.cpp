// Whole-file operations over a hostile source: rewrite, a split part, a
// merge with a selection, and a watermark written afresh; the first byte
// picks the write options and the operations. Every file written must load
// again with the pages it was given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/document.h"
#include "write/operations.h"
#include "write/watermark.h"

using namespace quorvel;

namespace {

core::Document load(core::ByteSpan bytes) {
  auto d = core::Document::load_with_password(core::Bytes(core::ByteVec(bytes.begin(), bytes.end())), "");
  return std::move(*d);
}

void reloads(const write::Result<core::ByteVec>& out, size_t pages) {
  if (!out) return;
  auto again = core::Document::load_with_password(core::Bytes(*out), "");
  if (!again) __builtin_trap();
  if (pages != SIZE_MAX && again->page_count() != pages) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  core::ByteSpan bytes(data + 1, size - 1);
  if (!core::Document::load_with_password(core::Bytes(core::ByteVec(bytes.begin(), bytes.end())), "")) return 0;
  const write::WriteOptions options{(mode & 1) != 0, (mode & 2) != 0, (mode & 4) != 0, 1, 7};
  core::Document doc = load(bytes);
  const size_t pages = doc.pages().size();
  if (mode & 8) {
    write::Writer w;
    w.options = options;
    // What the catalog reaches: its page count may differ from the source's records.
    reloads(write::rewrite_into(std::move(w), doc), SIZE_MAX);
  }
  if (pages > 0 && (mode & 16)) {
    const size_t end = std::min<size_t>(pages, 1 + (mode >> 6));
    reloads(write::split_part(doc, 0, end, options), end);
  }
  if (pages > 0 && (mode & 32)) {
    core::Document other = load(bytes);
    std::vector<write::MergeInput> inputs{{&doc, std::vector<size_t>{pages - 1, 0}}, {&other, std::nullopt}};
    reloads(write::merge_documents(inputs, options), 2 + pages);
  }
  if (mode & 64) {
    core::Document overlay = load(bytes);
    reloads(write::watermark_rewrite_placed(doc, overlay, options, (mode & 128) != 0), SIZE_MAX);
  }
  return 0;
}
