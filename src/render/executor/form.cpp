// Form XObjects: the frame a form runs in.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

std::optional<Frame> Executor::form_frame(const core::Stream&, const GState&, const std::vector<SharedDict>&,
                                          std::uint32_t) {
  report_.record(ContentKind::FormXObject, SkipReason::unsupported());
  return std::nullopt;
}

}  // namespace quorvel::render::executor
