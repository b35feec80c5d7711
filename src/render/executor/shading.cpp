// The sh operator: a shading painted under the current matrix and clip.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

void Executor::paint_shading_op(const core::Name&, Frame& frame) {
  if (!frame.is_hidden()) report_.record(ContentKind::Shading, SkipReason::unsupported());
}

}  // namespace quorvel::render::executor
