// Block lists as short strings for layout tests: "h2:1" a heading of level
// 2 and one line, "p:3" a paragraph of three lines, "l2:3" a list of two
// items and three lines, "t4x3" a table of four rows and three cells in its
// widest row; "q", "ph" and "pf" for quote, page header and page footer.
#pragma once

#include <string>
#include <vector>

#include "output/model/ir.h"

namespace quorvel::output::fixture {

inline std::string block_shape(const std::vector<Block>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += ' ';
    if (const auto* h = std::get_if<Heading>(&b)) {
      out += "h" + std::to_string(h->level) + ":" + std::to_string(h->lines.size());
    } else if (const auto* p = std::get_if<Paragraph>(&b)) {
      const char* tag = p->role == Role::Body ? "p" : p->role == Role::Quote ? "q" : p->role == Role::PageHeader ? "ph" : "pf";
      out += std::string(tag) + ":" + std::to_string(p->lines.size());
    } else if (const auto* l = std::get_if<List>(&b)) {
      size_t lines = 0;
      for (const auto& i : l->items) lines += i.lines.size();
      out += "l" + std::to_string(l->items.size()) + ":" + std::to_string(lines);
    } else if (const auto* t = std::get_if<Table>(&b)) {
      size_t widest = 0;
      for (const auto& r : t->rows) widest = std::max(widest, r.size());
      out += "t" + std::to_string(t->rows.size()) + "x" + std::to_string(widest);
    }
  }
  return out;
}

}  // namespace quorvel::output::fixture
