// Annotation appearances, painted after the page content.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

void Executor::paint_annotations(const core::PageRec&, const Matrix&) {}

}  // namespace quorvel::render::executor
