// The frame loop and the operators it executes itself: graphics state,
// path construction, clipping rules and the text state. Drawing operators
// and those that need resources go to the other files of this folder.
#include "render/executor/executor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/stream_data.h"

namespace quorvel::render::executor {

namespace {

// Runs content on an explicit stack of frames. run takes the top frame, gives a group its own
// canvas, serves a queued soft mask, pattern cell or glyph, then hands operations to step until
// one returns a child or queues work; the frame then waits on the stack and resumes at its next
// operation. When its operations are done, end_frame composites a group or stores a mask, and puts
// back the canvas or colour lock the frame had replaced. Canvas, lock and budgets belong to the
// executor, so starts and ends must nest strictly.
bool finite(float v) { return std::isfinite(v); }

template <std::size_t N>
bool all_finite(const std::array<float, N>& v) {
  for (float x : v) {
    if (!finite(x)) return false;
  }
  return true;
}

Matrix translation(float tx, float ty) { return Matrix{1.0f, 0.0f, 0.0f, 1.0f, tx, ty}; }

// The builder is made by the first construction operator, with the matrix in force then. The curve
// budget is a member of the executor, so the pointer outlives moves of the frame, and the paths
// built here share it.
path::PathBuilder& path_of(Frame& frame, std::uint64_t& curve_budget) {
  if (!frame.path) frame.path.emplace(frame.gstate.ctm, &curve_budget);
  return *frame.path;
}

bool writes_vertically(const TextParams& text) { return text.font && text.font->font->composite.vertical; }

// Td and T*: the line matrix moves and the text matrix follows it.
void move_line(Frame& frame, float tx, float ty) {
  // The offset is applied inside the line matrix, so it is scaled with it. With a matrix that
  // doubles and starts at (100, 700), Td 10 -5 leads to (120, 690).
  frame.line_matrix = translation(tx, ty).concat(frame.line_matrix);
  frame.text_matrix = frame.line_matrix;
}

void start_text_clip_if_clipping(Frame& frame) {
  // Bit 4 marks render modes 4 to 7, which add glyphs to the clip: 5 has it, 2 does not. A clip
  // already collecting is kept.
  if ((frame.gstate.render_mode & 4) != 0 && !frame.text_clip) frame.text_clip.emplace();
}

}  // namespace

// run sets the same flag when the operation limit is passed, so either limit stops new frames and
// the two share one report entry.
bool Executor::admit_frame(ContentKind kind) {
  if (!budget_spent_ && frames_opened_ < kMaxFrames) {
    ++frames_opened_;
    return true;
  }
  if (!budget_spent_) {
    budget_spent_ = true;
    report_.record(kind, SkipReason::nesting_limit());
  }
  return false;
}

bool finite_matrix(const Matrix& m) {
  return finite(m.a) && finite(m.b) && finite(m.c) && finite(m.d) && finite(m.e) && finite(m.f);
}

// Members are initialised in the order the class declares them, so page_height_ can read the
// canvas just moved in. init.source must not be null, as it is dereferenced here.
Executor::Executor(ExecutorInit init)
    : canvas_(std::move(init.canvas)),
      page_height_(canvas_.height),
      full_group_canvases_(full_group_canvases.load(std::memory_order_relaxed)),
      raster_scratch_(std::move(init.scratch)),
      font_source_(std::move(init.font_source)),
      source_(*init.source),
      icc_(init.icc ? std::move(init.icc) : std::make_shared<IccCache>()),
      substitutes_(std::move(init.substitutes)),
      oc_(std::move(init.oc)),
      render_cache_(std::move(init.render_cache)),
      fonts_mode_(init.fonts_mode),
      exact_(init.exact) {}

Frame Executor::fresh_frame(SharedOps ops, std::vector<SharedDict> resources, GState gstate, FrameKind kind,
                            std::uint32_t depth) {
  Frame f;
  f.base_matrix = gstate.ctm;
  f.ops = std::move(ops);
  f.resources = std::move(resources);
  f.gstate = std::move(gstate);
  f.kind = std::move(kind);
  f.depth = depth;
  return f;
}

void Executor::run(Frame frame) {
  std::vector<Frame> stack;
  stack.push_back(std::move(frame));
  while (!stack.empty()) {
    // Moved out, not referenced: pushing a child can reallocate the stack.
    Frame cur = std::move(stack.back());
    stack.pop_back();
    // A frame refused its canvas is dropped whole, without end_frame, and the one below it
    // continues.
    if (!start_frame(cur)) continue;
    if (serve_pending(cur, stack)) continue;
    // Glyphs queued earlier have been served by now, so the font that lent them its resources is
    // no longer needed.
    cur.type3_font.reset();
    bool suspended = false;
    const std::size_t n = cur.ops ? cur.ops->size() : 0;
    while (cur.pc < n) {
      // The counter moves on before the operation runs, so a suspended frame does not repeat the
      // one that suspended it.
      const core::Op& op = (*cur.ops)[cur.pc++];
      if (++operations_run_ > kMaxOperations && !budget_spent_) {
        budget_spent_ = true;
        report_.record(ContentKind::ContentStream, SkipReason::nesting_limit());
      }
      std::optional<Frame> child = step(op, cur);
      if (child) {
        stack.push_back(std::move(cur));
        stack.push_back(std::move(*child));
        suspended = true;
        break;
      }
      // Goes back alone: the next turn of the outer loop serves the queued work through
      // serve_pending, before the next operation runs.
      if (cur.has_pending_work()) {
        stack.push_back(std::move(cur));
        suspended = true;
        break;
      }
    }
    if (!suspended) end_frame(cur, stack);
  }
}

std::optional<Pixmap> Executor::group_canvas(std::uint32_t width, std::uint32_t height, std::uint8_t fill,
                                             ContentKind kind) {
  // Widened first, so the product does not wrap at 32 bits; a 1000 by 1000 canvas counts 4,000,000
  // bytes.
  const std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (live_canvas_bytes_ + bytes > kMaxLiveCanvasBytes) {
    report_.record(kind, SkipReason::other("the transparency canvases of this render reached their memory limit"));
    return std::nullopt;
  }
  try {
    Pixmap p(width, height, fill);
    live_canvas_bytes_ += bytes;
    return p;
  } catch (const std::bad_alloc&) {
    report_.record(kind, SkipReason::other("a transparency canvas could not be allocated"));
    return std::nullopt;
  }
}

// Uses the formula of group_canvas, so the total falls by what was added. The subtraction stops at
// zero because the counter is unsigned.
void Executor::release_canvas(const Pixmap& canvas) {
  const std::uint64_t bytes = std::uint64_t{canvas.width} * canvas.height * 4;
  live_canvas_bytes_ = bytes > live_canvas_bytes_ ? 0 : live_canvas_bytes_ - bytes;
}

// A group's own canvas exists from the first time its frame is current. It
// holds the rows of the group's clip (within the parent's): nothing inside
// paints outside the clip and the compositing visits the clip alone, so
// the rows left out would stay unchanged.
bool Executor::start_frame(Frame& frame) {
  auto* group = std::get_if<FrameKind::Group>(&frame.kind.v);
  // A saved canvas means the group has started and is only resuming; another exchange would lose
  // the parent's canvas.
  if (!group || group->saved) return true;
  std::uint32_t x0 = 0, y0 = canvas_.top, x1 = canvas_.width, y1 = canvas_.bottom();
  if (group->clip) {
    const raster::Mask& c = *group->clip;
    x0 = std::min(c.x, canvas_.width);
    y0 = std::clamp(c.y, canvas_.top, canvas_.bottom());
    x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{c.x} + c.width, canvas_.width));
    // The lower bound y0 keeps y1 - y0 from wrapping for a clip outside the canvas. On a 600 by
    // 800 canvas, a clip at (50, 100) of 200 by 300 gives columns 50 to 250 and rows 100 to 400,
    // ends excluded: a 600 by 300 canvas with top 100.
    y1 = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(std::uint64_t{c.y} + c.height, y0, canvas_.bottom()));
  }
  const bool bounded = !full_group_canvases_ && group->clip;
  std::optional<Pixmap> own = bounded ? group_canvas(canvas_.width, y1 - y0, 0, ContentKind::FormXObject)
                                      : group_canvas(canvas_.width, page_height_, 0, ContentKind::FormXObject);
  if (!own) return false;
  if (bounded) own->top = y0;
  // A group that is not isolated starts from what is already painted beneath it; an isolated one
  // keeps its zero fill.
  if (!group->isolated) {
    // A page canvas in the RGB form stays in it: the group copies its own rows.
    for (std::uint32_t y = y0; y < y1 && x0 < x1; ++y) {
      if (canvas_.rgb) {
        rgb_to_rgba(own->pixel(x0, y), canvas_.rgb_row(y) + 3 * std::size_t{x0}, x1 - x0);
      } else {
        std::memcpy(own->pixel(x0, y), canvas_.pixel(x0, y), 4 * std::size_t{x1 - x0});
      }
    }
  }
  group->saved = std::exchange(canvas_, std::move(*own));
  return true;
}

