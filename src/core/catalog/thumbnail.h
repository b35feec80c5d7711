// A page's /Thumb image described as written (ISO 32000-1 12.3.4): size,
// bit depth, colour space and decode array, the stream kept as stored.
// Decoding it to pixels belongs to the renderer.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/document.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

struct Thumbnail {
  uint32_t width = 0;
  uint32_t height = 0;
  std::optional<uint32_t> bits_per_component;
  std::optional<Object> color_space;  // as written, not resolved
  std::optional<std::vector<double>> decode;
  Stream stream;  // the resolved /Thumb stream, still filter-encoded
};

// None without a /Thumb stream or without direct integer /Width and /Height
// in 0..4294967295. Only /Thumb itself is resolved.
std::optional<Thumbnail> thumbnail_with(ObjectSource& source, const Dict& page_dict);
std::optional<Thumbnail> thumbnail(Document& document, const PageRec& page);

}  // namespace quorvel::core
