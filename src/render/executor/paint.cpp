// Path painting and the clip: a finished path is filled and stroked through
// one mask (clip and soft mask combined), and W / W* narrow the clip with
// the same path afterwards. Clip masks are cached by exact device geometry.
#include <bit>
#include <cmath>

#include "core/hash.h"
#include "render/executor/executor.h"
#include "render/raster/stroke.h"

namespace quorvel::render::executor {

namespace {

// Maps a component to a byte, rounding to nearest: 0.5 gives 127.5 + 0.5 = 128. Anything above 1
// is clamped first and ends at 255.
std::uint8_t channel(float c) {
  if (!(c > 0.0f)) return 0;  // NaN too
  const float v = std::min(c, 1.0f) * 255.0f + 0.5f;
  return v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
}

}  // namespace

// Cap and join values above 2 become 0 before the cast to the enum. Dashes are not part of the
// style: callers hand them to stroke_path separately.
stroke::StrokeStyle style_of(const GState& gs) {
  stroke::StrokeStyle s;
  s.line_width = gs.line_width;
  s.miter_limit = gs.miter_limit;
  s.cap = static_cast<stroke::LineCap>(gs.line_cap <= 2 ? gs.line_cap : 0);
  s.join = static_cast<stroke::LineJoin>(gs.line_join <= 2 ? gs.line_join : 0);
  return s;
}

// A SeparationNone space gets alpha 0, so the paint is fully transparent although its channels are
// filled in as usual.
raster::Colour paint_colour(const std::array<float, 3>& rgb, const ColorSpace& space) {
  const std::uint8_t alpha = space.get<ColorSpace::SeparationNone>() ? 0 : 255;
  return {channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), alpha};
}

// Spells the path out as words: the subpath count, then for each subpath its closed flag, its
// point count and its coordinates. The counts keep different splits of the same points apart. One
// closed subpath of 4 points takes 1 + 2 + 8 = 11 words.
ClipKey ClipKey::make(std::span<const path::Subpath> subpaths, bool even_odd) {
  ClipKey key;
  key.even_odd = even_odd;
  std::size_t n = 1;
  for (const path::Subpath& s : subpaths) n += 2 + 2 * s.points.size();
  key.words.reserve(n);
  key.words.push_back(static_cast<std::uint32_t>(subpaths.size()));
  for (const path::Subpath& s : subpaths) {
    key.words.push_back(s.closed ? 1 : 0);
    key.words.push_back(static_cast<std::uint32_t>(s.points.size()));
    for (const core::Point& p : s.points) {
      // Bit patterns keep the coordinates exact. 0.0 and -0.0 give different words, which at worst
      // rasterizes the same shape twice.
      key.words.push_back(std::bit_cast<std::uint32_t>(p.x));
      key.words.push_back(std::bit_cast<std::uint32_t>(p.y));
    }
  }
  return key;
}

std::size_t ClipKeyHash::operator()(const ClipKey& key) const {
  core::FxHasher h;
  h.add(key.even_odd ? 1 : 0);
  std::size_t i = 0;
  // Words are hashed two at a time as one 64-bit value. With 11 words that is five pairs, and the
  // last word is added alone below.
  for (; i + 2 <= key.words.size(); i += 2) h.add(key.words[i] | (std::uint64_t{key.words[i + 1]} << 32));
  if (i < key.words.size()) h.add(key.words[i]);
  return static_cast<std::size_t>(h.finish());
}

namespace {

// Whether a fully covered mask's rectangle holds all of another's.
bool covers(const raster::Mask& full, const raster::Mask& other) {
  // The full flag is needed besides the rectangles, since a partly covered mask would change the
  // other one. The sums are made in 64 bits so that x + width cannot wrap.
  return full.full && full.x <= other.x && full.y <= other.y &&
         std::uint64_t{full.x} + full.width >= std::uint64_t{other.x} + other.width &&
         std::uint64_t{full.y} + full.height >= std::uint64_t{other.y} + other.height;
}

}  // namespace

// A null mask means no restriction, so the result is null only when both are. Where one input
// already is the answer its pointer is returned, which spares a new mask and lets later pointer
// comparisons succeed.
SharedMask meet(const SharedMask& a, const SharedMask& b) {
  if (!a) return b;
  if (!b || a == b) return a;
  // Forms nested in forms clip to the same /BBox again and again: a mask
  // that leaves the other as it is is not built anew.
  if (covers(*a, *b)) return b;
  if (covers(*b, *a)) return a;
  return std::make_shared<const raster::Mask>(a->intersected(*b));
}

SharedMask effective_mask(const GState& gs) { return meet(gs.clip, gs.soft_mask); }

// Remembers the last pair of clip and soft mask and compares by pointer only. The memo holds
// shared pointers, so a remembered mask stays alive and its address cannot be taken by a new one.
// With just one mask set, that mask is the answer and the memo is left alone.
SharedMask Executor::effective(const GState& gs) {
  if (!gs.clip || !gs.soft_mask) return gs.clip ? gs.clip : gs.soft_mask;
  if (gs.clip != memo_clip_ || gs.soft_mask != memo_soft_) {
    memo_clip_ = gs.clip;
    memo_soft_ = gs.soft_mask;
    memo_mask_ = meet(gs.clip, gs.soft_mask);
  }
  return memo_mask_;
}