// Starts at most one child, trying the soft mask, then cells, then glyphs. True means the frame
// has been moved onto the stack under that child, so the caller must leave it alone.
bool Executor::serve_pending(Frame& frame, std::vector<Frame>& stack) {
  if (frame.soft_mask_frame) {
    std::unique_ptr<Frame> mask = std::move(frame.soft_mask_frame);
    if (auto* sm = std::get_if<FrameKind::SoftMask>(&mask->kind.v)) {
      std::optional<Pixmap> own = group_canvas(canvas_.width, page_height_, 0, ContentKind::Mask);
      if (!own) return serve_pending(frame, stack);  // the previous soft mask stays
      for (std::size_t i = 0; i + 4 <= own->data.size(); i += 4) std::memcpy(&own->data[i], sm->backdrop.data(), 4);
      sm->saved = std::exchange(canvas_, std::move(*own));
    }
    stack.push_back(std::move(frame));
    stack.push_back(std::move(*mask));
    return true;
  }
  while (frame.next_plan < frame.tiles.size()) {
    std::optional<Frame> cell = next_tile(frame.tiles[frame.next_plan]);
    if (!cell) {
      // A plan keeps its place until it yields no more cells. Clearing the list after the last
      // plan lets has_pending_work turn false again.
      if (++frame.next_plan == frame.tiles.size()) {
        frame.tiles.clear();
        frame.next_plan = 0;
      }
      continue;
    }
    // Set just before the cell goes on top of the stack; end_frame restores the value the cell's
    // kind remembers.
    if (std::holds_alternative<FrameKind::ColourLocked>(cell->kind.v)) colour_lock_ = true;
    cell->open_forms = frame.open_forms;
    stack.push_back(std::move(frame));
    stack.push_back(std::move(*cell));
    return true;
  }
  while (frame.next_glyph < frame.glyphs.size()) {
    Type3Glyph glyph = std::move(frame.glyphs[frame.next_glyph++]);
    if (frame.next_glyph == frame.glyphs.size()) {
      frame.glyphs.clear();
      frame.next_glyph = 0;
    }
    std::optional<Frame> g = glyph_frame(frame, glyph);
    if (!g) continue;
    g->open_forms = frame.open_forms;
    stack.push_back(std::move(frame));
    stack.push_back(std::move(*g));
    return true;
  }
  return false;
}

