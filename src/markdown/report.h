// What typesetting had to replace or skip: characters the standard fonts
// cannot show (drawn as "?"), raw HTML fragments, links whose scheme is not
// written and nesting too deep to indent, counted for one warning at the end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "write/font.h"

namespace quorvel::markdown {

struct Report {
  std::map<char32_t, uint32_t> replaced;  // by code point
  uint32_t skipped_html = 0;
  uint32_t dropped_links = 0;  // destinations whose scheme is not linked
  uint32_t unindented = 0;     // quotes and lists nested too deep to indent

  bool empty() const { return replaced.empty() && skipped_html == 0 && dropped_links == 0 && unindented == 0; }
  // The warning text; empty when there is nothing to report.
  std::string summary() const;
};

namespace report {

// The text as it will be drawn: every character the font has no code or no
// width for becomes "?" and is counted; a line feed stays for line breaking.
std::string sanitize(std::string_view text, write::font::Standard14 font, Report& report);

}  // namespace report
}  // namespace quorvel::markdown
