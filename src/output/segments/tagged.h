// Tagged blocks: in structure-tree order, blocks follow the document's
// logical structure. The spans are cut into runs governed by one block
// element: H and H1-H6 become headings, L a list (markers from Lbl or the
// item text, numbering from "ListNumbering"), Table a table (TR, TH, TD with
// "ColSpan" and "RowSpan"), any other block element a paragraph. Runs no
// block element governs are laid out by the lane builder.
#pragma once

#include <span>
#include <vector>

#include "output/lines/lines.h"
#include "output/model/ir.h"
#include "output/model/sizes.h"

namespace quorvel::output {

enum class NumberingStyle : uint8_t { None, Decimal, UpperRoman, LowerRoman, UpperAlpha, LowerAlpha };

void push_tagged_blocks(std::span<const SpanRef> spans, const SizeStats& stats, const LayoutOptions& options,
                        std::vector<Block>& out);
// At most one paragraph; role Quote inside a BlockQuote.
void push_tagged_paragraph(std::span<const SpanRef> spans, std::vector<Block>& out, float line_overlap);
// The gathered items as one list, leaving the vector empty.
void push_tagged_list_items(std::vector<ListItem>& items, std::vector<Block>& out);

// Whether a span's structure makes its segment take the tagged path.
bool tagged_block_span(const text::TextSpan& s);

}  // namespace quorvel::output