void Executor::end_frame(Frame& frame, std::vector<Frame>& stack) {
  std::visit(
      [&](auto& kind) {
        using T = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<T, FrameKind::Group>) {
          if (!kind.saved) return;
          Pixmap group = std::exchange(canvas_, std::move(*kind.saved));
          // A group begun from a copy of the parent's pixels is mixed back in; compositing it over
          // them would count that backdrop twice.
          if (kind.isolated) {
            raster::composite_group(canvas_, group, kind.blend, kind.soft_mask.get(), kind.clip.get(), kind.alpha);
          } else {
            raster::mix_group(canvas_, group, kind.soft_mask.get(), kind.clip.get(), kind.alpha);
          }
          release_canvas(group);
        } else if constexpr (std::is_same_v<T, FrameKind::SoftMask>) {
          if (!kind.saved) return;
          Pixmap group = std::exchange(canvas_, std::move(*kind.saved));
          release_canvas(group);
          auto mask = std::make_shared<const raster::Mask>(
              mask_from_group(group, kind.luminosity, kind.transfer ? &*kind.transfer : nullptr));
          // serve_pending pushed the requesting frame directly beneath the mask, so it is now the
          // top of the stack.
          if (!stack.empty()) stack.back().gstate.soft_mask = std::move(mask);
        } else if constexpr (std::is_same_v<T, FrameKind::ColourLocked>) {
          colour_lock_ = kind.previous;
        }
      },
      frame.kind.v);
}

