// Colour operators, XObjects, inline images and marked content.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

namespace {

void set_device(GState& gs, bool stroke, ColorSpace space, std::span<const float> components) {
  const icc::math::Vec3 rgb = space.to_rgb(components);
  if (stroke) {
    gs.stroke_rgb = {rgb[0], rgb[1], rgb[2]};
    gs.stroke_space = std::move(space);
    gs.stroke_is_pattern = false;
    gs.stroke_pattern.reset();
  } else {
    gs.fill_rgb = {rgb[0], rgb[1], rgb[2]};
    gs.fill_space = std::move(space);
    gs.fill_is_pattern = false;
    gs.fill_pattern.reset();
  }
}

}  // namespace

std::optional<Frame> Executor::run_color_or_misc(const core::Op& op, Frame& frame) {
  using core::OpKind;
  GState& gs = frame.gstate;
  switch (op.kind) {
    case OpKind::SetStrokeGray:
    case OpKind::SetFillGray: {
      if (colour_lock_) break;
      const float g = op.num();
      set_device(gs, op.kind == OpKind::SetStrokeGray, ColorSpace{ColorSpace::DeviceGray{}}, {&g, 1});
      break;
    }
    case OpKind::SetStrokeRGB:
    case OpKind::SetFillRGB:
      if (colour_lock_) break;
      set_device(gs, op.kind == OpKind::SetStrokeRGB, ColorSpace{ColorSpace::DeviceRGB{}}, op.nums<3>());
      break;
    case OpKind::SetStrokeCMYK:
    case OpKind::SetFillCMYK:
      if (colour_lock_) break;
      set_device(gs, op.kind == OpKind::SetStrokeCMYK, ColorSpace{ColorSpace::DeviceCMYK{}}, op.nums<4>());
      break;
    case OpKind::XObject:
      if (!frame.is_hidden()) report_.record(ContentKind::XObject, SkipReason::unsupported());
      break;
    case OpKind::InlineImage:
      if (!frame.is_hidden()) report_.record(ContentKind::Image, SkipReason::unsupported());
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace quorvel::render::executor
