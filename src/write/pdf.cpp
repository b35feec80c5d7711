/*
 * Turns user text into page sizes and lengths in points, and gives PDF spellings to text strings
 * and viewer settings. A page size is first tried as a name, then as width x height, where each
 * side is split into number and unit, parsed, scaled and checked. Text that does not fit yields no
 * value instead of an error. The bookmark destructor also lives here.
 */
#include "write/pdf.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>

#include "core/utf8.h"

namespace quorvel::write::pdf {
namespace {

// The result is a view into the caller's text, so it lives no longer than that text.
std::string_view trim(std::string_view s) {
  // Unicode white space at both ends.
  while (!s.empty()) {
    size_t i = 0;
    char32_t c = core::next_code_point(s, i);
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) break;
    s.remove_prefix(i);
  }
  while (!s.empty()) {
    // Steps back over continuation bytes to the lead byte, so that a no-break space (C2 A0) is
    // decoded whole and not from its last byte.
    size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t i = start;
    char32_t c = core::next_code_point(s, i);
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// ISO 216 A and B series in millimetres, rows 0 to 10.
constexpr uint16_t kSeriesA[11][2] = {{841, 1189}, {594, 841}, {420, 594}, {297, 420}, {210, 297}, {148, 210},
                                      {105, 148},  {74, 105},  {52, 74},   {37, 52},   {26, 37}};
constexpr uint16_t kSeriesB[11][2] = {{1000, 1414}, {707, 1000}, {500, 707}, {353, 500}, {250, 353}, {176, 250},
                                      {125, 176},   {88, 125},   {62, 88},   {44, 62},   {31, 44}};

// An inch is 25.4 mm or 72 points: 210 mm gives about 595.28.
float mm(uint16_t v) { return static_cast<float>(v) * 72.0f / 25.4f; }

// Decimal float syntax: sign, digits with an optional fraction and exponent.
std::optional<float> parse_f32(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  // from_chars takes a minus but no plus, so one plus is removed by hand; a second one is refused.
  if (body[0] == '+') body.remove_prefix(1);
  if (body.empty() || body[0] == '+') return std::nullopt;
  // inf and nan parse but are refused by the positive-finite check.
  float v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // The number must fill the whole text: "12abc" fails, and so does a value out of float range.
  if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

}  // namespace

// Takes the tree apart with a list instead of recursion, so deep nesting cannot exhaust the stack.
// Each bookmark has handed its children to the list before it is destroyed, so the nested
// destructor call finds nothing to do.
Bookmark::~Bookmark() {
  std::vector<Bookmark> pending = std::move(children);
  while (!pending.empty()) {
    Bookmark b = std::move(pending.back());
    pending.pop_back();
    for (auto& c : b.children) pending.push_back(std::move(c));
    b.children.clear();
  }
}

std::optional<PageSize> PageSize::by_name(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (s == "a3") return PageSize{Kind::A3};
  if (s == "a4") return PageSize{Kind::A4};
  if (s == "a5") return PageSize{Kind::A5};
  if (s == "letter") return PageSize{Kind::Letter};
  if (s == "legal") return PageSize{Kind::Legal};
  if (s == "tabloid") return custom(792, 1224);
  if (s.size() < 2 || (s[0] != 'a' && s[0] != 'b')) return std::nullopt;
  std::string_view digits = std::string_view(s).substr(1);
  if (digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    // Checked at every digit, which keeps n from overflowing and within the eleven table rows:
    // "a11" stops at the second 1.
    if (n > 10) return std::nullopt;
  }
  const auto& row = s[0] == 'a' ? kSeriesA[n] : kSeriesB[n];
  return custom(mm(row[0]), mm(row[1]));
}

namespace {

// The factor of a trailing unit (mm, cm, in or pt, case-sensitive) and the
// text before it, trimmed; no factor when the text ends in none.
std::pair<std::string_view, std::optional<float>> split_unit(std::string_view text) {
  std::string_view s = trim(text);
  if (s.size() < 2) return {s, std::nullopt};
  std::string_view unit = s.substr(s.size() - 2);
  std::optional<float> factor;
  if (unit == "mm") {
    factor = 72.0f / 25.4f;
  } else if (unit == "cm") {
    factor = 720.0f / 25.4f;
  } else if (unit == "in") {
    factor = 72.0f;
  } else if (unit == "pt") {
    factor = 1.0f;
  }
  // Trimmed again for text such as "210 mm", where a space stands before the unit.
  if (factor) s = trim(s.substr(0, s.size() - 2));
  return {s, factor};
}

std::optional<float> positive_length(std::string_view number, float factor) {
  auto v = parse_f32(number);
  if (!v) return std::nullopt;
  float r = *v * factor;
  // Written as a negation so that NaN is refused along with zero and negatives; isfinite catches
  // infinity, including one produced by the scaling.
  if (!(r > 0.0f) || !std::isfinite(r)) return std::nullopt;
  return r;
}

}  // namespace

// A number without a unit is in points: "72" and "1in" give the same length.
std::optional<float> parse_length(std::string_view text) {
  auto [number, factor] = split_unit(text);
  return positive_length(number, factor.value_or(1.0f));
}

std::optional<PageSize> PageSize::parse(std::string_view text) {
  std::string_view s = trim(text);
  if (auto named = by_name(s)) return named;
  // Splits at the first x; a second one stays in the height text and makes its number fail.
  size_t x = s.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto [wn, wf] = split_unit(s.substr(0, x));
  auto [hn, hf] = split_unit(s.substr(x + 1));
  // One unit after the height measures both sides, as in "210x297mm".
  if (!wf) wf = hf;
  // The unit is shared in one direction only: "210mmx297" reads the height as 297 points.
  auto w = positive_length(wn, wf.value_or(1.0f));
  auto h = positive_length(hn, hf.value_or(1.0f));
  if (!w || !h) return std::nullopt;
  return custom(*w, *h);
}

std::pair<float, float> PageSize::points() const {
  switch (kind) {
    case Kind::A3: return {841.89f, 1190.55f};
    case Kind::A4: return {595.28f, 841.89f};
    case Kind::A5: return {419.53f, 595.28f};
    case Kind::Letter: return {612.0f, 792.0f};
    case Kind::Legal: return {612.0f, 1008.0f};
    case Kind::Custom: return {width, height};
  }
  // Reached only by a kind outside the enumerators, which is then treated like Custom.
  return {width, height};
}

core::Object text_string(std::string_view utf8) {
  bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return core::Object(core::ByteVec(utf8.begin(), utf8.end()));
  // The bytes FE FF mark the string as big-endian UTF-16; pure ASCII needs no mark and keeps one
  // byte per character.
  core::ByteVec out{0xFE, 0xFF};
  out.reserve(2 + utf8.size() * 2);
  auto unit = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u >> 8));
    out.push_back(static_cast<uint8_t>(u));
  };
  for (size_t i = 0; i < utf8.size();) {
    char32_t c = core::next_code_point(utf8, i);
    if (c >= 0x10000) {
      // Beyond U+FFFF a surrogate pair is needed. U+1F600 leaves F600, whose upper bits give D83D
      // and whose low ten bits give DE00.
      uint32_t v = c - 0x10000;
      unit(0xD800 + (v >> 10));
      unit(0xDC00 + (v & 0x3FF));
    } else {
      unit(c);
    }
  }
  return core::Object(std::move(out));
}

core::Name name(std::string_view text) { return core::Name(text); }

std::string_view page_layout_name(ViewerLayout l) {
  // Indexed by the enumerator's value, so the order here must follow the declaration of
  // ViewerLayout; a new layout needs its name at the same position.
  static constexpr std::string_view kNames[] = {"SinglePage",     "OneColumn",   "TwoColumnLeft",
                                                "TwoColumnRight", "TwoPageLeft", "TwoPageRight"};
  return kNames[static_cast<size_t>(l)];
}

std::string_view page_mode_name(ViewerMode m) {
  // The same pairing by position holds for ViewerMode.
  static constexpr std::string_view kNames[] = {"UseNone", "UseOutlines", "UseThumbs", "FullScreen"};
  return kNames[static_cast<size_t>(m)];
}

}  // namespace quorvel::write::pdf