// A glyph whose procedure cannot be resolved, decoded or parsed is skipped without a report entry,
// but has already counted as a frame. The colour lock changes only at the end, so these early
// exits leave it as it was.
std::optional<Frame> Executor::glyph_frame(Frame& frame, const Type3Glyph& glyph) {
  if (!admit_frame(ContentKind::Glyph)) return std::nullopt;
  SharedOps ops;
  const core::ObjRef* ref = std::get_if<core::ObjRef>(&glyph.procedure.value());
  if (ref) {
    if (auto it = content_cache_.find(*ref); it != content_cache_.end()) ops = it->second;
  }
  if (!ops) {
    auto resolved = source_.resolve(glyph.procedure);
    if (!resolved) return std::nullopt;
    const core::Stream* stream = resolved->as_stream();
    if (!stream) return std::nullopt;
    auto data = core::content_stream_data_with(source_, *stream);
    if (!data) return std::nullopt;
    auto parsed = core::parse_content(data->span());
    if (!parsed) return std::nullopt;
    ops = std::make_shared<const std::vector<core::Op>>(std::move(*parsed));
    if (ref && content_cache_.size() < kMaxContentCache) content_cache_.emplace(*ref, ops);
  }
  std::vector<SharedDict> resources;
  const type3::Type3Font* font = frame.type3_font.get();
  if (font && font->resources) {
    if (const core::Dict* d = font->resources->dict_of()) resources.push_back(std::make_shared<const core::Dict>(*d));
  }
  // The font's own resources come first and so win; names they lack are looked up in the frame
  // that shows the text.
  resources.insert(resources.end(), frame.resources.begin(), frame.resources.end());
  GState gs = frame.gstate;
  gs.ctm = glyph.matrix;
  // Read before ops is moved into the frame. A procedure that begins with d1 describes only a
  // shape, so it paints in the text's colour.
  const bool locks = !ops->empty() && (*ops)[0].kind == core::OpKind::SetGlyphWidthBBox;
  Frame g = fresh_frame(std::move(ops), std::move(resources), std::move(gs), FrameKind{FrameKind::ColourLocked{colour_lock_}},
                        frame.depth + 1);
  colour_lock_ = locks;
  return g;
}

