/*
 * Replaces characters a font cannot show and words the final warning from the counts. sanitize
 * adds to the report's map as text is prepared, while the other counters are filled elsewhere;
 * summary only reads them, joining a clause for each nonzero count with semicolons.
 */
#include "markdown/report.h"

#include <fmt/format.h>

#include "core/numeric.h"
#include "core/utf8.h"

namespace quorvel::markdown {

std::string Report::summary() const {
  std::string out;
  if (!replaced.empty()) {
    uint32_t total = 0;
    // Saturating, so a huge total stays at the maximum instead of wrapping to a small number.
    for (const auto& [c, n] : replaced) total = core::saturating_add(total, n);
    std::string items;
    for (const auto& [c, n] : replaced) {
      if (!items.empty()) items += ", ";
      items += '\'';
      core::append_utf8(items, c);
      items += fmt::format("'\u00d7{}", n);
    }
    out = fmt::format("replaced {} {} unavailable in the standard fonts: {}", total,
                      total == 1 ? "character" : "characters", items);
  }
  if (skipped_html != 0) {
    if (!out.empty()) out += "; ";
    out += fmt::format("skipped {} {}", skipped_html, skipped_html == 1 ? "raw html fragment" : "raw html fragments");
  }
  if (dropped_links != 0) {
    if (!out.empty()) out += "; ";
    out += fmt::format("dropped {} {} with a scheme other than http, https or mailto (the text is kept)",
                       dropped_links, dropped_links == 1 ? "link" : "links");
  }
  if (unindented != 0) {
    if (!out.empty()) out += "; ";
    out += fmt::format("did not indent {} nested {} (too little width was left for a word)", unindented,
                       unindented == 1 ? "quote or list" : "quotes or lists");
  }
  return out;
}

namespace report {

std::string sanitize(std::string_view text, write::font::Standard14 font, Report& report) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = core::next_code_point(text, i);
    // A character needs both a code and a width, since text is measured as well as drawn.
    if (c == '\n' || (write::font::code_of(font, c) && write::font::width(font, c))) {
      out.append(text.substr(start, i - start));
      continue;
    }
    out.push_back('?');
    // The first lookup creates the entry at 0. One "?" stands for a whole code point, however many
    // bytes it took.
    uint32_t& n = report.replaced[c];
    n = core::saturating_add(n, uint32_t{1});
  }
  return out;
}

}  // namespace report
}  // namespace quorvel::markdown
