// Content outside the page: what lies beyond the crop box grown by one
// unit (pasteboard text a cropped export leaves behind) is dropped.
#pragma once

#include <vector>

#include "core/document.h"
#include "text/ruling.h"
#include "text/span.h"

namespace quorvel::output {

void retain_spans_on_page(std::vector<text::TextSpan>& spans, const core::PageRec& page);
void retain_rulings_on_page(std::vector<text::Ruling>& rulings, const core::PageRec& page);

}  // namespace quorvel::output
