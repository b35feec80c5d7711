/*
 * Reads finished table rows and answers questions about their text. A row counts as a contents
 * entry when its last word parses as an Arabic or Roman page number, letters stand before it, and
 * the number fits the order of the entries above. A repeated head is looked for by turning rows
 * into one optional text per column, so rows with different spans still compare column by column.
 * The rows are only read, and nothing is kept between calls.
 */
#include "output/tables/contents.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "output/lines/markers.h"
#include "output/model/unicode.h"
#include "output/renderers/plain_text.h"

namespace quorvel::output {

namespace {

struct PageNumber {
  bool roman;
  uint32_t value;
};

std::optional<uint32_t> arabic(std::string_view w) {
  if (w.starts_with('+')) w.remove_prefix(1);
  return decimal_u32(w);
}

int roman_value(char c) {
  switch (c) {
    case 'i': return 1;
    case 'v': return 5;
    case 'x': return 10;
    case 'l': return 50;
    case 'c': return 100;
    case 'd': return 500;
    case 'm': return 1000;
    default: return 0;
  }
}

std::string canonical_roman(uint32_t v) {
  static constexpr std::array<std::pair<uint32_t, std::string_view>, 13> kPairs{{
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
  }};
  std::string out;
  for (auto [n, s] : kPairs) {
    while (v >= n) {
      out += s;
      v -= n;
    }
  }
  return out;
}

// Only numerals up to one hundred written the canonical way count.
std::optional<uint32_t> roman(std::string_view w) {
  // Eight letters are enough: the longest canonical numeral up to one hundred is lxxxviii, 88.
  if (w.empty() || w.size() > 8) return std::nullopt;
  std::string lower;
  for (char c : w) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  int64_t total = 0;
  for (size_t i = 0; i < lower.size(); ++i) {
    int v = roman_value(lower[i]);
    if (v == 0) return std::nullopt;
    // A digit before a larger one is subtracted: xc gives -10 + 100 = 90.
    int next = i + 1 < lower.size() ? roman_value(lower[i + 1]) : 0;
    total += next > v ? -v : v;
  }
  if (total < 1 || total > 100) return std::nullopt;
  // Writing the total out again rejects loose spellings: iix also sums to 10, but 10 is written x.
  if (canonical_roman(static_cast<uint32_t>(total)) != lower) return std::nullopt;
  return static_cast<uint32_t>(total);
}

std::optional<PageNumber> page_number(std::string_view w) {
  if (auto a = arabic(w)) return PageNumber{false, *a};
  if (auto r = roman(w)) return PageNumber{true, *r};
  return std::nullopt;
}

bool is_letter(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= U'a' && (c | 0x20) <= U'z';
  return c >= 0xAA && is_alphabetic(c);
}

bool has_letter(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (is_letter(next_char(s, i))) return true;
  }
  return false;
}

}  // namespace

bool filled(const Cell& c) {
  if (!c.line) return false;
  return std::any_of(c.line->inlines.begin(), c.line->inlines.end(), [](const Inline& i) { return !blank(i.text); });
}

std::string cell_text(const Cell& c) { return c.line ? line_text(c.line->inlines) : std::string(); }

bool contents_list(std::span<const Row> rows) {
  size_t count = 0;
  // Last accepted page number; title rows leave it unchanged, so the order is checked across them.
  std::optional<PageNumber> prev;
  for (const auto& row : rows) {
    std::vector<const Cell*> content;
    for (const auto& c : row) {
      if (c.line) content.push_back(&c);
    }
    if (content.empty()) return false;
    std::string last_text = cell_text(*content.back());
    std::string_view t = trim(last_text);
    if (t.empty()) return false;
    // The word after the last white space, the label before it.
    std::string_view word = t, label;
    // Without white space the word stays the whole text and the label stays empty, so the letters
    // must come from an earlier cell.
    for (size_t i = t.size(); i > 0;) {
      size_t end = i;
      if (is_white_space(prev_char(t, i))) {
        word = t.substr(end);
        label = t.substr(0, i);
        break;
      }
    }
    if (auto n = page_number(word)) {
      bool letter = has_letter(label);
      for (size_t k = 0; k + 1 < content.size() && !letter; ++k) letter = has_letter(cell_text(*content[k]));
      if (!letter) return false;
      // Arabic page numbers never fall; roman ones only before the first arabic.
      if (prev && !prev->roman) {
        // After iv, ix, 1, 9, 9, 12, both 11 and xiii fail here, while the step from ix down to 1
        // was allowed.
        if (n->roman || n->value < prev->value) return false;
      } else if (n->roman && n->value < (prev ? prev->value : 0)) {
        return false;
      }
      prev = n;
      ++count;
    } else if (content.size() == 1 && has_letter(t)) {
      continue;  // a part title inside the contents
    } else {
      return false;
    }
  }
  return count >= 3;
}

std::vector<std::optional<std::string>> column_texts(const Row& row) {
  std::vector<std::optional<std::string>> out;
  for (const auto& c : row) {
    if (filled(c)) {
      out.push_back(collapse_white(cell_text(c)));
    } else {
      out.push_back(std::nullopt);
    }
    // Placeholders keep an index on the same column in each row: a filled cell with colspan 3
    // gives its text and two empty entries.
    for (int k = 1; k < c.colspan; ++k) out.push_back(std::nullopt);
  }
  return out;
}

// The first later row that shares a text with the head outside column 0 settles the answer, even
// when it then fails the stricter test. Column 0 is not compared.
std::pair<bool, size_t> repeated_head(std::span<const Row> rows) {
  if (rows.empty()) return {false, 0};
  auto head = column_texts(rows[0]);
  size_t r = 1;
  for (; r < rows.size(); ++r) {
    auto texts = column_texts(rows[r]);
    size_t n = std::min(head.size(), texts.size());
    size_t same = 0;
    for (size_t j = 1; j < n; ++j) {
      if (head[j] && texts[j] && *head[j] == *texts[j]) ++same;
    }
    if (same == 0) continue;
    // With the head Item, Qty, Price, a row Other, Qty, Price at index 4 has two matches and
    // passes; at index 2 it ends the search with false.
    bool found = same >= 2 && r >= 3;
    for (size_t j = 1; j < n && found; ++j) {
      if (texts[j] && !(head[j] && *head[j] == *texts[j])) found = false;
    }
    return {found, r};
  }
  return {false, rows.size() - 1};
}

std::vector<std::string> first_cell_texts(std::span<const Row> rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    for (const auto& c : row) {
      if (filled(c)) {
        out.push_back(cell_text(c));
        break;
      }
    }
  }
  return out;
}

}  // namespace quorvel::output
