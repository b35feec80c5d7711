// Image embedding over hostile bytes: decoded (PNG or JPEG by content),
// placed on a page, assembled, finished and loaded back.
#include <cstddef>
#include <cstdint>

#include "core/document.h"
#include "write/pdf.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto img = write::ImageData::decode(core::Bytes(core::ByteVec(data, data + size)));
  if (!img) {
    if (img.error().display().rfind("invalid image: ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (img->width == 0 || img->height == 0) __builtin_trap();
  write::pdf::Pdf pdf;
  write::pdf::Page page;
  page.contents.push_back(write::pdf::Content{write::element::Image{std::nullopt, 100.0f, std::move(*img), 0, 0}});
  pdf.pages.push_back(std::move(page));
  auto assembled = write::pdf::Pdf::assemble(std::move(pdf));
  if (!assembled) __builtin_trap();
  auto file = std::move(assembled->first).finish(assembled->second);
  if (!file) __builtin_trap();
  auto doc = core::Document::load_with_password(core::Bytes(std::move(*file)), "");
  if (!doc || doc->page_count() != 1) __builtin_trap();
  return 0;
}