std::optional<Frame> Executor::step(const core::Op& op, Frame& frame) {
  using core::OpKind;
  GState& gs = frame.gstate;
  switch (op.kind) {
    case OpKind::Save:
      if (frame.saved.size() < kMaxSaved) frame.saved.push_back(gs);
      break;
    case OpKind::Restore:
      // Saved states belong to the frame, so an extra Q in a form cannot undo a state of its
      // caller.
      if (!frame.saved.empty()) {
        gs = std::move(frame.saved.back());
        frame.saved.pop_back();
      }
      break;
    case OpKind::Concat:
      // The operand comes first in the product: the new matrix acts on coordinates before the
      // current one. With a current scale of 2, a cm moving by 10 shifts by 20.
      if (finite_matrix(op.matrix())) gs.ctm = op.matrix().concat(gs.ctm);
      break;
    case OpKind::SetLineWidth:
      if (finite(op.num()) && op.num() >= 0.0f) gs.line_width = op.num();
      break;
    case OpKind::SetLineCap:
      gs.line_cap = (op.integer() == 1 || op.integer() == 2) ? static_cast<std::uint8_t>(op.integer()) : 0;
      break;
    case OpKind::SetLineJoin:
      gs.line_join = (op.integer() == 1 || op.integer() == 2) ? static_cast<std::uint8_t>(op.integer()) : 0;
      break;
    case OpKind::SetMiterLimit:
      if (finite(op.num()) && op.num() >= 1.0f) gs.miter_limit = op.num();
      break;
    case OpKind::SetDash: {
      const core::op::Dash& d = op.dash();
      // One bad number rejects the whole pattern; array and phase change together or not at all.
      bool ok = finite(d.phase);
      for (float v : d.array) ok = ok && finite(v);
      if (ok) {
        gs.dash = d.array;
        gs.dash_phase = d.phase;
      }
      break;
    }
    case OpKind::SetRenderingIntent:
    case OpKind::SetFlatness:
      break;
    case OpKind::SetExtGState:
      apply_ext_gstate_op(op.name(), frame);
      break;
    case OpKind::MoveTo:
    case OpKind::LineTo: {
      const auto& p = op.nums<2>();
      if (!all_finite(p)) break;
      if (op.kind == OpKind::MoveTo) {
        path_of(frame, curve_budget_).move_to(p[0], p[1]);
      } else {
        path_of(frame, curve_budget_).line_to(p[0], p[1]);
      }
      break;
    }
    case OpKind::CurveTo: {
      const auto& p = op.nums<6>();
      if (all_finite(p)) path_of(frame, curve_budget_).curve_to(p[0], p[1], p[2], p[3], p[4], p[5]);
      break;
    }
    case OpKind::CurveToV: {
      const auto& p = op.nums<4>();
      if (!all_finite(p)) break;
      path::PathBuilder& b = path_of(frame, curve_budget_);
      // v gives no first control point: the current point serves as it, and is read before
      // curve_to moves it on.
      const core::Point c = b.current();
      b.curve_to(c.x, c.y, p[0], p[1], p[2], p[3]);
      break;
    }
    case OpKind::CurveToY: {
      const auto& p = op.nums<4>();
      if (all_finite(p)) path_of(frame, curve_budget_).curve_to(p[0], p[1], p[2], p[3], p[2], p[3]);
      break;
    }
    case OpKind::ClosePath:
      if (frame.path) frame.path->close();
      break;
    case OpKind::Rect: {
      const auto& r = op.nums<4>();
      if (all_finite(r)) path_of(frame, curve_budget_).rect(r[0], r[1], r[2], r[3]);
      break;
    }
    case OpKind::Stroke:
      paint_frame(frame, false, true, FillRule::None);
      break;
    case OpKind::CloseStroke:
      paint_frame(frame, true, true, FillRule::None);
      break;
    case OpKind::Fill:
      paint_frame(frame, false, false, FillRule::NonZero);
      break;
    case OpKind::FillEvenOdd:
      paint_frame(frame, false, false, FillRule::EvenOdd);
      break;
    case OpKind::FillStroke:
      paint_frame(frame, false, true, FillRule::NonZero);
      break;
    case OpKind::FillStrokeEvenOdd:
      paint_frame(frame, false, true, FillRule::EvenOdd);
      break;
    case OpKind::CloseFillStroke:
      paint_frame(frame, true, true, FillRule::NonZero);
      break;
    case OpKind::CloseFillStrokeEvenOdd:
      paint_frame(frame, true, true, FillRule::EvenOdd);
      break;
    case OpKind::EndPath:
      paint_frame(frame, false, false, FillRule::None);
      break;
    case OpKind::ClipNonZero:
      frame.pending_clip = PendingClip::NonZero;
      break;
    case OpKind::ClipEvenOdd:
      frame.pending_clip = PendingClip::EvenOdd;
      break;
    case OpKind::BeginText:
      frame.text_matrix = frame.line_matrix = Matrix::identity();
      frame.in_text = true;
      // The render mode outlives ET, so a clipping mode set before BT has to start collecting
      // here.
      start_text_clip_if_clipping(frame);
      break;
    case OpKind::EndText: {
      frame.in_text = false;
      std::optional<std::vector<path::Subpath>> clip = std::move(frame.text_clip);
      // A moved-from optional still holds a value, so without the reset the next text object would
      // find a clip already there.
      frame.text_clip.reset();
      if (clip && !clip->empty()) intersect_clip(gs, *clip, false);
      break;
    }
    case OpKind::SetCharSpacing:
      if (finite(op.num())) gs.text.char_spacing = op.num();
      break;
    case OpKind::SetWordSpacing:
      if (finite(op.num())) gs.text.word_spacing = op.num();
      break;
    case OpKind::SetHorizScaling:
      if (finite(op.num())) gs.text.horizontal_scale = op.num() / 100.0f;
      break;
    case OpKind::SetLeading:
      if (finite(op.num())) gs.text.leading = op.num();
      break;
    case OpKind::SetTextRise:
      if (finite(op.num())) gs.text.rise = op.num();
      break;
    case OpKind::SetFont:
      gs.text.size = finite(op.font().size) ? op.font().size : 0.0f;
      select_font(frame, op.font().name);
      break;
    case OpKind::SetGlyphWidth:
    case OpKind::SetGlyphWidthBBox:
      break;
    case OpKind::SetTextRender:
      gs.render_mode = static_cast<std::uint32_t>(op.integer());
      if (frame.in_text) start_text_clip_if_clipping(frame);
      break;
    case OpKind::TextMove: {
      const auto& t = op.nums<2>();
      if (all_finite(t)) move_line(frame, t[0], t[1]);
      break;
    }
    case OpKind::TextMoveSetLeading: {
      const auto& t = op.nums<2>();
      if (!all_finite(t)) break;
      // TD with 0 -14 sets a leading of 14, so a following T* moves down by the same 14 units.
      gs.text.leading = -t[1];
      move_line(frame, t[0], t[1]);
      break;
    }
    case OpKind::SetTextMatrix:
      if (finite_matrix(op.matrix())) frame.text_matrix = frame.line_matrix = op.matrix();
      break;
    case OpKind::TextNextLine:
      move_line(frame, 0.0f, -gs.text.leading);
      break;
    case OpKind::ShowText:
      show_text(frame, op.text());
      break;
    case OpKind::ShowTextAdjusted:
      show_adjusted(frame, op.items());
      break;
    case OpKind::NextLineShowText:
      move_line(frame, 0.0f, -gs.text.leading);
      show_text(frame, op.text());
      break;
    case OpKind::NextLineShowTextSpaced: {
      const core::op::Spaced& s = op.spaced();
      if (finite(s.aw)) gs.text.word_spacing = s.aw;
      if (finite(s.ac)) gs.text.char_spacing = s.ac;
      move_line(frame, 0.0f, -gs.text.leading);
      show_text(frame, s.text);
      break;
    }
    case OpKind::Shading:
      paint_shading_op(op.name(), frame);
      break;
    case OpKind::SetStrokeColorSpace:
    case OpKind::SetFillColorSpace:
    case OpKind::SetStrokeColor:
    case OpKind::SetStrokeColorN:
    case OpKind::SetFillColor:
    case OpKind::SetFillColorN:
    case OpKind::SetStrokeGray:
    case OpKind::SetFillGray:
    case OpKind::SetStrokeRGB:
    case OpKind::SetFillRGB:
    case OpKind::SetStrokeCMYK:
    case OpKind::SetFillCMYK:
    case OpKind::XObject:
    case OpKind::InlineImage:
    case OpKind::MarkedContentPoint:
    case OpKind::MarkedContentPointProps:
    case OpKind::BeginMarkedContent:
    case OpKind::BeginMarkedContentProps:
    case OpKind::EndMarkedContent:
    case OpKind::BeginCompat:
    case OpKind::EndCompat:
      // Marked content points and BX/EX have no case there and do nothing.
      return run_color_or_misc(op, frame);
  }
  return std::nullopt;
}

