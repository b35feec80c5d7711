// Placeholders until span emission, XObjects, marked content and paths land.
#include "text/extract/executor.h"

namespace quorvel::text::extract {

void Executor::emit(Frame&, const core::ByteVec&) {}
void Executor::do_xobject(Frame&, const core::Name&) {}
void Executor::inline_image(Frame&, const core::ImageParams&) {}
void Executor::begin_marked(Frame& frame, const core::Name&, const core::Object*) { frame.marks.emplace_back(); }
void Executor::end_marked(Frame& frame) {
  if (!frame.marks.empty()) frame.marks.pop_back();
}
void Executor::path_op(Frame&, const core::Op&) {}

}  // namespace quorvel::text::extract
