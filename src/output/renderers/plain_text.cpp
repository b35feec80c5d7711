/*
 * Writes page layouts as bare text and supplies the inline joining that the Markdown headings use
 * too. Text::render picks each block's lines or table rows by type and passes them to a
 * PageWriter, which appends to the shared output string and places the line breaks.
 */
#include "output/renderers/plain_text.h"

#include "output/model/unicode.h"

namespace quorvel::output {

void append_line_text(std::string& out, std::span<const Inline> inlines) {
  for (const auto& i : inlines) out += i.text;
}

std::string line_text(std::span<const Inline> inlines) {
  std::string out;
  append_line_text(out, inlines);
  return out;
}

namespace {

struct PageWriter {
  std::string& out;
  size_t lines = 0;

  void start_line() {
    // The break goes before a line, so a page does not end with an added one.
    if (lines > 0) out += '\n';
    ++lines;
  }
  void line(const Line& l) {
    start_line();
    append_line_text(out, l.inlines);
  }
  void row(const Row& cells) {
    start_line();
    // Marks where this row begins, so that its first filled cell is not parted from the previous
    // line.
    size_t row_start = out.size();
    std::string cell;
    for (const auto& c : cells) {
      if (!c.line) continue;
      cell.clear();
      append_line_text(cell, c.line->inlines);
      // Cells are parted by one space unless white space already parts them.
      if (out.size() > row_start && !is_white_space(last_char(out)) &&
          !(!cell.empty() && is_white_space(first_char(cell)))) {
        // An empty text between two cells adds no second space: "a", "", "b" gives "a b".
        out += ' ';
      }
      out += cell;
    }
  }
};

}  // namespace

std::string Text::render(std::span<const PageLayout> pages) {
  std::string out;
  for (size_t p = 0; p < pages.size(); ++p) {
    if (p > 0) out += '\f';
    // A new writer for each page restarts the count, so no line break follows the form feed.
    PageWriter w{out};
    for (const auto& block : pages[p].blocks) {
      if (const auto* h = std::get_if<Heading>(&block)) {
        for (const auto& l : h->lines) w.line(l);
      } else if (const auto* para = std::get_if<Paragraph>(&block)) {
        // All roles are written, page headers and footers included.
        for (const auto& l : para->lines) w.line(l);
      } else if (const auto* list = std::get_if<List>(&block)) {
        for (const auto& item : list->items) {
          for (const auto& l : item.lines) w.line(l);
        }
      } else if (const auto* table = std::get_if<Table>(&block)) {
        for (const auto& r : table->rows) w.row(r);
      }
    }
  }
  return out;
}

static_assert(Output<Text>);

}  // namespace quorvel::output
