// Page labels (ISO 32000-1 12.4.2): the /PageLabels number tree read into
// numbering ranges, and the label text any page shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;

enum class LabelStyle : uint8_t { Decimal, RomanUpper, RomanLower, LettersUpper, LettersLower };

// "decimal", "roman-upper", ...
std::string_view label_style_name(LabelStyle s);
// The one-letter /S names D, R, r, A, a.
std::optional<LabelStyle> label_style_from_name(std::string_view name);
// n written in the style; letters and roman of 0 are empty.
std::string numeral(LabelStyle s, uint32_t n);
// Upper-case roman numerals without an upper bound: thousands repeat M.
std::string roman(uint32_t n);

struct PageLabel {
  uint64_t first_page = 0;
  std::optional<LabelStyle> style;  // none: the label is the prefix alone
  std::optional<std::string> prefix;
  uint32_t start_at = 1;

  // The label of a 0-based page index computed from this range alone.
  std::string label(uint64_t index) const;
  bool operator==(const PageLabel&) const = default;
};

// None without a /PageLabels tree; otherwise its ranges sorted stably by
// first page.
std::optional<std::vector<PageLabel>> page_labels_with(ObjectSource& src, const Dict& trailer);
std::optional<std::vector<PageLabel>> page_labels(Document& doc);
// None for an index past the last page or a document without labels.
std::optional<std::string> page_label(Document& doc, uint64_t index);
// The label of a page from ranges sorted by first page; the later of two
// ranges with the same first page wins.
std::string label_in(const std::vector<PageLabel>& ranges, uint64_t index);

}  // namespace quorvel::core
