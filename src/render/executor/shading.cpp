// The sh operator: a shading painted under the current matrix and clip,
// without its /Background.
#include <cmath>

#include "render/executor/executor.h"

namespace quorvel::render::executor {

// A hidden frame leaves before the lookup, so a missing or broken shading in it is not reported.
// The shading is loaded anew at each call.
void Executor::paint_shading_op(const core::Name& name, Frame& frame) {
  if (frame.is_hidden()) return;
  std::optional<core::Object> found = find_res(frame, "Shading", name.view());
  if (!found) {
    report_.record(ContentKind::Shading, SkipReason::missing_resource());
    return;
  }
  core::Result<Shading> shading = Shading::load_with(source_, *found, icc_.get());
  if (!shading) {
    report_.record(ContentKind::Shading, skip_reason_for(shading.error()));
    return;
  }
  const GState& gs = frame.gstate;
  const Matrix& m = gs.ctm;
  const float det = m.a * m.d - m.b * m.c;
  // A matrix that flattens the plane is reported and paints nothing: a, b, c, d of 1, 2, 2, 4 give
  // 4 - 4 = 0.
  if (!finite_matrix(m) || !std::isfinite(det) || det == 0.0f) {
    report_.record(ContentKind::Shading, SkipReason::malformed());
    return;
  }
  // This may be null, meaning the whole canvas; paint is then handed a null pointer.
  SharedMask mask = effective(gs);
  if (shading->bbox) {
    const auto& b = *shading->bbox;
    path::PathBuilder pb(m);
    // Takes the lower corner and absolute extents, so the corners of the BBox may come in either
    // order.
    pb.rect(std::min(b[0], b[2]), std::min(b[1], b[3]), std::fabs(b[2] - b[0]), std::fabs(b[3] - b[1]));
    const std::vector<path::Subpath> box = std::move(pb).finish();
    SharedMask boxed = rasterize_clip(box, false);
    mask = meet(boxed, mask);
  }
  shading->paint(canvas_, mask.get(), m, gs.blend_mode, gs.fill_alpha);
}

}  // namespace quorvel::render::executor
