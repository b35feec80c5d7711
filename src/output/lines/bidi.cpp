/*
 * Works out the reading order of a line's text by reducing each unit to one representative
 * character, asking ICU for the order of those characters, and copying the units' bytes out in
 * that order. Units and representatives share one index space, so nothing may be added to or
 * dropped from one without the other. The paragraph direction comes from counting letters, not
 * from the first strong one. When no order can be had, the caller gets its inlines back unchanged.
 */
#include "output/lines/bidi.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <memory>

#include "output/model/unicode.h"

namespace quorvel::output {

bool is_mark(char32_t c) {
  // No code point below U+0300 is a non-spacing mark, so plain Latin text skips the ICU lookup.
  if (c < 0x300) return false;
  // These Arabic presentation forms have class AL, so the class test at the end would miss them.
  // In the second range the odd code points are not standalone marks; U+FE71, for one, is a
  // tatweel carrying a mark.
  if (c >= 0xFC5E && c <= 0xFC63) return true;
  if (c >= 0xFE70 && c <= 0xFE7E) return c % 2 == 0;
  return u_charDirection(static_cast<UChar32>(c)) == U_DIR_NON_SPACING_MARK;
}

bool is_right_to_left(char32_t c) {
  auto d = u_charDirection(static_cast<UChar32>(c));
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

bool is_left_to_right(char32_t c) { return u_charDirection(static_cast<UChar32>(c)) == U_LEFT_TO_RIGHT; }

namespace {

// A byte range [start, end) of one inline that moves whole; ch is the character ICU sees in its
// place.
struct Unit {
  size_t inline_index;
  size_t start, end;
  char32_t ch;
};

// Units come out in line order and never cross an inline. The record index only moves forward,
// which is why the records have to be sorted.
std::vector<Unit> units_of(const std::vector<Inline>& inlines, const std::vector<LogicalText>& logical) {
  std::vector<Unit> units;
  size_t rec = 0;
  for (size_t n = 0; n < inlines.size(); ++n) {
    const std::string& t = inlines[n].text;
    // False at the start of an inline and after a logical stretch, so a mark there opens its own
    // unit. Extending the previous unit across inlines would mix offsets into two different
    // strings.
    bool joinable = false;
    for (size_t i = 0; i < t.size();) {
      // Drops records that end at or before byte i, empty ones included. A record used below
      // therefore ends past i, and the loop always advances.
      while (rec < logical.size() && (logical[rec].inline_index < n ||
                                      (logical[rec].inline_index == n && logical[rec].end <= i))) {
        ++rec;
      }
      size_t at = i;
      if (rec < logical.size() && logical[rec].inline_index == n && logical[rec].start <= at) {
        // A logical stretch is one unit, standing for its first strong letter.
        size_t end = std::min(logical[rec].end, t.size());
        char32_t ch = 0, first = 0;
        for (size_t k = at; k < end;) {
          char32_t c = next_char(t, k);
          if (!first) first = c;
          if (!ch && (is_left_to_right(c) || is_right_to_left(c))) ch = c;
        }
        // A stretch with no strong letter, such as "12", is represented by its first character.
        units.push_back({n, at, end, ch ? ch : first});
        i = end;
        joinable = false;
        continue;
      }
      char32_t c = next_char(t, i);
      if (joinable && is_mark(c)) {
        units.back().end = i;
      } else {
        units.push_back({n, at, i, c});
        joinable = true;
      }
    }
  }
  return units;
}

// The majority of strong letters decides; a tie or no strong letter gives level 0. Marks are
// skipped because the presentation forms among them have class AL and would count as letters.
uint8_t paragraph_level(const std::vector<Inline>& inlines) {
  size_t rtl = 0, ltr = 0;
  for (const auto& inl : inlines) {
    for (size_t i = 0; i < inl.text.size();) {
      char32_t c = next_char(inl.text, i);
      if (is_mark(c)) continue;
      if (is_right_to_left(c)) ++rtl;
      else if (is_left_to_right(c)) ++ltr;
    }
  }
  return rtl > ltr ? 1 : 0;
}

}  // namespace

std::optional<std::vector<int32_t>> bidi_visual_order(std::u32string_view chars, uint8_t level) {
  std::u16string text;
  std::vector<int32_t> at;  // UTF-16 index of each character
  at.reserve(chars.size());
  for (char32_t c : chars) {
    at.push_back(static_cast<int32_t>(text.size()));
    // Values UTF-16 cannot encode are replaced one for one, so character indices still match the
    // input.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c > 0xFFFF) {
      text += static_cast<char16_t>(U16_LEAD(c));
      text += static_cast<char16_t>(U16_TRAIL(c));
    } else {
      text += static_cast<char16_t>(c);
    }
  }
  if (text.empty()) return std::vector<int32_t>{};
  if (text.size() > static_cast<size_t>(INT32_MAX / 2)) return std::nullopt;
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), ubidi_close);
  if (!bidi) return std::nullopt;
  // ICU keeps a pointer to the text instead of copying it, so text must outlive bidi.
  ubidi_setPara(bidi.get(), text.data(), static_cast<int32_t>(text.size()), level, nullptr, &err);
  if (U_FAILURE(err)) return std::nullopt;
  const UBiDiLevel* levels = ubidi_getLevels(bidi.get(), &err);
  if (U_FAILURE(err) || !levels) return std::nullopt;
  // Levels per character, then L2 over characters: a surrogate pair stays whole.
  std::vector<UBiDiLevel> char_levels;
  char_levels.reserve(at.size());
  for (int32_t i : at) char_levels.push_back(levels[i]);
  std::vector<int32_t> order(at.size());
  ubidi_reorderVisual(char_levels.data(), static_cast<int32_t>(char_levels.size()), order.data());
  return order;
}

std::vector<Inline> reorder_inlines(std::vector<Inline> inlines, const std::vector<LogicalText>& logical) {
  std::vector<Unit> units = units_of(inlines, logical);
  if (units.empty()) return inlines;
  std::u32string text;
  text.reserve(units.size());
  for (const auto& u : units) {
    // Analysed as one paragraph: a separator inside the line is neutralised.
    text += u_charDirection(static_cast<UChar32>(u.ch)) == U_BLOCK_SEPARATOR ? char32_t{0xFFFC} : u.ch;
  }
  // For "ab" followed by three Hebrew letters, 3 against 2 gives level 1 and the order 4, 3, 2, 0,
  // 1: the Hebrew is reversed and comes first, while "ab" keeps its direction.
  auto order = bidi_visual_order(text, paragraph_level(inlines));
  if (!order) return inlines;
  std::vector<Inline> out;
  for (int32_t index : *order) {
    if (index < 0 || static_cast<size_t>(index) >= units.size()) return inlines;
    const Unit& u = units[static_cast<size_t>(index)];
    const Inline& src = inlines[u.inline_index];
    std::string_view piece = std::string_view(src.text).substr(u.start, u.end - u.start);
    // Joins neighbours of equal style, so a run cut into single letters becomes one inline again.
    if (!out.empty() && out.back().bold == src.bold && out.back().italic == src.italic && out.back().code == src.code) {
      out.back().text += piece;
    } else {
      out.push_back({std::string(piece), src.bold, src.italic, src.code});
    }
  }
  return out;
}

}  // namespace quorvel::output
