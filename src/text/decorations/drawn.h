// Underline, strike-through and highlight from what the page draws: its
// rulings and filled bands.
#pragma once

#include <vector>

#include "text/decorations/band.h"
#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::text::decorations {

// Sets the decoration flags of the spans the rulings and bands decorate.
void mark_drawn(std::vector<TextSpan>& spans, const std::vector<Ruling>& rulings, const std::vector<Band>& bands);

}  // namespace quorvel::text::decorations
