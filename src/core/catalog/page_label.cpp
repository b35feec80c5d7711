/*
 * Reads the /PageLabels number tree into sorted ranges and formats the label of a page from them.
 * page_labels_with builds the ranges, label_in picks the one that covers an index, and
 * PageLabel::label joins its prefix with the number that numeral writes in the range's style. The
 * choice of range relies on the sort order set at the end of page_labels_with.
 */
#include "core/catalog/page_label.h"

#include <algorithm>
#include <charconv>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"

namespace quorvel::core {
namespace {

struct RomanStep {
  uint32_t value;
  std::string_view letters;
};
// Descending, with the subtractive pairs in their places, so taking the largest step first gives
// the usual form: 1994 becomes M, CM, XC, IV.
constexpr RomanStep kRoman[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
                                {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};

constexpr std::string_view kStyleNames[] = {"decimal", "roman-upper", "roman-lower", "letters-upper",
                                            "letters-lower"};

// The letter repeats after each run of 26: 26 is Z, 27 is AA and 28 is BB. Zero returns early
// because n - 1 would wrap.
std::string letters(uint32_t n, char first) {
  if (n == 0) return {};
  return std::string(static_cast<size_t>((n - 1) / 26) + 1, static_cast<char>(first + (n - 1) % 26));
}

}  // namespace

std::string_view label_style_name(LabelStyle s) { return kStyleNames[static_cast<size_t>(s)]; }

std::optional<LabelStyle> label_style_from_name(std::string_view name) {
  if (name == "D") return LabelStyle::Decimal;
  if (name == "R") return LabelStyle::RomanUpper;
  if (name == "r") return LabelStyle::RomanLower;
  if (name == "A") return LabelStyle::LettersUpper;
  if (name == "a") return LabelStyle::LettersLower;
  return std::nullopt;
}

std::string roman(uint32_t n) {
  // Sized first: the largest number is over four million letters.
  size_t len = 0;
  // The sizing pass consumes a copy, as the writing pass below needs n intact.
  uint32_t rest = n;
  for (const RomanStep& s : kRoman) {
    len += static_cast<size_t>(rest / s.value) * s.letters.size();
    rest %= s.value;
  }
  std::string out;
  out.reserve(len);
  for (const RomanStep& s : kRoman) {
    if (s.letters.size() == 1) {
      out.append(n / s.value, s.letters[0]);
    } else {
      for (uint32_t k = n / s.value; k > 0; --k) out += s.letters;
    }
    n %= s.value;
  }
  return out;
}

std::string numeral(LabelStyle s, uint32_t n) {
  switch (s) {
    case LabelStyle::Decimal: {
      // The largest uint32_t has ten digits, so the conversion cannot run out of room.
      char buf[16];
      auto r = std::to_chars(buf, buf + sizeof buf, n);
      return std::string(buf, r.ptr);
    }
    case LabelStyle::RomanUpper: return roman(n);
    case LabelStyle::RomanLower: {
      std::string r = roman(n);
      for (char& c : r) c = static_cast<char>(c - 'A' + 'a');
      return r;
    }
    case LabelStyle::LettersUpper: return letters(n, 'A');
    case LabelStyle::LettersLower: return letters(n, 'a');
  }
  return {};
}

// With first_page 4 and start_at 3, index 7 gives offset 3 and number 6. The offset is capped
// before the cast so that it cannot wrap, and the sum stops at the maximum.
std::string PageLabel::label(uint64_t index) const {
  uint64_t offset = std::min<uint64_t>(saturating_sub(index, first_page), UINT32_MAX);
  uint32_t n = saturating_add(start_at, static_cast<uint32_t>(offset));
  std::string out = prefix.value_or(std::string());
  if (style) out += numeral(*style, n);
  return out;
}

std::optional<std::vector<PageLabel>> page_labels_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  const Object* pl = cat->get("PageLabels");
  if (!pl) return std::nullopt;
  auto root = tree::resolved_dict(src, *pl);
  if (!root) return std::nullopt;
  std::vector<PageLabel> out;
  for (auto& [key, value] : tree::entries<int64_t>(src, *root)) {
    // A negative key would turn into a huge page index in the unsigned cast below.
    if (key < 0) continue;
    auto d = tree::resolved_dict(src, value);
    if (!d) continue;
    PageLabel label;
    label.first_page = static_cast<uint64_t>(key);
    if (auto s = tree::resolved_entry(src, *d, "S"))
      if (const Name* n = s->as_name()) label.style = label_style_from_name(n->view());
    if (auto p = tree::resolved_entry(src, *d, "P"))
      if (const ByteVec* b = p->as_string()) label.prefix = decode_text_string(*b);
    // A start outside 1 to UINT32_MAX is ignored and numbering begins at 1.
    if (auto st = tree::resolved_entry(src, *d, "St"))
      if (auto n = st->as_int(); n && *n >= 1 && *n <= UINT32_MAX) label.start_at = static_cast<uint32_t>(*n);
    out.push_back(std::move(label));
  }
  // Stability keeps ranges with equal first pages in tree order, which decides the winner in
  // label_in.
  std::ranges::stable_sort(out, {}, &PageLabel::first_page);
  return out;
}

std::optional<std::vector<PageLabel>> page_labels(Document& doc) {
  Immediate src(doc);
  return page_labels_with(src, doc.trailer());
}

// Searches from the back, so the first hit is the last range starting at or before the page. A
// page ahead of every range gets its plain 1-based number.
std::string label_in(const std::vector<PageLabel>& ranges, uint64_t index) {
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
    if (it->first_page <= index) return it->label(index);
  return std::to_string(index + 1);
}

// Reads the whole label tree on each call; to label many pages, call page_labels once and pass the
// result to label_in.
std::optional<std::string> page_label(Document& doc, uint64_t index) {
  if (index >= doc.page_count()) return std::nullopt;
  auto ranges = page_labels(doc);
  if (!ranges) return std::nullopt;
  return label_in(*ranges, index);
}

}  // namespace quorvel::core
