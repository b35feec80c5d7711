// Markdown tables. Before writing, amounts that the page split across cells
// are joined again: a currency sign alone before an amount, or a percent
// sign or closing parenthesis alone after one, moves to the amount, and a
// column left empty by that goes.
#include <algorithm>

#include "output/model/unicode.h"
#include "output/renderers/markdown.h"
#include "output/renderers/plain_text.h"
#include "output/tables/contents.h"

namespace quorvel::output {

namespace {

// These are UTF-8 byte strings of one or two bytes, so callers cut by the symbol's size and never
// by one.
constexpr std::string_view kLeadingSymbols[] = {"$", "\xC2\xA3", "\xC2\xA5"};  // $ £ ¥

// The currency sign s starts with, if any.
std::string_view leading_symbol_at_start(std::string_view s) {
  for (auto sym : kLeadingSymbols) {
    if (s.starts_with(sym)) return sym;
  }
  return {};
}

// The returned view points into the table above, not into s, so it stays valid while the cell's
// text is rewritten.
std::string_view leading_symbol_at_end(std::string_view s) {
  for (auto sym : kLeadingSymbols) {
    if (s.ends_with(sym)) return sym;
  }
  return {};
}

// Besides digits, an amount may open with a parenthesis, a hyphen, an en dash or an em dash. An
// empty text reads as U+0000 and is refused.
bool amount_start(std::string_view s) {
  char32_t c = first_char(s);
  return is_ascii_digit(c) || c == U'(' || c == U'-' || c == 0x2013 || c == 0x2014;
}

// The cell must have a line; callers test c.line first.
std::vector<Inline>& inlines_of(Cell& c) { return c.line->inlines; }

// Index of the first or last inline holding a non-white character.
std::optional<size_t> first_filled(const Cell& c, size_t from = 0) {
  if (!c.line) return std::nullopt;
  const auto& in = c.line->inlines;
  for (size_t i = from; i < in.size(); ++i) {
    if (!blank(in[i].text)) return i;
  }
  return std::nullopt;
}

std::optional<size_t> last_filled(const Cell& c) {
  if (!c.line) return std::nullopt;
  const auto& in = c.line->inlines;
  for (size_t i = in.size(); i > 0; --i) {
    if (!blank(in[i - 1].text)) return i - 1;
  }
  return std::nullopt;
}

// Sets an inline's text, or removes the inline when nothing is left; a cell
// left without filled inlines loses its line and reports so.
bool set_or_remove(Cell& c, size_t index, std::string text) {
  auto& in = inlines_of(c);
  if (!text.empty()) {
    in[index].text = std::move(text);
    return false;
  }
  // Erasing shifts the later inlines down, so an index found before this call may no longer fit.
  in.erase(in.begin() + static_cast<std::ptrdiff_t>(index));
  if (first_filled(c)) return false;
  c.line.reset();
  return true;
}

// "12.5" "%" -> "12.5%" "", "(12" ")" -> "(12)" "".
bool move_trailing_symbol(Cell& c, Cell* prev) {
  if (!c.line || !prev) return false;
  std::string text = cell_text(c);
  std::string_view t = trim_start(text);
  if (t.empty() || (t[0] != '%' && t[0] != ')')) return false;
  // The symbol must stand alone or be followed by a space: "% of sales" gives up its sign, "%x"
  // does not.
  if (t.size() > 1 && t[1] != ' ') return false;
  std::string prev_text = cell_text(*prev);
  // The digit test keeps a sign from being attached to a label or to an empty neighbour.
  if (!is_ascii_digit(last_char(trim_end(prev_text)))) return false;
  char sym = t[0];

  size_t f = *first_filled(c);
  std::string_view s = trim_start(inlines_of(c)[f].text);
  // For "% of sales" the rest is "of sales", which stays in this cell; for a lone "%" it is empty
  // and the inline goes.
  std::string rest(trim_start(s.substr(1)));
  size_t p = *last_filled(*prev);
  auto& target = inlines_of(*prev)[p].text;
  // White space at the end of the target is dropped first, so "12.5 " and "%" give "12.5%".
  target = std::string(trim_end(target)) + sym;
  return set_or_remove(c, f, std::move(rest));
}

// "$" "1,234" -> "" "$1,234", "Total $" "1,234" -> "Total" "$1,234".
bool move_leading_symbol(Cell& c, Cell* next) {
  if (!c.line || !next) return false;
  std::string text = cell_text(c);
  std::string_view t = trim_end(text);
  std::string_view sym = leading_symbol_at_end(t);
  if (sym.empty()) return false;
  std::string_view before = t.substr(0, t.size() - sym.size());
  // Text before the symbol must be parted from it by a space: "Total $" passes, "US$" stays whole.
  if (!blank(before) && !before.ends_with(' ')) return false;
  std::string next_text = cell_text(*next);
  if (!amount_start(trim_start(next_text))) return false;

  size_t l = *last_filled(c);
  std::string_view s = trim_end(inlines_of(c)[l].text);
  std::string rest(trim_end(s.substr(0, s.size() - sym.size())));
  size_t f = *first_filled(*next);
  auto& target = inlines_of(*next)[f].text;
  // The symbol joins the amount's first filled inline and so takes on that inline's style.
  target = std::string(sym) + std::string(trim_start(target));
  return set_or_remove(c, l, std::move(rest));
}

// "12 %" -> "12%", "(12 )" -> "(12)".
void drop_space_before_symbol(Cell& c) {
  for (auto& inl : inlines_of(c)) {
    if (inl.text.find(' ') == std::string::npos) continue;
    std::string built;
    built.reserve(inl.text.size());
    for (size_t i = 0; i < inl.text.size();) {
      size_t at = i;
      char32_t ch = next_char(inl.text, i);
      // built holds what has been copied of this inline so far. White space is taken back only
      // when a digit stands before it, so "(12 )" becomes "(12)" and "a )" is unchanged. A space
      // and a symbol in different inlines are not joined.
      if ((ch == U'%' || ch == U')') && !built.empty()) {
        std::string_view kept = trim_end(built);
        if (kept.size() < built.size() && is_ascii_digit(last_char(kept))) built.resize(kept.size());
      }
      built.append(inl.text, at, i - at);
    }
    inl.text = std::move(built);
  }
}

// "$ 12" -> "$12", "$" "12" -> "$12".
void drop_space_after_symbol(Cell& c) {
  auto f = first_filled(c);
  if (!f) return;
  auto& in = inlines_of(c);
  std::string_view s = trim_start(in[*f].text);
  std::string_view sym = leading_symbol_at_start(s);
  if (sym.empty()) return;
  std::string_view after = s.substr(sym.size());
  if (blank(after)) {
    // The symbol fills its inline alone, so the amount is looked for in the next filled one.
    auto g = first_filled(c, *f + 1);
    if (!g || !is_ascii_digit(first_char(trim_start(in[*g].text)))) return;
    in[*g].text = std::string(sym) + std::string(trim_start(in[*g].text));
    // Erases the symbol's inline and any blank ones up to the amount. It comes after the
    // assignment because erasing moves the amount to a lower index.
    in.erase(in.begin() + static_cast<std::ptrdiff_t>(*f), in.begin() + static_cast<std::ptrdiff_t>(*g));
    return;
  }
  std::string_view rest = trim_start(after);
  // A shorter rest means that white space stood between symbol and digit; "$12" is left as it is.
  if (rest.size() < after.size() && is_ascii_digit(first_char(rest))) {
    in[*f].text = std::string(sym) + std::string(rest);
  }
}

// Maps cell indexes to grid columns: colspans 1, 2, 1 give starts 0, 1, 3.
std::vector<size_t> start_columns(const Row& row) {
  std::vector<size_t> starts;
  starts.reserve(row.size());
  size_t col = 0;
  for (const auto& c : row) {
    starts.push_back(col);
    col += c.colspan;
  }
  return starts;
}

void repair_row(Row& row, std::vector<size_t>& emptied) {
  std::vector<size_t> starts = start_columns(row);
  // Only cells with a line count as neighbours, so an amount and its symbol meet across empty
  // cells. The list is not refreshed, so prev may be a cell that an earlier step has emptied.
  std::vector<size_t> content;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i].line) content.push_back(i);
  }
  for (size_t k = 0; k < content.size(); ++k) {
    Cell& c = row[content[k]];
    Cell* prev = k > 0 ? &row[content[k - 1]] : nullptr;
    Cell* next = k + 1 < content.size() ? &row[content[k + 1]] : nullptr;
    if (move_trailing_symbol(c, prev)) emptied.push_back(starts[content[k]]);
    // If the trailing move emptied the cell, this call returns false at once, so a cell reports
    // its column at most once per row.
    if (move_leading_symbol(c, next)) emptied.push_back(starts[content[k]]);
    if (c.line) drop_space_before_symbol(c);
    if (c.line) drop_space_after_symbol(c);
  }
}

