// The run loop over the frame stack, the dispatch of every operator, the
// graphics-state and fill-colour operators and the failure rollback.

#include "text/extract/executor.h"

#include <cmath>
#include <atomic>
#include <random>

#include "core/hash.h"
#include "core/numeric.h"

namespace quorvel::text::extract {
namespace {

// Only shortens: a bare resize would pad a vector that is already below n with default elements.
template <class T>
void truncate(std::vector<T>& v, uint64_t n) {
  if (v.size() > n) v.resize(static_cast<size_t>(n));
}

}  // namespace

// The counter starts at a random 64-bit value, once per process, and each call steps it by an odd
// constant, so its values repeat only after 2^64 calls. Relaxed order is enough because only the
// atomicity of the add matters, not its order against other memory.
uint64_t fresh_hash_seed() {
  static std::atomic<uint64_t> counter{[] {
    std::random_device rd;
    return uint64_t{rd()} << 32 | rd();
  }()};
  return core::fx_hash_u64(counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed));
}

size_t SeededStringHash::operator()(const std::string& s) const {
  core::FxHasher h;
  h.add(seed);
  h.write_str(s);
  return h.finish();
}

Frame Frame::make(core::Bytes content, ResourceChain resources, GState gstate, uint64_t depth,
                  std::array<uint64_t, 5> rollback, std::optional<uint32_t> struct_parents) {
  Frame f;
  f.content = std::move(content);
  f.resources = std::move(resources);
  f.gstate = std::move(gstate);
  f.depth = depth;
  f.rollback = rollback;
  f.struct_parents = struct_parents;
  f.fonts_by_name = decltype(f.fonts_by_name)(8, SeededStringHash{fresh_hash_seed()});
  return f;
}

// One hidden mark anywhere in the stack is enough, so a visible sequence nested in a hidden one
// stays hidden.
bool Frame::hidden() const {
  for (const Mark& m : marks) {
    if (m.hidden) return true;
  }
  return false;
}

size_t Executor::ResKeyHash::operator()(const ResKey& k) const {
  core::FxHasher h;
  h.add(k.dict);
  h.add(k.code);
  return h.finish();
}

Executor::Executor(core::ObjectSource& source, ExtractReport rep, Options options)
    : report(std::move(rep)), source_(source), options_(std::move(options)) {
  // fallback_font() dereferences this pointer unchecked, so it must be non-null from construction
  // on.
  if (!options_.fallback_font) options_.fallback_font = std::make_shared<const Font>();
}

// The slot order is a contract with fail_frame, which reads the rollback by index. span_ids has no
// slot because it runs parallel to spans and shares slot 0.
std::array<uint64_t, 5> Executor::output_lengths() const {
  return {spans.size(), rulings.size(), bands.size(), images.size(), small_boxes_.size()};
}

// Only parks the form. During dispatch the current frame is a local of run and not on the stack,
// so run does the pushing, in the right order, once dispatch returns.
void Executor::enter_form(Frame form) { entering_.emplace(std::move(form)); }

// Cuts each output back to the length held in the frame's rollback: with 10 in slot 0 and 13 spans
// now, the last three go. Spans that forms drawn by this frame added past that length go too.
// Counts already made in the report stay.
void Executor::fail_frame(const Frame& frame) {
  truncate(spans, frame.rollback[0]);
  if (recorded()) truncate(span_ids, frame.rollback[0]);
  truncate(rulings, frame.rollback[1]);
  truncate(small_boxes_, frame.rollback[4]);
  truncate(bands, frame.rollback[2]);
  truncate(images, frame.rollback[3]);
  report.skip(cause::SyntaxError{}, frame.depth == 0 ? SkippedKind::PageContent : SkippedKind::FormContent);
}

// Clears the stack but not the outputs, so a second run would append to the first one's results.
void Executor::run(Frame first) {
  stack_.clear();
  stack_.push_back(std::move(first));
  core::Op op;
  core::Span span;
  while (!stack_.empty()) {
    // Moved out, not referenced: the pushes below may reallocate stack_ while the frame is still
    // in use.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    // Built on the frame's first turn only. A frame resumed after a form keeps its reader and so
    // goes on with the operator after the Do.
    if (!frame.reader) frame.reader = std::make_unique<core::ContentOps>(frame.content.span());
    for (;;) {
      auto more = frame.reader->next_op_into(op, span);
      // A read failure ends this frame alone; the frame below it on the stack, if any, resumes as
      // if the form had ended.
      if (!more) {
        fail_frame(frame);
        break;
      }
      if (!*more) break;
      dispatch(frame, op);
      // The parent goes back first so that the form lies on top and runs next. The reset is needed
      // because an optional stays engaged after its value is moved out, and the form would be
      // entered again.
      if (entering_) {
        stack_.push_back(std::move(frame));
        stack_.push_back(std::move(*entering_));
        entering_.reset();
        break;
      }
    }
  }
  // Waits for the last frame, since boxes from different forms can meet at their corners, and
  // boxes of failed frames have been cut by then.
  settle_small_boxes();
}