// The key covers the fill rule as well as the geometry, and a hit returns the same shared mask.
// Once kMaxClipCache masks are kept, further ones are still built and returned but not stored. The
// result is never null, which callers rely on when they dereference it.
SharedMask Executor::rasterize_clip(std::span<const path::Subpath> subpaths, bool even_odd) {
  ClipKey key = ClipKey::make(subpaths, even_odd);
  if (!clip_cache_.empty()) {
    if (auto it = clip_cache_.find(key); it != clip_cache_.end()) return it->second;
  }
  // Counts cache misses only, as a hit has returned above.
  ++clip_rasterizations_;
  auto mask = std::make_shared<const raster::Mask>(
      raster::Mask::from_path(canvas_.width, page_height_, raster_scratch_, subpaths, even_odd));
  if (clip_cache_.size() < kMaxClipCache) clip_cache_.emplace(std::move(key), mask);
  return mask;
}

// An unset clip means unclipped, so the path's mask becomes the clip as it is; otherwise the clip
// can only shrink.
void Executor::intersect_clip(GState& gs, std::span<const path::Subpath> subpaths, bool even_odd) {
  SharedMask n = rasterize_clip(subpaths, even_odd);
  if (!gs.clip) {
    gs.clip = std::move(n);
    return;
  }
  gs.clip = meet(n, gs.clip);
}

// The scratch grows but never shrinks, so that its point vectors keep their memory. Entries past
// subpaths.size() are left over from earlier calls, and callers must take only the first
// subpaths.size() of them.
void Executor::translate_into_blit_scratch(std::span<const path::Subpath> subpaths, float dx, float dy) {
  if (blit_scratch_.size() < subpaths.size()) blit_scratch_.resize(subpaths.size());
  for (std::size_t i = 0; i < subpaths.size(); ++i) {
    path::Subpath& out = blit_scratch_[i];
    out.points.clear();
    for (const core::Point& p : subpaths[i].points) out.points.push_back({p.x + dx, p.y + dy});
    out.closed = subpaths[i].closed;
  }
}

void Executor::paint_path(std::span<const path::Subpath> subpaths, bool even_odd, const GState& gs, bool stroke_paint,
                          const raster::Mask* mask) {
  // Stands in when the state asks for a pattern but none was resolved: the shape is painted flat
  // grey, not skipped.
  static constexpr std::array<float, 3> kGrey{0.5f, 0.5f, 0.5f};
  const bool pattern = stroke_paint ? gs.stroke_is_pattern : gs.fill_is_pattern;
  const std::array<float, 3>& rgb = pattern ? kGrey : (stroke_paint ? gs.stroke_rgb : gs.fill_rgb);
  const raster::Colour colour = paint_colour(rgb, stroke_paint ? gs.stroke_space : gs.fill_space);
  raster::fill_path(canvas_, raster_scratch_, subpaths, even_odd, colour, mask, gs.blend_mode,
                    stroke_paint ? gs.stroke_alpha : gs.fill_alpha);
}

// Consumes the frame's path and pending clip first, whether or not anything is painted, so the
// next path starts afresh. The fill goes before the stroke, and the clip changes last.
void Executor::paint_frame(Frame& frame, bool close, bool stroke, FillRule fill) {
  std::vector<path::Subpath> subpaths;
  if (frame.path) {
    if (close) frame.path->close();
    subpaths = std::move(*frame.path).finish();
    frame.path.reset();
  }
  const PendingClip pending = frame.pending_clip;
  frame.pending_clip = PendingClip::None;
  GState& gs = frame.gstate;
  if (!frame.is_hidden() && !subpaths.empty() && (fill != FillRule::None || stroke)) {
    // Both patterns are resolved before anything is painted.
    std::optional<PatternPaint> fill_paint, stroke_paint;
    // When resolving fails the optional stays empty, and the paint lambda then falls back to
    // paint_path and its grey.
    if (fill != FillRule::None && gs.fill_is_pattern) {
      fill_paint = resolve_pattern(gs.fill_pattern, frame.resources, frame.base_matrix);
    }
    if (stroke && gs.stroke_is_pattern) {
      stroke_paint = resolve_pattern(gs.stroke_pattern, frame.resources, frame.base_matrix);
    }
    // Taken before the pending clip is applied, so the path is painted under the old clip.
    const SharedMask m = effective(gs);
    auto paint = [&](std::span<const path::Subpath> shape, bool even_odd, bool stroking,
                     const std::optional<PatternPaint>& pattern) {
      if (!pattern) {
        paint_path(shape, even_odd, gs, stroking, m.get());
      } else if (pattern->tiling) {
        // A tiling pattern is only planned here. Its cells are handed out later by next_tile from
        // the plan queued on the frame.
        if (auto plan = plan_tiles(shape, even_odd, pattern->tiling, pattern->matrix, gs, frame.resources, frame.depth,
                                   stroking ? gs.stroke_rgb : gs.fill_rgb)) {
          frame.tiles.push_back(std::move(*plan));
        }
      } else {
        // A shaded stroke takes the stroke alpha, as ISO 32000 says.
        paint_shading_through(shape, even_odd, *pattern->shading, pattern->matrix, gs,
                              stroking ? gs.stroke_alpha : gs.fill_alpha);
      }
    };
    if (fill != FillRule::None) paint(subpaths, fill == FillRule::EvenOdd, false, fill_paint);
    if (stroke) {
      // The stroke becomes an outline that is filled by the nonzero rule, so strokes take patterns
      // through the same lambda as fills.
      const std::vector<path::Subpath> outline =
          stroke::stroke_path(subpaths, style_of(gs), gs.ctm, gs.dash, gs.dash_phase, &dash_budget_);
      paint(outline, false, true, stroke_paint);
    }
  }
  // This stands outside the painting branch, so a hidden frame or one with nothing to fill or
  // stroke still gets its new clip.
  if (pending != PendingClip::None) intersect_clip(gs, subpaths, pending == PendingClip::EvenOdd);
}

}  // namespace quorvel::render::executor