bool holds_column(const std::vector<Row>& rows, size_t col) {
  for (const auto& row : rows) {
    size_t start = 0;
    for (const auto& c : row) {
      // Only a filled cell that starts at col holds it; one reaching over from the left can be
      // narrowed instead.
      if (start == col && first_filled(c)) return true;
      start += c.colspan;
    }
  }
  return false;
}

void remove_column(std::vector<Row>& rows, size_t col) {
  for (auto& row : rows) {
    size_t start = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      Cell& c = row[i];
      // Finds the one cell that covers col. With colspans 1, 2, 1 and col 2 that is the middle
      // cell, whose span shrinks to 1.
      if (start <= col && col < start + c.colspan) {
        if (start == col && c.colspan == 1) {
          row.erase(row.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          --c.colspan;
        }
        // Stopping here is required as well as enough: after the erase, c no longer refers to the
        // removed cell.
        break;
      }
      start += c.colspan;
    }
  }
}

// Quotes pass unchanged, because the text is written between tags and not inside an attribute.
void push_html_text(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void push_html(std::string& out, const std::vector<Row>& rows) {
  out += "<table>";
  std::string text;
  for (const auto& row : rows) {
    out += "\n<tr>";
    for (const auto& c : row) {
      out += "<td";
      if (c.colspan > 1) out += " colspan=\"" + std::to_string(c.colspan) + "\"";
      if (c.rowspan > 1) out += " rowspan=\"" + std::to_string(c.rowspan) + "\"";
      out += '>';
      text = cell_text(c);
      push_html_text(out, trim(text));
      out += "</td>";
    }
    out += "</tr>";
  }
  out += "\n</table>";
}

// Needs at least one row. The first becomes the header and its cell count sets the separator: two
// cells give "| --- | --- |".
void push_pipes(std::string& out, const std::vector<Row>& rows) {
  std::string scratch;
  push_pipe_row(out, rows[0], scratch);
  out += "\n| ";
  for (size_t i = 0; i < rows[0].size(); ++i) out += i == 0 ? "---" : " | ---";
  out += " |";
  for (size_t r = 1; r < rows.size(); ++r) {
    out += '\n';
    push_pipe_row(out, rows[r], scratch);
  }
}

}  // namespace