void Executor::show_adjusted(Frame& frame, const std::vector<core::TextItem>& items) {
  for (const core::TextItem& item : items) {
    if (const core::ByteVec* s = item.str()) {
      show_text(frame, *s);
      continue;
    }
    const TextParams& text = frame.gstate.text;
    // Offsets are thousandths of the font size, and positive ones move back: 120 at size 12 gives
    // -1.44. Horizontal scaling applies only to horizontal writing.
    const float t = -*item.offset() / 1000.0f * text.size;
    const bool vertical = writes_vertically(text);
    const float tx = vertical ? 0.0f : t * text.horizontal_scale;
    const float ty = vertical ? t : 0.0f;
    // The line matrix is left alone, so the next Td still counts from the start of the line.
    if (finite(tx) && finite(ty)) frame.text_matrix = translation(tx, ty).concat(frame.text_matrix);
  }
}

std::array<std::uint8_t, 256> transfer_lut(const Functions& functions) {
  std::array<std::uint8_t, 256> table{};
  // Identity first, so an input for which the functions yield nothing keeps its own value.
  for (int i = 0; i < 256; ++i) table[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  if (functions.roots.empty()) return table;
  for (int i = 0; i < 256; ++i) {
    const float x = static_cast<float>(i) / 255.0f;
    std::array<float, Functions::kMaxOutputs> out{};
    std::size_t have = 0;
    for (std::uint32_t root : functions.roots) {
      if (have >= out.size()) break;
      have += functions.eval_node(root, std::span<const float>(&x, 1), std::span<float>(out).subspan(have));
    }
    if (have == 0) continue;
    const float v = raster::clamp01(out[0]);
    // Adding a half rounds to the nearest step: 0.5 gives 128. A value of 1 gives 255.5, which the
    // test below caps at 255.
    const float scaled = v * 255.0f + 0.5f;
    table[static_cast<std::size_t>(i)] = scaled >= 255.0f ? 255 : static_cast<std::uint8_t>(scaled);
  }
  return table;
}

}  // namespace quorvel::render::executor