void Executor::dispatch(Frame& frame, const core::Op& op) {
  using K = core::OpKind;
  GState& gs = frame.gstate;
  switch (op.kind) {
    case K::Save: frame.gstate_stack.push_back(gs); break;
    case K::Restore:
      // A restore without a matching save is ignored. The saved states belong to the frame, so a
      // form cannot pop those of its caller.
      if (!frame.gstate_stack.empty()) {
        gs = std::move(frame.gstate_stack.back());
        frame.gstate_stack.pop_back();
      }
      break;
    case K::Concat:
      // A matrix that fails the check is dropped whole and the old CTM stays, as one NaN would
      // spread to later coordinates.
      if (finite(op.matrix())) gs.ctm = op.matrix().concat(gs.ctm);
      break;
    case K::SetLineWidth:
      if (float w = op.num(); std::isfinite(w) && w >= 0.0f) gs.line_width = w;
      break;
    case K::SetExtGState: ext_gstate_line_width(frame, op.name().view()); break;

    case K::MoveTo:
    case K::LineTo:
    case K::CurveTo:
    case K::CurveToV:
    case K::CurveToY:
    case K::ClosePath:
    case K::Rect:
    case K::Stroke:
    case K::CloseStroke:
    case K::Fill:
    case K::FillEvenOdd:
    case K::FillStroke:
    case K::FillStrokeEvenOdd:
    case K::CloseFillStroke:
    case K::CloseFillStrokeEvenOdd:
    case K::EndPath: path_op(frame, op); break;

    case K::SetFillColorSpace: set_fill_space(frame, op.name().view()); break;
    case K::SetFillColor: set_fill_components(frame, op.components()); break;
    case K::SetFillColorN:
      if (op.color_n().pattern) {
        // A pattern has no single colour, so the fill becomes unknown and filled boxes give no
        // bands. fill_space is left as it is.
        gs.fill.reset();
      } else {
        set_fill_components(frame, op.color_n().components);
      }
      break;
    case K::SetFillGray: {
      float g = clamp_unit(op.num());
      gs.fill = Rgb{g, g, g};
      // Without this reset, a later component list would still be converted by the space chosen
      // before.
      gs.fill_space.reset();
      break;
    }
    case K::SetFillRGB: {
      const auto& c = op.nums<3>();
      gs.fill = Rgb{clamp_unit(c[0]), clamp_unit(c[1]), clamp_unit(c[2])};
      gs.fill_space.reset();
      break;
    }
    case K::SetFillCMYK:
      gs.fill = components_color(op.nums<4>());
      gs.fill_space.reset();
      break;

    case K::BeginText:
    case K::SetCharSpacing:
    case K::SetWordSpacing:
    case K::SetHorizScaling:
    case K::SetLeading:
    case K::SetFont:
    case K::SetTextRender:
    case K::SetTextRise:
    case K::TextMove:
    case K::TextMoveSetLeading:
    case K::SetTextMatrix:
    case K::TextNextLine:
    case K::ShowText:
    case K::ShowTextAdjusted:
    case K::NextLineShowText:
    case K::NextLineShowTextSpaced: text_op(frame, op); break;

    case K::XObject:
      // Hidden forms are never entered, while marked-content operators are still handled so that
      // begins and ends stay paired.
      if (!frame.hidden()) do_xobject(frame, op.name());
      break;
    case K::InlineImage:
      if (!frame.hidden()) inline_image(frame, op.image());
      break;
    case K::BeginMarkedContent: begin_marked(frame, op.name(), nullptr); break;
    case K::BeginMarkedContentProps: begin_marked(frame, op.tag_props().tag, &op.tag_props().props); break;
    case K::EndMarkedContent: end_marked(frame); break;

    // Nothing text extraction keeps: line style, clipping, stroke colour,
    // rendering intent, shadings, marked points, Type 3 glyph metrics and
    // compatibility sections.
    case K::SetLineCap:
    case K::SetLineJoin:
    case K::SetMiterLimit:
    case K::SetDash:
    case K::SetRenderingIntent:
    case K::SetFlatness:
    case K::ClipNonZero:
    case K::ClipEvenOdd:
    case K::SetStrokeColorSpace:
    case K::SetStrokeColor:
    case K::SetStrokeColorN:
    case K::SetStrokeGray:
    case K::SetStrokeRGB:
    case K::SetStrokeCMYK:
    case K::EndText:
    case K::SetGlyphWidth:
    case K::SetGlyphWidthBBox:
    case K::Shading:
    case K::MarkedContentPoint:
    case K::MarkedContentPointProps:
    case K::BeginCompat:
    case K::EndCompat: break;
  }
}

