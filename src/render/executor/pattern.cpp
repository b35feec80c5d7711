// Patterns: resolving a pattern name to a loaded pattern, planning the cell
// copies of a tiling pattern one at a time, and painting a shading pattern
// through the painted area.
#include <cmath>

#include "core/content.h"
#include "core/numeric.h"
#include "core/stream_data.h"
#include "render/executor/executor.h"
#include "render/executor/numbers.h"

namespace quorvel::render::executor {

namespace {

// The determinant is tested apart from the entries because finite entries can overflow it: a = d =
// 1e20 gives 1e40, beyond a float. Zero is refused since such a matrix has no inverse, and
// plan_tiles divides by the determinant.
bool usable_matrix(const Matrix& m) {
  const float det = m.a * m.d - m.b * m.c;
  return finite_matrix(m) && std::isfinite(det) && det != 0.0f;
}

// The closed rectangle (x, y, w, h) under `m`, in device space.
std::vector<path::Subpath> rect_path(const Matrix& m, float x, float y, float w, float h) {
  path::PathBuilder b(m);
  b.rect(x, y, w, h);
  return std::move(b).finish();
}

// A float cell index to a signed 64-bit one, saturating.
std::int64_t index_of(float v) { return core::saturating_cast<std::int64_t>(v); }

}  // namespace

// Loads a shading or tiling pattern from an already resolved object. The returned pattern keeps
// its own matrix without the base, so that it can be cached and reused under another base; `paint`
// receives the two combined. A failure is recorded here, so callers add no report of their own.
// The bool is true whenever a pattern is returned.
std::optional<std::pair<CachedPattern, bool>> Executor::load_pattern(const core::Object& object, const Matrix& base,
                                                                      Matrix& paint) {
  const core::Dict* dict = object.dict_of();
  if (!dict) {
    report_.record(ContentKind::Pattern, SkipReason::missing_resource());
    return std::nullopt;
  }
  CachedPattern loaded;
  // Without six usable numbers the matrix keeps the default of CachedPattern.
  if (auto m = floats_from(source_, dict->get("Matrix"), 6)) loaded.matrix = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  paint = loaded.matrix.concat(base);
  // Tested before any stream or shading is read, so an unusable placement costs no loading.
  if (!usable_matrix(paint)) {
    report_.record(ContentKind::Pattern, SkipReason::malformed());
    return std::nullopt;
  }
  const core::Object* type = dict->get("PatternType");
  const std::optional<std::int64_t> t = type ? type->as_int() : std::nullopt;
  if (!t || (*t != 1 && *t != 2)) {
    report_.record(ContentKind::Pattern, SkipReason::malformed());
    return std::nullopt;
  }
  if (*t == 2) {
    const core::Object* sh = dict->get("Shading");
    if (!sh) {
      report_.record(ContentKind::Pattern, SkipReason::missing_resource());
      return std::nullopt;
    }
    auto resolved = source_.resolve(*sh);
    // A failed resolve is turned into a failed Result, so that both kinds of failure go through
    // the one report below.
    core::Result<Shading> shading = resolved ? Shading::load_with(source_, *resolved, icc_.get())
                                             : core::Result<Shading>(std::unexpected(resolved.error()));
    if (!shading) {
      report_.record(ContentKind::Shading, skip_reason_for(shading.error()));
      return std::nullopt;
    }
    loaded.shading = std::make_shared<const Shading>(std::move(*shading));
    return std::pair{std::move(loaded), true};
  }
  const core::Stream* stream = object.as_stream();
  if (!stream) {
    report_.record(ContentKind::Pattern, SkipReason::missing_resource());
    return std::nullopt;
  }
  auto data = core::content_stream_data_with(source_, *stream);
  if (!data) {
    report_.record(ContentKind::Pattern, skip_reason_for(data.error()));
    return std::nullopt;
  }
  auto ops = core::parse_content(data->span());
  if (!ops) {
    report_.record(ContentKind::Pattern, skip_reason_for(ops.error()));
    return std::nullopt;
  }
  auto box = floats_from(source_, dict->get("BBox"), 4);
  if (!box) {
    report_.record(ContentKind::Pattern, SkipReason::missing_resource());
    return std::nullopt;
  }
  TilingPattern tp;
  // The corners may come in any order: a BBox of 10 10 0 0 gives x0 = 0 and x1 = 10.
  tp.x0 = std::min((*box)[0], (*box)[2]);
  tp.y0 = std::min((*box)[1], (*box)[3]);
  tp.x1 = std::max((*box)[0], (*box)[2]);
  tp.y1 = std::max((*box)[1], (*box)[3]);
  // Written as a negated test so that NaN fails too. An empty box must not pass, because its
  // extent may become the step that plan_tiles divides by.
  if (!(tp.x1 - tp.x0 > 0.0f && tp.y1 - tp.y0 > 0.0f)) {
    report_.record(ContentKind::Pattern, SkipReason::malformed());
    return std::nullopt;
  }
  // Yields a nonzero, positive step. A missing or zero value falls back to the box's extent, so
  // the cells lie edge to edge, and a negative one loses its sign: -12 becomes 12.
  auto step = [&](std::string_view key, float extent) {
    auto v = dict_f32(source_, *dict, key);
    return v && *v != 0.0f ? std::fabs(*v) : extent;
  };
  tp.x_step = step("XStep", tp.x1 - tp.x0);
  tp.y_step = step("YStep", tp.y1 - tp.y0);
  if (const core::Object* r = dict->get("Resources")) {
    // If this does not resolve to a dictionary the pointer stays null, and the cell finds its
    // resources in the surrounding chain alone.
    if (auto res = source_.resolve(*r); res && res->dict_of()) tp.resources = std::make_shared<const core::Dict>(*res->dict_of());
  }
  const core::Object* paint_type = dict->get("PaintType");
  tp.uncoloured = paint_type && paint_type->as_int() == 2;
  // The parsed operators are shared, so each cell's frame runs the same list without parsing
  // again.
  tp.ops = std::make_shared<const std::vector<core::Op>>(std::move(*ops));
  loaded.tiling = std::make_shared<const TilingPattern>(std::move(tp));
  return std::pair{std::move(loaded), true};
}

// Searches the resource dictionaries in order. A dictionary without a usable entry is passed over,
// but the first object that resolves to something other than null decides: if it fails to load,
// later dictionaries are not tried.
std::optional<PatternPaint> Executor::resolve_pattern(const std::optional<std::string>& name,
                                                      const std::vector<SharedDict>& resources, const Matrix& base) {
  if (!name) {
    report_.record(ContentKind::Pattern, SkipReason::missing_resource());
    return std::nullopt;
  }
  for (const SharedDict& res : resources) {
    const core::Object* patterns = res ? res->get("Pattern") : nullptr;
    if (!patterns) continue;
    auto dict = source_.resolve(*patterns);
    if (!dict || !dict->as_dict()) continue;
    const core::Object* entry = dict->as_dict()->get(*name);
    if (!entry) continue;
    // Only entries given by reference can be cached, as the reference is the key. A pattern
    // written directly in the dictionary is loaded at each use.
    const std::optional<core::ObjRef> ref = entry->as_ref();
    if (ref) {
      if (auto it = pattern_cache_.find(*ref); it != pattern_cache_.end()) {
        // The cache holds the pattern's own matrix, so it is combined with this base and tested
        // again: the product may be usable under one base and not under another.
        const Matrix paint = it->second.matrix.concat(base);
        if (!usable_matrix(paint)) {
          report_.record(ContentKind::Pattern, SkipReason::malformed());
          return std::nullopt;
        }
        return PatternPaint{paint, it->second.shading, it->second.tiling};
      }
    }
    auto object = source_.resolve(*entry);
    if (!object || object->is_null()) continue;
    Matrix paint;
    auto loaded = load_pattern(*object, base, paint);
    if (!loaded) return std::nullopt;
    // Built before the cache takes the loaded pattern, since the move below would leave its
    // pointers empty.
    PatternPaint result{paint, loaded->first.shading, loaded->first.tiling};
    if (ref && pattern_cache_.size() < kMaxPatternCache) pattern_cache_.insert_or_assign(*ref, std::move(loaded->first));
    return result;
  }
  report_.record(ContentKind::Pattern, SkipReason::missing_resource());
  return std::nullopt;
}

// Works out which cells can touch the painted area and copies what they will need into a plan;
// nothing is painted. No plan comes back when the area is empty or no cell reaches it, which is
// not reported, or when a limit or a bad matrix stops it, which is.
std::optional<TilePlan> Executor::plan_tiles(std::span<const path::Subpath> subpaths, bool even_odd,
                                             std::shared_ptr<const TilingPattern> pattern, const Matrix& m,
                                             const GState& gs, const std::vector<SharedDict>& resources,
                                             std::uint32_t depth, const std::array<float, 3>& colour) {
  if (subpaths.empty()) return std::nullopt;
  // Cells run one level deeper than the frame that paints them, so a pattern whose cell paints
  // with the same pattern is stopped here.
  if (depth >= kMaxDepth) {
    report_.record(ContentKind::Pattern, SkipReason::nesting_limit());
    return std::nullopt;
  }
  SharedMask area = rasterize_clip(subpaths, even_odd);
  // Only the clip joins the area. The soft mask is handed to each cell's state by next_tile, and
  // including it here would apply it twice.
  area = meet(area, gs.clip);
  if (area->empty()) return std::nullopt;
  const float det = m.a * m.d - m.b * m.c;
  if (!(std::isfinite(det) && det != 0.0f)) {
    report_.record(ContentKind::Pattern, SkipReason::malformed());
    return std::nullopt;
  }
  // The area's pixel rectangle in pattern space, through the inverse of m.
  const float ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
  const float ie = (m.c * m.f - m.d * m.e) / det, iff = (m.b * m.e - m.a * m.f) / det;
  float minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
  const float ax = static_cast<float>(area->x), ay = static_cast<float>(area->y);
  const float aw = static_cast<float>(area->width), ah = static_cast<float>(area->height);
  // All four corners are needed, because under rotation or skew any of them can become an extreme.
  for (const core::Point p : {core::Point{ax, ay}, core::Point{ax + aw, ay}, core::Point{ax, ay + ah},
                              core::Point{ax + aw, ay + ah}}) {
    const float px = ia * p.x + ic * p.y + ie, py = ib * p.x + id * p.y + iff;
    minx = std::min(minx, px), maxx = std::max(maxx, px);
    miny = std::min(miny, py), maxy = std::max(maxy, py);
  }
  if (!std::isfinite(minx) || !std::isfinite(miny) || !std::isfinite(maxx) || !std::isfinite(maxy)) {
    report_.record(ContentKind::Pattern, SkipReason::malformed());
    return std::nullopt;
  }
  const TilingPattern& tp = *pattern;
  TilePlan plan;
  // Cell i spans x0 + i * step to x1 + i * step, so it reaches the area when i is at least (minx -
  // x1) / step and at most (maxx - x0) / step. With a box of 0 to 10, a step of 10 and an area of
  // 25 to 47, ceil(1.5) = 2 and floor(4.7) = 4 give cells 2, 3 and 4.
  plan.i0 = index_of(std::ceil((minx - tp.x1) / tp.x_step));
  plan.i1 = index_of(std::floor((maxx - tp.x0) / tp.x_step));
  plan.j0 = index_of(std::ceil((miny - tp.y1) / tp.y_step));
  plan.j1 = index_of(std::floor((maxy - tp.y0) / tp.y_step));
  // Counts that cannot overflow: anything past the limit is too many.
  auto count = [](std::int64_t a, std::int64_t b) -> std::uint64_t {
    if (b < a) return 0;
    // The subtraction is unsigned because saturated indices at both ends would overflow a signed
    // difference. From -2 to 3 it gives 5, hence 6 cells.
    const std::uint64_t d = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return d >= kMaxTileCopies ? kMaxTileCopies + 1 : d + 1;
  };
  const std::uint64_t cols = count(plan.i0, plan.i1), rows = count(plan.j0, plan.j1);
  if (cols == 0 || rows == 0) return std::nullopt;
  // Each side is tested before the product, so only counts within the limit are multiplied.
  if (cols > kMaxTileCopies || rows > kMaxTileCopies || cols * rows > kMaxTileCopies) {
    report_.record(ContentKind::Pattern, SkipReason::nesting_limit());
    return std::nullopt;
  }
  plan.i = plan.i0;
  plan.j = plan.j0;
  plan.pattern = std::move(pattern);
  plan.matrix = m;
  plan.area = std::move(area);
  // The state is copied because the cells come later, when the frame's own state may have moved
  // on.
  plan.painting = std::make_shared<const GState>(gs);
  // The pattern's own resources go first, since the first match wins in resolve_pattern; the
  // surrounding ones follow for names it lacks.
  if (tp.resources) plan.resources.push_back(tp.resources);
  plan.resources.insert(plan.resources.end(), resources.begin(), resources.end());
  plan.depth = depth;
  plan.colour_lock = colour_lock_;
  plan.colour = colour;
  return plan;
}

// Gives the next cell that would show as a frame, or nullopt when the plan is used up or a limit
// is reached. The cursor lives in the plan, so each call goes on where the last one stopped, along
// a row of i and then to the next j.
std::optional<Frame> Executor::next_tile(TilePlan& plan) {
  const TilingPattern& tp = *plan.pattern;
  const Matrix& m = plan.matrix;
  while (plan.j <= plan.j1) {
    const std::int64_t i = plan.i, j = plan.j;
    // The cursor moves before any test, so that skipping a cell with continue cannot come back to
    // the same one.
    if (++plan.i > plan.i1) {
      plan.i = plan.i0;
      ++plan.j;
    }
    if (cells_spent_) return std::nullopt;
    const float tx = tp.x_step * static_cast<float>(i), ty = tp.y_step * static_cast<float>(j);
    // The shift happens in pattern space, before m: with a scale of 2 and tx = 10 the cell moves
    // 20 device units.
    const Matrix tile{m.a, m.b, m.c, m.d, m.e + m.c * ty + m.a * tx, m.f + m.d * ty + m.b * tx};
    const std::vector<path::Subpath> box = rect_path(tile, tp.x0, tp.y0, tp.x1 - tp.x0, tp.y1 - tp.y0);
    raster::Mask tile_mask = raster::Mask::from_path(canvas_.width, page_height_, raster_scratch_, box, false);
    // The cost is summed over calls in a member, not in the plan, so several patterns draw on one
    // budget. Empty masks add nothing.
    cell_mask_pixels_ += std::uint64_t{tile_mask.width} * tile_mask.height;
    // The budget grows with the canvas but has a floor, so that a small canvas still allows a fair
    // number of cells.
    const std::uint64_t budget =
        std::max(kMinCellMaskPixels, kCellMaskCanvases * std::uint64_t{canvas_.width} * page_height_);
    if (cell_mask_pixels_ > budget) {
      // Cells larger than their steps cover the page again and again.
      cells_spent_ = true;
      report_.record(ContentKind::Pattern, SkipReason::nesting_limit());
      return std::nullopt;
    }
    // The range came from an upright bounding box in pattern space, so under rotation some of its
    // cells miss the page or the area. They are dropped before a frame is asked for.
    if (tile_mask.empty()) continue;
    auto clip = std::make_shared<const raster::Mask>(tile_mask.intersected(*plan.area));
    if (clip->empty()) continue;
    if (!admit_frame(ContentKind::Pattern)) return std::nullopt;
    const GState& p = *plan.painting;
    // The cell starts from a fresh state, and only the soft mask, the alphas and the blend mode
    // are carried over. The painter's clip needs no copy, as it is already part of the plan's
    // area.
    GState cell = GState::initial(tile);
    cell.clip = std::move(clip);
    cell.soft_mask = p.soft_mask;
    cell.fill_alpha = p.fill_alpha;
    cell.stroke_alpha = p.stroke_alpha;
    cell.blend_mode = p.blend_mode;
    FrameKind kind;
    if (tp.uncoloured) {
      // An uncoloured cell has no colours of its own: whatever it fills or
      // strokes takes the colour given with the pattern (ISO 32000-1 8.7.3.3).
      cell.fill_rgb = cell.stroke_rgb = plan.colour;
      kind.v = FrameKind::ColourLocked{plan.colour_lock};
    }
    // The extra level is what plan_tiles holds against kMaxDepth when the cell itself paints with
    // a tiling pattern.
    return fresh_frame(tp.ops, plan.resources, std::move(cell), std::move(kind), plan.depth + 1);
  }
  return std::nullopt;
}

// Paints at once, unlike a tiling pattern. The soft mask is therefore met with the area here, and
// the caller chooses the fill or stroke alpha.
void Executor::paint_shading_through(std::span<const path::Subpath> subpaths, bool even_odd, const Shading& shading,
                                     const Matrix& matrix, const GState& gs, float alpha) {
  if (subpaths.empty()) return;
  SharedMask area = rasterize_clip(subpaths, even_odd);
  area = meet(area, effective(gs));
  if (shading.bbox) {
    const auto& b = *shading.bbox;
    const float x = std::min(b[0], b[2]), y = std::min(b[1], b[3]);
    // The box is rasterized as a path under the pattern's matrix, so a rotated BBox clips as a
    // rotated rectangle and not as its upright bounds.
    const SharedMask box = rasterize_clip(rect_path(matrix, x, y, std::fabs(b[2] - b[0]), std::fabs(b[3] - b[1])), false);
    area = meet(box, area);
  }
  // The background goes first, so that the shading lies over it. Both are held to the same area,
  // which is never null here because rasterize_clip gives a mask.
  shading.paint_background(canvas_, *area, gs.blend_mode, alpha);
  shading.paint(canvas_, area.get(), matrix, gs.blend_mode, alpha);
}

}  // namespace quorvel::render::executor
