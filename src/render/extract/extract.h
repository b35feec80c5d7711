// Image extraction: every image a page draws, decoded at its own pixel size,
// in drawing order (forms walked where they are drawn), and the page's
// /Thumb image. Nothing here fails: what cannot be read is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/document.h"
#include "core/object.h"
#include "core/source.h"
#include "render/color/color.h"
#include "render/executor/image_cache.h"
#include "render/extract/resources.h"
#include "render/raster/pixmap.h"

namespace quorvel::render::extract {

// One walk may enter at most this many forms and keep at most this many
// images and decoded bytes; past any of them it stops with what it has.
// A form that draws itself k times would otherwise be entered k^16 times.
inline constexpr std::uint64_t kMaxFormsEntered = 20000;
inline constexpr std::size_t kMaxImages = 10000;
inline constexpr std::uint64_t kMaxImageBytes = std::uint64_t{1} << 30;
// Forms nest at most this deep below the page.
inline constexpr std::uint32_t kMaxFormDepth = 16;

struct ExtractedImages {
  std::vector<Pixmap> images;
  bool cut_short = false;         // a budget above stopped the walk
  std::uint64_t forms_entered = 0;  // counted against kMaxFormsEntered
};

struct Budget {
  std::uint64_t forms = 0;
  std::uint64_t bytes = 0;
  bool exhausted = false;
};

ExtractedImages extract_page_images_with(core::ObjectSource& source, const core::PageRec& page);
ExtractedImages extract_page_images(core::Document& document, const core::PageRec& page);

std::optional<Pixmap> page_thumbnail_with(core::ObjectSource& source, const core::PageRec& page);
std::optional<Pixmap> page_thumbnail(core::Document& document, const core::PageRec& page);

// Appends at most one image: none for a stencil mask, for data that does
// not decode, or when it would pass the budget. With a cache, the image's
// data (when `ref` names it) and its mask objects are read once per cache.
void collect_image(core::ObjectSource& source, const core::Stream& image, std::span<const SharedDict> resources,
                   IccCache& icc, std::vector<Pixmap>& out, Budget& budget, executor::ImageCache* cache = nullptr,
                   std::optional<core::ObjRef> ref = std::nullopt);

}  // namespace quorvel::render::extract