void Executor::ext_gstate_line_width(Frame& frame, std::string_view name) {
  auto params = find_res(frame.resources, "ExtGState", name);
  if (!params || !params->dict_of()) return;
  const core::Object* lw = params->dict_of()->get("LW");
  if (!lw) return;
  auto v = source_.resolve(*lw);
  if (!v) return;
  auto n = v->as_number();
  if (!n) return;
  float w = core::narrow_f32(*n);
  // Tested after narrowing, so that the check covers the float that is stored; zero is accepted.
  if (std::isfinite(w) && w >= 0.0f) frame.gstate.line_width = w;
}

// "cs" resets the fill to black whatever the space, except for Pattern. A
// space that converts its own components (a spot colour, a palette, Lab)
// gives its initial colour instead: tint 1 is the full ink, not white.
void Executor::set_fill_space(Frame& frame, std::string_view name) {
  GState& gs = frame.gstate;
  // Dropped before the lookup, so that a name that yields no converting space leaves components to
  // be read by their count.
  gs.fill_space.reset();
  if (name == "Pattern") {
    gs.fill.reset();
    return;
  }
  gs.fill = Rgb{0.0f, 0.0f, 0.0f};
  if (auto space = fill_space_for(frame.resources, name)) {
    gs.fill = space->initial();
    gs.fill_space = std::move(space);
  }
}

std::shared_ptr<const FillSpace> Executor::fill_space_for(const ResourceChain& chain, std::string_view name) {
  // A null result means that the components are read by their count.
  if (!options_.fill_spaces) return nullptr;
  if (name == "DeviceGray" || name == "DeviceRGB" || name == "DeviceCMYK") return nullptr;
  // The entry itself, for its reference: a space named by reference is parsed once a run.
  for (const auto& dict : chain) {
    const core::Object* cat = dict->get("ColorSpace");
    if (!cat) continue;
    auto spaces = source_.resolve(*cat);
    if (!spaces || !spaces->as_dict()) continue;
    const core::Object* entry = spaces->as_dict()->get(name);
    if (!entry) continue;
    auto ref = entry->as_ref();
    if (ref) {
      // The stored value may be null, for a space that parse did not take; returning it saves
      // parsing that space again.
      if (auto it = fill_spaces_by_ref_.find(*ref); it != fill_spaces_by_ref_.end()) return it->second;
    }
    auto value = source_.resolve(*entry);
    // An entry that does not resolve lets the next dictionary in the chain answer, whereas one
    // that parses to null ends the search.
    if (!value) continue;
    auto space = options_.fill_spaces->parse(source_, *value);
    if (ref) fill_spaces_by_ref_.emplace(*ref, space);
    return space;
  }
  return nullptr;
}

void Executor::set_fill_components(Frame& frame, const std::vector<float>& components) {
  GState& gs = frame.gstate;
  if (gs.fill_space) {
    gs.fill = gs.fill_space->to_rgb(components);
  } else {
    // A count other than 1, 3 or 4 makes the fill unknown instead of keeping the previous colour.
    gs.fill = components_color(components);
  }
}

float clamp_unit(float v) {
  // Positive infinity also gives 0, not 1, because the finite test comes first.
  if (!std::isfinite(v) || v < 0.0f) return 0.0f;
  return v > 1.0f ? 1.0f : v;
}

std::optional<Rgb> components_color(std::span<const float> c) {
  switch (c.size()) {
    case 1: {
      float g = clamp_unit(c[0]);
      return Rgb{g, g, g};
    }
    case 3: return Rgb{clamp_unit(c[0]), clamp_unit(c[1]), clamp_unit(c[2])};
    case 4: {
      // Black scales what the other inks leave: 0.2, 0, 0.5, 0.25 gives k = 0.75 and the RGB 0.6,
      // 0.75, 0.375.
      float k = 1.0f - clamp_unit(c[3]);
      return Rgb{(1.0f - clamp_unit(c[0])) * k, (1.0f - clamp_unit(c[1])) * k, (1.0f - clamp_unit(c[2])) * k};
    }
    default: return std::nullopt;
  }
}

}  // namespace quorvel::text::extract
