// Placeholders until marked content and paths land.
#include "text/extract/executor.h"

namespace quorvel::text::extract {

void Executor::begin_marked(Frame& frame, const core::Name&, const core::Object*) { frame.marks.emplace_back(); }
void Executor::end_marked(Frame& frame) {
  if (!frame.marks.empty()) frame.marks.pop_back();
}
void Executor::path_op(Frame&, const core::Op&) {}

}  // namespace quorvel::text::extract
