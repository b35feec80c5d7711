// The front door of page rendering: one page record to an RGBA canvas and
// the report of what was left out. A render never fails.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/document.h"
#include "core/geom.h"
#include "core/oc.h"
#include "core/source.h"
#include "render/font/glyph_font.h"
#include "render/raster/pixmap.h"
#include "render/render_cache.h"
#include "render/report.h"

namespace quorvel::render {

struct RenderOptions {
  FontSource font_source;
  std::shared_ptr<const core::oc::OcState> oc;  // none: the document's own, in the plain entry
  std::shared_ptr<RenderCache> render_cache;
  glyph::FontsMode fonts_mode = glyph::FontsMode::AllEmbedded;
  // Every shape at its exact position and every image from its full-size
  // samples: glyph coverage is then never replayed at a rounded position,
  // nor a DCT image decoded at a reduced scale. What the faster render is
  // held against.
  bool exact = false;
};

// The work a render did, in the units its budgets count: what shows that a
// budget, not the machine, ended a render of runaway content.
struct RenderWork {
  std::uint64_t frames = 0;            // content frames opened: forms, pattern cells, glyphs, appearances
  std::uint64_t annotations = 0;       // annotation appearances painted
  std::uint64_t cell_mask_pixels = 0;  // pixels of pattern-cell masks rasterised
};

struct RenderResult {
  Pixmap canvas;
  RenderReport report;
  RenderWork work;
};

// Each side caps here, so a canvas never exceeds 1 GiB.
inline constexpr std::uint32_t kMaxCanvasSide = 16384;

struct CanvasSize {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  bool operator==(const CanvasSize&) const = default;
};

// Finite and above zero, else 1.
float effective_scale(float scale);
// The crop box's sides under the rotation at the scale: ceil, at least 1,
// at most 16384; a side that is not finite is 1.
CanvasSize canvas_size(const core::Rect& crop, std::int32_t rotation, float scale);
// Default user space to canvas pixels (y down): the crop box's top-left
// corner, as the rotated page is viewed, lands on pixel (0, 0).
core::Matrix page_matrix(const core::Rect& crop, std::int32_t rotation, float scale);

// `storage`, when given, is memory the canvas may reuse (an earlier result's
// canvas data): the pixels are the same either way. `ppm_file`, when given,
// is the memory of the page's PPM file (ppm_size bytes for the canvas size,
// else it is ignored) for a caller that writes the canvas there with
// write_ppm: the canvas may then come back with rows never painted left
// unwritten, or in the RGB form over that file's pixel bytes (see Pixmap).
RenderResult render_page_reporting(core::Document& document, const core::PageRec& page, const RenderOptions& options,
                                   float scale, std::vector<std::uint8_t>&& storage = {},
                                   std::span<std::uint8_t> ppm_file = {});
// Bytes of rasteriser memory this thread keeps for its next render.
std::size_t kept_scratch_bytes();
// Over any object source; optional content only when the options carry a state.
RenderResult render_page_reporting_with(core::ObjectSource& source, const core::PageRec& page,
                                        const RenderOptions& options, float scale,
                                        std::vector<std::uint8_t>&& storage = {},
                                        std::span<std::uint8_t> ppm_file = {});

}  // namespace quorvel::render
