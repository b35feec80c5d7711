#include "output/renderers/markdown.h"

#include <algorithm>

#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"

namespace quorvel::output {

namespace {

bool has_alphanumeric(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (is_alphanumeric(next_char(s, i))) return true;
  }
  return false;
}

std::string escape_pipes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

// Writes text as lead + open + core + close + trail, where core is the text
// without its surrounding white space.
void wrap(std::string& out, std::string_view text, std::string_view core, std::string_view open,
          std::string_view close) {
  size_t lead = static_cast<size_t>(core.data() - text.data());
  out.append(text.substr(0, lead));
  out.append(open);
  out.append(core);
  out.append(close);
  out.append(text.substr(lead + core.size()));
}

// Writes a delimited core with its leading and trailing asterisks escaped.
void append_star_escaped(std::string& out, std::string_view core) {
  size_t lead = std::min(core.find_first_not_of('*'), core.size());
  size_t trail_from = std::max(lead, core.find_last_not_of('*') + 1);  // npos + 1 is 0
  for (size_t i = 0; i < lead; ++i) out += "\\*";
  out.append(core.substr(lead, trail_from - lead));
  for (size_t i = trail_from; i < core.size(); ++i) out += "\\*";
}

// Escapes the asterisks that end the output, from offset `from` on; one
// after a backslash is escaped already.
void escape_trailing_stars(std::string& out, size_t from) {
  size_t i = out.size();
  while (i > from && out[i - 1] == '*' && !(i - 1 > from && out[i - 2] == '\\')) --i;
  size_t n = out.size() - i;
  if (n == 0) return;
  out.resize(i);
  for (size_t k = 0; k < n; ++k) out += "\\*";
}

void push_code(std::string& out, std::string_view text) {
  std::string_view core = trim(text);
  if (core.empty()) {
    out.append(text);
    return;
  }
  size_t longest = 0, run = 0;
  for (char c : core) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  std::string fence(longest + 1, '`');
  // A code text that starts or ends with a backtick would merge with its
  // fence; CommonMark strips one space on each side of such content.
  if (core.front() == '`' || core.back() == '`') {
    wrap(out, text, core, fence + ' ', ' ' + fence);
  } else {
    wrap(out, text, core, fence, fence);
  }
}

void push_heading(std::string& out, const Heading& h) {
  std::string joined;
  for (size_t i = 0; i < h.lines.size(); ++i) {
    if (i > 0) joined += ' ';
    append_line_text(joined, h.lines[i].inlines);
  }
  std::string_view t = trim(joined);
  if (t.empty()) return;
  out.append(h.level, '#');
  out += ' ';
  out.append(t);
}

void push_body(std::string& out, const std::vector<Line>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    push_emphasized(out, lines[i].inlines);
  }
}

void push_quote(std::string& out, const std::vector<Line>& lines) {
  std::string scratch;
  push_body(scratch, lines);
  std::string_view rest = scratch;
  bool first = true;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view piece = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    out += "> ";
    out.append(piece);
  }
}

// The first line's inlines with its first n characters dropped.
std::vector<Inline> strip_marker(const std::vector<Inline>& inlines, size_t n) {
  std::vector<Inline> out;
  for (const auto& inl : inlines) {
    if (n == 0) {
      if (!inl.text.empty()) out.push_back(inl);
      continue;
    }
    size_t chars = char_count(inl.text);
    if (chars <= n) {
      n -= chars;
      continue;
    }
    Inline kept = inl;
    kept.text.erase(0, char_offset(inl.text, n));
    n = 0;
    out.push_back(std::move(kept));
  }
  return out;
}

