/*
 * Sizes a canvas for one page, interprets the page's content on it and collects what was skipped.
 * render_page_reporting fills in a missing optional-content state and wraps the document as an
 * object source; render_page_reporting_with does the rendering. There the content is read and
 * parsed first, then an Executor runs the operations and paints the annotations, and finally the
 * canvas, report and work counts are taken out of it. Rasteriser memory passes from one render to
 * the next through a thread-local, so renders on different threads do not share it.
 */
#include "render/render.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/content.h"
#include "core/immediate.h"
#include "core/stream_data.h"
#include "render/encode/encode.h"
#include "render/executor/executor.h"

namespace quorvel::render {

namespace {

// The remainder takes the sign of the dividend, so negative angles need the extra turn: -90
// becomes 270, and 450 becomes 90.
int normal_rotation(std::int32_t rotation) {
  int r = rotation % 360;
  return r < 0 ? r + 360 : r;
}

std::uint32_t side_pixels(float side, float scale) {
  if (!std::isfinite(side)) return 1;
  const float v = std::ceil(side * scale);
  // Written as a negation so that NaN fails it too, along with the negative side of an inverted
  // box. The cap is tested before the cast because converting a float too large for the integer
  // type is undefined.
  if (!(v >= 1.0f)) return 1;
  if (v >= static_cast<float>(kMaxCanvasSide)) return kMaxCanvasSide;
  return static_cast<std::uint32_t>(v);
}

// The canvas side as side_pixels computes it, before the cap.
float asked_pixels(float side, float scale) {
  if (!std::isfinite(side)) return 1.0f;
  const float v = std::ceil(side * scale);
  return v >= 1.0f ? v : 1.0f;
}

// None when neither side hit the cap. `size` must come from canvas_size with the same crop,
// rotation and scale: a side asking for 20000 pixels is compared with its capped 16384 and
// reported as cut.
std::optional<CanvasCut> cut_of(const core::Rect& crop, std::int32_t rotation, float scale, CanvasSize size) {
  float w = crop.x1 - crop.x0, h = crop.y1 - crop.y0;
  const int r = normal_rotation(rotation);
  if (r == 90 || r == 270) std::swap(w, h);
  const float aw = asked_pixels(w, scale), ah = asked_pixels(h, scale);
  if (aw <= static_cast<float>(size.width) && ah <= static_cast<float>(size.height)) return std::nullopt;
  return CanvasCut{aw, ah, size.width, size.height};
}

}  // namespace

float effective_scale(float scale) { return std::isfinite(scale) && scale > 0.0f ? scale : 1.0f; }

CanvasSize canvas_size(const core::Rect& crop, std::int32_t rotation, float scale) {
  float w = crop.x1 - crop.x0, h = crop.y1 - crop.y0;
  const int r = normal_rotation(rotation);
  if (r == 90 || r == 270) std::swap(w, h);
  return {side_pixels(w, scale), side_pixels(h, scale)};
}

// Each case sends a different corner of the crop box to (0, 0). At 90 degrees x' = s * (y - y0)
// and y' = s * (x - x0), so it is the bottom-left corner (x0, y0); unrotated it is (x0, y1), with
// y negated because canvas rows run downwards. The scale is not reduced when a side is capped, so
// an oversized page is cut at the right or bottom, not shrunk.
core::Matrix page_matrix(const core::Rect& crop, std::int32_t rotation, float s) {
  const float x0 = crop.x0, y0 = crop.y0, x1 = crop.x1, y1 = crop.y1;
  switch (normal_rotation(rotation)) {
    case 90:
      return {0.0f, s, s, 0.0f, -(s * y0), -(s * x0)};
    case 180:
      return {-s, 0.0f, 0.0f, s, s * x1, -(s * y0)};
    case 270:
      return {0.0f, -s, -s, 0.0f, s * y1, s * x1};
    default:
      return {s, 0.0f, 0.0f, -s, -(s * x0), s * y1};
  }
}

RenderResult render_page_reporting(core::Document& document, const core::PageRec& page, const RenderOptions& options,
                                   float scale, std::vector<std::uint8_t>&& storage,
                                   std::span<std::uint8_t> ppm_file) {
  RenderOptions own = options;
  // A state supplied by the caller wins; the document is asked only when there is none. The change
  // goes into a copy, so the caller's options stay as they were.
  if (!own.oc) {
    if (auto state = core::oc::oc_state(document)) own.oc = std::make_shared<const core::oc::OcState>(std::move(*state));
  }
  core::Immediate source(document);
  return render_page_reporting_with(source, page, own, scale, std::move(storage), ppm_file);
}

namespace {

// Each thread's rasteriser memory from its last render, handed to its next:
// grown afresh for every page it would be allocated and zeroed again. Past
// this size it is given back.
constexpr std::size_t kKeptScratchBytes = std::size_t{8} << 20;
thread_local raster::RasterScratch kept_scratch;

template <class T>
std::size_t capacity_bytes(const std::vector<T>& v) {
  // Capacity, not size: a cleared vector still holds its memory, and that is what the limit is
  // about.
  return v.capacity() * sizeof(T);
}

std::size_t scratch_bytes(const raster::RasterScratch& s) {
  return capacity_bytes(s.coverage) + capacity_bytes(s.edges) + capacity_bytes(s.active) + capacity_bytes(s.cells) +
         capacity_bytes(s.sort_buffer) + capacity_bytes(s.band) + capacity_bytes(s.band_ranges);
}

}  // namespace

std::size_t kept_scratch_bytes() { return scratch_bytes(kept_scratch); }

RenderResult render_page_reporting_with(core::ObjectSource& source, const core::PageRec& page,
                                        const RenderOptions& options, float scale,
                                        std::vector<std::uint8_t>&& storage, std::span<std::uint8_t> ppm_file) {
  scale = effective_scale(scale);
  const CanvasSize size = canvas_size(page.crop_box, page.rotation, scale);
  executor::ExecutorInit init;
  init.source = &source;
  const std::size_t file_size = ppm_size(size.width, size.height);
  // A buffer of any other size is ignored and the render uses an ordinary canvas. The pixels are
  // the last 3 * width * height bytes of the file, so their start is counted back from its end.
  const bool to_ppm = !ppm_file.empty() && ppm_file.size() == file_size;
  // Rows are made white when first painted: a row nothing paints is never
  // written twice. Painted straight into a PPM file, the pixels are written
  // once and never repacked, until a painter needs RGBA.
  init.canvas = to_ppm ? Pixmap::rgb_in(size.width, size.height,
                                        ppm_file.data() + (file_size - 3 * std::size_t{size.width} * size.height),
                                        std::move(storage))
                       : Pixmap::with_unwritten_rows(size.width, size.height, 0xFF, std::move(storage));

  // Holds what goes wrong before the executor exists. Failing to read or parse the content leaves
  // `ops` empty and the render goes on, so annotations are still painted.
  RenderReport early;
  std::vector<core::Op> ops;
  std::vector<core::Error> skipped_parts;
  auto content = core::page_content_with(source, page, &skipped_parts);
  for (const core::Error& e : skipped_parts) early.record(ContentKind::ContentStream, executor::skip_reason_for(e));
  if (content) {
    if (auto parsed = core::parse_content(content->span())) {
      ops = std::move(*parsed);
    } else {
      early.record(ContentKind::ContentStream, executor::skip_reason_for(parsed.error()));
    }
  } else {
    early.record(ContentKind::ContentStream, executor::skip_reason_for(content.error()));
  }
  const core::Matrix matrix = page_matrix(page.crop_box, page.rotation, scale);

  if (const std::string* dir = options.font_source.directory()) {
    init.substitutes = std::make_unique<substitute::DirProvider>(*dir);
  }
  init.oc = options.oc;
  init.render_cache = options.render_cache;
  init.icc = options.render_cache ? options.render_cache->icc() : std::make_shared<IccCache>();
  init.font_source = options.font_source;
  init.fonts_mode = options.fonts_mode;
  init.exact = options.exact;
  // Taken, not shared: a render started inside this one gets none.
  init.scratch = std::exchange(kept_scratch, {});
  executor::Executor ex(std::move(init));
  // Must come before run, since the assignment replaces the executor's whole report.
  ex.report() = std::move(early);

  std::vector<executor::SharedDict> resources{std::make_shared<const core::Dict>(page.resources)};
  ex.run(executor::Executor::fresh_frame(std::make_shared<const std::vector<core::Op>>(std::move(ops)),
                                         std::move(resources), executor::GState::initial(matrix),
                                         executor::FrameKind{}, 0));
  // Painted after the page content so that annotations lie on top of it.
  ex.paint_annotations(page, matrix);
  RenderResult result;
  result.report = std::move(ex.report());
  // Set after the report is moved in, which would otherwise overwrite it.
  result.report.cut = cut_of(page.crop_box, page.rotation, scale, size);
  result.work = RenderWork{ex.frames_opened(), ex.annotations_painted(), ex.cell_mask_pixels()};
  result.canvas = std::move(ex).take_canvas();
  // Only a render that ran to its end hands its memory on: its cells are
  // all zero again.
  raster::RasterScratch scratch = std::move(ex).take_scratch();
  // kept_scratch was emptied by the exchange above, so when the memory is over the limit nothing
  // is kept and the next render starts afresh.
  if (scratch_bytes(scratch) <= kKeptScratchBytes) kept_scratch = std::move(scratch);
  // Rows that nothing painted have not been filled yet. A caller without a PPM buffer gets
  // complete pixels, so they are written here.
  if (!to_ppm) result.canvas.write_all_rows();
  return result;
}

}  // namespace quorvel::render
