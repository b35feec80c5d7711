/*
 * Recognises the Helvetica, Times and Courier families, with their bold and italic styles, from
 * font names, and finds glyph widths in sorted tables. A name is first reduced to a plain
 * lower-case key, then consumed from the left: one family prefix, then style words until nothing
 * remains. Choosing the width table for a class is left to the caller.
 */
#include "encoding/afm.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>
#include <utility>

namespace quorvel::encoding::afm {
namespace {

// Longer prefixes first: "timesnewroman" must not stop at "times".
constexpr std::pair<std::string_view, AfmFamily> kFamilies[] = {
    {"timesnewromanps", AfmFamily::Times}, {"timesnewroman", AfmFamily::Times},
    {"couriernew", AfmFamily::Courier},    {"helvetica", AfmFamily::Helvetica},
    {"courier", AfmFamily::Courier},       {"arial", AfmFamily::Helvetica},
    {"times", AfmFamily::Times},
};

constexpr std::string_view kStyles[] = {"oblique", "regular", "italic", "roman", "bold",
                                        "book",    "psmt",    "ps",     "mt"};

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The root locale keeps lower-casing independent of the user's language; under Turkish rules "I"
// would not become "i" and "ARIAL" would not match.
std::string key_of(std::string_view name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  std::erase_if(lower, [](char c) { return c == ' ' || c == ',' || c == '-'; });
  return lower;
}

}  // namespace

// "ABCDEF+Arial,BoldItalic" loses its tag, becomes "arialbolditalic", matches "arial", and the
// rest is read as "bold" and "italic".
std::optional<AfmClass> classify(std::string_view name) {
  if (name.size() > 7 && name[6] == '+' && std::all_of(name.begin(), name.begin() + 6, is_upper))
    name.remove_prefix(7);
  std::string key = key_of(name);
  std::string_view rest = key;
  std::optional<AfmClass> result;
  for (auto [prefix, family] : kFamilies) {
    if (rest.starts_with(prefix)) {
      result = AfmClass{family};
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  if (!result) return std::nullopt;
  while (!rest.empty()) {
    auto style = std::find_if(std::begin(kStyles), std::end(kStyles),
                              [&](std::string_view s) { return rest.starts_with(s); });
    // Any leftover that is no style word rejects the whole name, so "Arial Narrow" does not get
    // the widths of Helvetica.
    if (style == std::end(kStyles)) return std::nullopt;
    if (*style == "oblique" || *style == "italic") result->italic = true;
    if (*style == "bold") result->bold = true;
    rest.remove_prefix(style->size());
  }
  return result;
}

std::optional<float> lookup(const WidthTable& table, std::string_view glyph) {
  // The binary search needs the table sorted by glyph name in byte order.
  auto it = std::lower_bound(table.begin(), table.end(), glyph,
                             [](const tables::Width& w, std::string_view n) { return w.name < n; });
  if (it == table.end() || it->name != glyph) return std::nullopt;
  return static_cast<float>(it->width);
}

}  // namespace quorvel::encoding::afm
