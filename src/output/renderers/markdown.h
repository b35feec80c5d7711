// The Markdown renderer: "#" headings, body paragraphs with their line
// breaks, "> " quotes, tight "- " or numbered lists, emphasis and code spans,
// and pipe or HTML tables. Page headers and footers are left out.
#pragma once

#include <span>
#include <string>

#include "output/model/ir.h"

namespace quorvel::output {

struct Markdown {
  static std::string render(std::span<const PageLayout> pages);
};

// One line with its styles; a leading "#" is escaped so the line never
// reads as a heading.
void push_emphasized(std::string& out, std::span<const Inline> inlines);

// One table: amounts split across cells are joined first, then the rows
// are written as a pipe table, or as HTML when a cell spans.
void push_table(std::string& out, std::span<const Row> rows);
void push_pipe_row(std::string& out, const Row& row, std::string& scratch);

}  // namespace quorvel::output