void push_item(std::string& out, const ListItem& item) {
  if (item.lines.empty()) return;
  std::vector<Inline> stripped = strip_marker(item.lines[0].inlines, item.marker_chars);
  bool has_text = std::any_of(stripped.begin(), stripped.end(), [](const Inline& i) { return !blank(i.text); });
  std::span<const Inline> lead = stripped;
  size_t rest = 1;
  if (!has_text && item.lines.size() >= 2) {
    // A first line that holds only its marker: the next line leads.
    lead = item.lines[1].inlines;
    rest = 2;
  }
  if (item.marker.is_ordered()) {
    out += std::to_string(item.marker.number);
    out += ". ";
  } else {
    out += "- ";
  }
  push_emphasized(out, lead);
  for (size_t i = rest; i < item.lines.size(); ++i) {
    out += '\n';
    push_emphasized(out, item.lines[i].inlines);
  }
}

void push_list(std::string& out, const List& list) {
  for (size_t i = 0; i < list.items.size(); ++i) {
    if (i > 0) out += '\n';
    push_item(out, list.items[i]);
  }
}

void push_block(std::string& out, const Block& block) {
  if (const auto* h = std::get_if<Heading>(&block)) {
    push_heading(out, *h);
  } else if (const auto* p = std::get_if<Paragraph>(&block)) {
    switch (p->role) {
      case Role::Body:
        push_body(out, p->lines);
        break;
      case Role::Quote:
        push_quote(out, p->lines);
        break;
      case Role::PageHeader:
      case Role::PageFooter:
        break;
    }
  } else if (const auto* l = std::get_if<List>(&block)) {
    push_list(out, *l);
  } else if (const auto* t = std::get_if<Table>(&block)) {
    push_table(out, t->rows);
  }
}

}  // namespace

void push_emphasized(std::string& out, std::span<const Inline> inlines) {
  size_t start = out.size();
  // A literal "*" of the text that touches a delimiter would lengthen its
  // run and change what CommonMark reads ("*" + "***x***" is "****x***"),
  // so only such asterisks are escaped; all others pass unchanged.
  size_t literal_from = std::string::npos;  // where the unstyled text the output ends with starts
  bool after_close = false;                 // the output ends with a closing delimiter
  for (const auto& inl : inlines) {
    if (inl.code) {
      push_code(out, inl.text);
      literal_from = std::string::npos;
      after_close = false;
      continue;
    }
    std::string_view delim = inl.bold && inl.italic ? "***" : inl.bold ? "**" : inl.italic ? "*" : "";
    std::string escaped = escape_pipes(inl.text);
    std::string_view core = trim(escaped);
    // A styled run of only punctuation or symbols loses its emphasis.
    if (!delim.empty() && has_alphanumeric(core)) {
      size_t lead = static_cast<size_t>(core.data() - escaped.data());
      std::string_view trail = std::string_view(escaped).substr(lead + core.size());
      if (lead == 0 && literal_from != std::string::npos) escape_trailing_stars(out, literal_from);
      out.append(escaped, 0, lead);
      out.append(delim);
      append_star_escaped(out, core);
      out.append(delim);
      out.append(trail);
      literal_from = std::string::npos;
      after_close = trail.empty();
    } else {
      if (escaped.empty()) continue;
      size_t at = out.size();
      size_t stars = after_close ? std::min(escaped.find_first_not_of('*'), escaped.size()) : 0;
      for (size_t i = 0; i < stars; ++i) out += "\\*";
      out.append(escaped, stars);
      literal_from = at;
      after_close = false;
    }
  }
  std::string_view written = std::string_view(out).substr(start);
  std::string_view body = trim_start(written);
  if (!body.empty() && body.front() == '#') out.insert(out.size() - body.size(), 1, '\\');
}

std::string Markdown::render(std::span<const PageLayout> pages) {
  std::string out;
  for (const auto& page : pages) {
    for (const auto& block : page.blocks) {
      size_t restore = out.size();
      if (!out.empty()) out += "\n\n";
      size_t text_start = out.size();
      push_block(out, block);
      if (blank(std::string_view(out).substr(text_start))) out.resize(restore);
    }
  }
  return out;
}

}  // namespace quorvel::output
