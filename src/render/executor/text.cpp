// Text showing and font selection.
#include "render/executor/executor.h"

namespace quorvel::render::executor {

void Executor::select_font(Frame& frame, const core::Name&) {
  frame.gstate.text.font.reset();
  frame.gstate.text.type3.reset();
}

void Executor::show_text(Frame& frame, core::ByteSpan) {
  if (!frame.is_hidden()) report_.record(ContentKind::Glyph, SkipReason::unsupported());
}

}  // namespace quorvel::render::executor
