// The gs operator: extended graphics state.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

void Executor::apply_ext_gstate_op(const core::Name&, Frame&) {}

}  // namespace quorvel::render::executor
