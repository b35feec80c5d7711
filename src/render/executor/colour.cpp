// Colour operators, XObjects, inline images and marked content.
#include <array>

#include "core/numeric.h"

#include "render/executor/executor.h"
#include "render/extract/resources.h"

namespace quorvel::render::executor {

namespace {

// Carries out the operators that set colours, draw images and forms, and bracket marked content,
// on behalf of step. Colour operators write a space, its RGB value and the pattern selection into
// the frame's graphics state, for either filling or stroking. An image is painted on the spot,
// while a form comes back as a new frame that must run before this one goes on. Marked content
// keeps a stack of hidden flags on the frame, and image and form drawing look at it first.
constexpr std::array<float, 4> kZeros{0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::array<float, 4> kCmykBlack{0.0f, 0.0f, 0.0f, 1.0f};
constexpr std::array<float, 8> kOnes{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

// The colour a space starts with after cs or CS, by the family the
// operand named (before any default space replaces it).
std::span<const float> initial_components(const ColorSpace& space) {
  // The views returned here cover a whole constant array, whatever the space's own component
  // count: eight ones for a Separation, four zeros for gray.
  if (space.get<ColorSpace::DeviceCMYK>()) return kCmykBlack;
  if (space.get<ColorSpace::Separation>() || space.get<ColorSpace::SeparationAll>() ||
      space.get<ColorSpace::SeparationNone>() || space.get<ColorSpace::Fallback>()) {
    return kOnes;
  }
  return kZeros;
}

// Pointers to the fill or the stroke half of one graphics state. They point into the frame and
// hold only until it is moved, as run does when it suspends it.
struct Paint {
  std::array<float, 3>* rgb;
  ColorSpace* space;
  bool* is_pattern;
  std::optional<std::string>* pattern;
};

Paint paint_of(GState& gs, bool stroke) {
  if (stroke) return {&gs.stroke_rgb, &gs.stroke_space, &gs.stroke_is_pattern, &gs.stroke_pattern};
  return {&gs.fill_rgb, &gs.fill_space, &gs.fill_is_pattern, &gs.fill_pattern};
}

// Converts through the space already stored in the state, so a caller changing both must store the
// space first.
void set_rgb(const Paint& p, std::span<const float> components) {
  const icc::math::Vec3 rgb = p.space->to_rgb(components);
  *p.rgb = {rgb[0], rgb[1], rgb[2]};
}

bool is_stroke(core::OpKind k) {
  using core::OpKind;
  return k == OpKind::SetStrokeColorSpace || k == OpKind::SetStrokeColor || k == OpKind::SetStrokeColorN ||
         k == OpKind::SetStrokeGray || k == OpKind::SetStrokeRGB || k == OpKind::SetStrokeCMYK;
}

}  // namespace

void Executor::set_device_colour(Frame& frame, bool stroke, ColorSpace device, std::span<const float> components) {
  const Paint p = paint_of(frame.gstate, stroke);
  *p.space = device_or_default(frame, std::move(device));
  set_rgb(p, components);
  *p.is_pattern = false;
  p.pattern->reset();
}

std::optional<Frame> Executor::run_color_or_misc(const core::Op& op, Frame& frame) {
  using core::OpKind;
  switch (op.kind) {
    case OpKind::SetStrokeColorSpace:
    case OpKind::SetFillColorSpace: {
      // The lock holds in a Type 3 glyph whose procedure starts with d1, among others: colour
      // operators then leave the state as it was.
      if (colour_lock_) break;
      auto [space, pattern] = resolve_colorspace(frame, op.name().view());
      // Taken before space is moved from just below; the view stays good because it refers to
      // constants, not to the space.
      const std::span<const float> initial = initial_components(space);
      const Paint p = paint_of(frame.gstate, is_stroke(op.kind));
      *p.space = device_or_default(frame, std::move(space));
      set_rgb(p, initial);
      *p.is_pattern = pattern;
      p.pattern->reset();
      break;
    }
    case OpKind::SetStrokeColor:
    case OpKind::SetFillColor:
      if (colour_lock_) break;
      set_rgb(paint_of(frame.gstate, is_stroke(op.kind)), op.components());
      break;
    case OpKind::SetStrokeColorN:
    case OpKind::SetFillColorN: {
      if (colour_lock_) break;
      const core::op::ColorN& c = op.color_n();
      const Paint p = paint_of(frame.gstate, is_stroke(op.kind));
      if (!c.pattern) {
        // Without a name, numbers given in a pattern space pick no pattern, so the colour and
        // pattern in force stay.
        if (!*p.is_pattern) set_rgb(p, c.components);
        break;
      }
      *p.is_pattern = true;
      *p.pattern = c.pattern->str();
      // Numbers beside a name are the colour for an uncoloured pattern; a name alone keeps the
      // previous RGB value.
      if (!c.components.empty()) set_rgb(p, c.components);
      break;
    }
    case OpKind::SetStrokeGray:
    case OpKind::SetFillGray: {
      if (colour_lock_) break;
      const float g = op.num();
      set_device_colour(frame, op.kind == OpKind::SetStrokeGray, ColorSpace{ColorSpace::DeviceGray{}}, {&g, 1});
      break;
    }
    case OpKind::SetStrokeRGB:
    case OpKind::SetFillRGB:
      if (colour_lock_) break;
      set_device_colour(frame, op.kind == OpKind::SetStrokeRGB, ColorSpace{ColorSpace::DeviceRGB{}}, op.nums<3>());
      break;
    case OpKind::SetStrokeCMYK:
    case OpKind::SetFillCMYK:
      if (colour_lock_) break;
      set_device_colour(frame, op.kind == OpKind::SetStrokeCMYK, ColorSpace{ColorSpace::DeviceCMYK{}}, op.nums<4>());
      break;
    case OpKind::XObject:
      return do_xobject(frame, op.name().view());
    case OpKind::InlineImage:
      draw_inline_image(frame, op.image());
      break;
    case OpKind::BeginMarkedContent:
      // Plain marked content hides nothing but still needs an entry, or its EMC would pop the flag
      // of the section around it.
      frame.hidden.push_back(false);
      break;
    case OpKind::BeginMarkedContentProps: {
      const core::op::TagProps& tp = op.tag_props();
      bool hide = false;
      if (oc_ && tp.tag == "OC") {
        std::vector<const core::Dict*> chain;
        chain.reserve(frame.resources.size());
        for (const SharedDict& d : frame.resources) chain.push_back(d.get());
        hide = !oc_->props_visible_with(source_, chain, tp.props);
      }
      // Only true flags raise hidden_count, and content stays hidden while it is above zero. A
      // hidden OC section with a BMC inside gives counts 1, 1, then 1 after the inner EMC and 0
      // after the outer.
      frame.hidden.push_back(hide);
      if (hide) {
        ++frame.hidden_count;
        report_.hidden = core::saturating_add<std::uint64_t>(report_.hidden, 1);
      }
      break;
    }
    case OpKind::EndMarkedContent:
      if (!frame.hidden.empty()) {
        if (frame.hidden.back()) --frame.hidden_count;
        frame.hidden.pop_back();
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// Looks through the resource chain from the innermost dictionary out. A null result does not mean
// the form is absent: do_xobject then takes the full lookup.
std::shared_ptr<const FormInfo> Executor::cached_form(const Frame& frame, std::string_view name) {
  if (form_cache_.empty()) return nullptr;
  for (const SharedDict& res : frame.resources) {
    const core::Object* cat = res ? res->get("XObject") : nullptr;
    if (!cat) continue;
    // Only a category written in place is read without a copy.
    const core::Dict* d = cat->as_dict();
    // Gives up instead of trying outer dictionaries: this category may hold the name, and an outer
    // form of the same name would be the wrong one.
    if (!d) return nullptr;
    const core::Object* entry = d->get(name);
    if (!entry) continue;
    const std::optional<core::ObjRef> ref = entry->as_ref();
    if (!ref) return nullptr;
    auto it = form_cache_.find(*ref);
    return it == form_cache_.end() ? nullptr : it->second;
  }
  return nullptr;
}

std::optional<Frame> Executor::do_xobject(Frame& frame, std::string_view name) {
  if (frame.is_hidden()) return std::nullopt;
  if (std::shared_ptr<const FormInfo> info = cached_form(frame, name)) {
    if (oc_ && info->oc && !oc_->visible_with(source_, *info->oc)) {
      report_.hidden = core::saturating_add<std::uint64_t>(report_.hidden, 1);
      return std::nullopt;
    }
    return form_frame(*info, frame.gstate, frame.resources, frame.depth, frame.open_forms);
  }
  std::optional<core::ObjRef> ref;
  std::optional<core::Object> found = extract::find_res(source_, frame.resources, "XObject", name, &ref);
  const core::Stream* stream = found ? found->as_stream() : nullptr;
  if (!stream) {
    report_.record(ContentKind::XObject, SkipReason::missing_resource());
    return std::nullopt;
  }
  if (oc_) {
    if (const core::Object* oc = stream->dict.get("OC"); oc && !oc_->visible_with(source_, *oc)) {
      report_.hidden = core::saturating_add<std::uint64_t>(report_.hidden, 1);
      return std::nullopt;
    }
  }
  // The subtype may itself be a reference. One that is missing or does not resolve ends in the
  // unsupported entry at the bottom.
  std::optional<core::Object> subtype;
  if (const core::Object* s = stream->dict.get("Subtype")) {
    if (auto r = source_.resolve(*s)) subtype = std::move(*r);
  }
  if (subtype && subtype->is_name("Image")) {
    auto data = images_.stream_data(source_, *stream, ref);
    if (!data) {
      report_.record(ContentKind::Image, skip_reason_for(data.error()));
      return std::nullopt;
    }
    const std::optional<core::Object> cs = image_colorspace(frame, stream->dict);
    blit_image(frame, stream->dict, *data, cs ? &*cs : nullptr, frame.gstate, ref);
    return std::nullopt;
  }
  if (subtype && subtype->is_name("Form")) return form_frame(*stream, frame.gstate, frame.resources, frame.depth, ref, frame.open_forms);
  report_.record(ContentKind::XObject, SkipReason::unsupported());
  return std::nullopt;
}

void Executor::draw_inline_image(Frame& frame, const core::ImageParams& image) {
  if (frame.is_hidden()) return;
  // Wrapped as a stream so that blit_image can treat it like an image XObject, except that it has
  // no object reference to be cached under.
  const core::Stream stream{image.dict, core::Bytes::copy_of(image.data)};
  auto data = source_.stream_data(stream);
  if (!data) {
    report_.record(ContentKind::Image, skip_reason_for(data.error()));
    return;
  }
  const std::optional<core::Object> cs = image_colorspace(frame, stream.dict);
  blit_image(frame, stream.dict, *data, cs ? &*cs : nullptr, frame.gstate);
}

}  // namespace quorvel::render::executor