void push_pipe_row(std::string& out, const Row& row, std::string& scratch) {
  out += "| ";
  for (size_t i = 0; i < row.size(); ++i) {
    if (i > 0) out += " | ";
    scratch = cell_text(row[i]);
    // trim returns a view into scratch, so the cell's text has to be stored there for the length
    // of the loop. Pipes are escaped so that they do not open a new column.
    for (char c : trim(scratch)) {
      if (c == '|') out += '\\';
      out += c;
    }
  }
  out += " |";
}

void push_table(std::string& out, std::span<const Row> rows_in) {
  if (rows_in.empty()) return;
  // The repairs edit cells and drop columns, so they work on a copy and the caller's model stays
  // as it was.
  std::vector<Row> rows(rows_in.begin(), rows_in.end());
  std::vector<size_t> emptied;
  for (auto& row : rows) repair_row(row, emptied);
  // Several rows often empty the same column, so each is kept once.
  std::sort(emptied.begin(), emptied.end());
  emptied.erase(std::unique(emptied.begin(), emptied.end()), emptied.end());
  // Columns go from right to left so that the remaining numbers stay valid: with 0 and 2, removing
  // 0 first would turn 2 into 1.
  for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
    // A column emptied in one row stays if another row still has text starting there, such as a
    // header.
    if (!holds_column(rows, *it)) remove_column(rows, *it);
  }
  // Tested after the removal, which can narrow a spanning cell to one column and so let the table
  // be written with pipes.
  bool spans = std::any_of(rows.begin(), rows.end(), [](const Row& row) {
    return std::any_of(row.begin(), row.end(), [](const Cell& c) { return c.colspan > 1 || c.rowspan > 1; });
  });
  if (spans) {
    push_html(out, rows);
  } else {
    push_pipes(out, rows);
  }
}

}  // namespace quorvel::output
