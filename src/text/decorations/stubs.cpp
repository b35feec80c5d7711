// Placeholders until the decorations land.
#include "text/decorations/drawn.h"
#include "text/decorations/markups.h"

namespace quorvel::text::decorations {

// Gives the decoration entry points empty bodies: spans keep the flags they came with, and no
// markup annotation is ever reported.
void mark_drawn(std::vector<TextSpan>&, const std::vector<Ruling>&, const std::vector<Band>&) {}
std::vector<Markup> markup_annotations(core::ObjectSource&, const core::PageRec&, const core::oc::OcState*) {
  return {};
}
void apply_markups(std::vector<TextSpan>&, const std::vector<Markup>&) {}

}  // namespace quorvel::text::decorations
