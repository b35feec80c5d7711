/*
 * Turns text and images into canvas operations. Paragraph text is cut at line feeds, split into
 * words and packed greedily using widths from the font module; the paragraph drawer then checks
 * that the resulting lines fit the rectangle before placing any of them. Failures travel back as
 * Result values, and a drawer that fails may already have pushed its fill colour onto the canvas.
 */
#include "write/element.h"

#include <unicode/uchar.h>

#include <cmath>

#include "core/format.h"
#include "core/numeric.h"
#include "core/utf8.h"

namespace quorvel::write::element {
namespace {

bool white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// Words of one line-feed-free piece, split at runs of Unicode white space.
std::vector<std::string_view> words_of(std::string_view piece) {
  // These views point into the caller's text, so that text must outlive them. A start of npos
  // means no word is open, which lets leading, trailing and repeated white space produce no empty
  // words.
  std::vector<std::string_view> words;
  size_t i = 0, start = std::string_view::npos;
  while (i < piece.size()) {
    size_t at = i;
    char32_t c = core::next_code_point(piece, i);
    if (white_space(c)) {
      if (start != std::string_view::npos) words.push_back(piece.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(piece.substr(start));
  return words;
}

// Puts exactly one space between words, whatever white space the source had, so n words have n - 1
// gaps; justification divides by that count.
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) s += ' ';
    s += words[i];
  }
  return s;
}

core::Op word_spacing(float tw) { return core::Op{core::OpKind::SetWordSpacing, tw}; }

}  // namespace

Result<std::vector<std::vector<std::string>>> paragraph_lines(std::string_view text, font::Standard14 font,
                                                              float size, float width) {
  std::vector<std::vector<std::string>> lines;
  size_t pos = 0;
  while (true) {
    // Each line feed ends a piece, so "a\n" yields two lines, the second empty, and empty text
    // yields one empty line.
    size_t nl = text.find('\n', pos);
    std::string_view piece = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    auto words = words_of(piece);
    if (words.empty()) {
      lines.emplace_back();
    } else {
      std::vector<std::string> line{std::string(words[0])};
      std::string current(words[0]);
      // The first word is measured only to surface a font error; its width is not compared, so a
      // word wider than the rectangle still gets a line of its own.
      if (auto w = font::text_width(font, current, size); !w) return fail(std::move(w.error()));
      for (size_t k = 1; k < words.size(); ++k) {
        std::string candidate = current + " " + std::string(words[k]);
        auto w = font::text_width(font, candidate, size);
        if (!w) return fail(std::move(w.error()));
        // The whole candidate line is measured, spaces included. A word that exactly fills the
        // width stays on the line.
        if (*w > width) {
          lines.push_back(std::move(line));
          line = {std::string(words[k])};
          current = std::string(words[k]);
        } else {
          line.emplace_back(words[k]);
          current = std::move(candidate);
        }
      }
      lines.push_back(std::move(line));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return lines;
}

Result<void> Text::draw(canvas::Canvas& c) const {
  c.ops.push_back(color.fill_op());
  return c.text(text, font, x, y, size);
}

Result<void> Image::draw(canvas::Canvas& c) const {
  float pw = static_cast<float>(image.width), ph = static_cast<float>(image.height);
  float w, h;
  // With one side given, the other keeps the pixel aspect ratio: 200 x 100 pixels at width 50
  // gives height 50 * 100 / 200 = 25. With neither, one pixel becomes one unit.
  if (width && height) {
    w = *width;
    h = *height;
  } else if (width) {
    w = *width;
    h = *width * ph / pw;
  } else if (height) {
    h = *height;
    w = *height * pw / ph;
  } else {
    w = pw;
    h = ph;
  }
  // A derived side can overflow to infinity; a side of 0 makes the image
  // matrix singular.
  if (!(std::isfinite(w) && std::isfinite(h) && w != 0.0f && h != 0.0f)) {
    return fail(Error::other("image placed at " + core::float_text(w) + " x " + core::float_text(h) +
                             " pt cannot be drawn: each side must be finite and not 0"));
  }
  c.images.push_back(image);
  c.draw_image(c.images.size() - 1, x, y, w, h);
  return {};
}

Result<void> Paragraph::draw(canvas::Canvas& c) const {
  c.ops.push_back(color.fill_op());
  auto lines = paragraph_lines(text, font, size, x1 - x0);
  if (!lines) return fail(std::move(lines.error()));
  float lead = leading ? *leading : size * 1.2f;
  // The first baseline lies one font size below the top edge.
  float t = y1 - size;
  uint64_t fit = 0;
  if (!(t < y0 - 0.001f)) {
    // Counts the baselines at or above y0, with a small tolerance for float rounding. For y0 = 0,
    // y1 = 100, size 10 and leading 12, t is 90, floor(7.5) is 7, and 8 lines fit, the lowest at
    // 6.
    float q = std::floor((t - y0) / lead + 0.001f);
    fit = core::saturating_add<uint64_t>(core::saturating_cast<uint64_t>(q), 1);
  }
  if (lines->size() > fit) {
    return fail(Error::other("paragraph overflows its rect: " + std::to_string(fit) + " lines fit, " +
                             std::to_string(lines->size()) + " needed"));
  }
  // Finds the last line that has words, so trailing blank lines do not cause the closing line to
  // be stretched.
  size_t last = lines->size();
  for (size_t i = lines->size(); i-- > 0;) {
    if (!(*lines)[i].empty()) {
      last = i;
      break;
    }
  }
  bool spacing = false;
  for (size_t i = 0; i < lines->size(); ++i) {
    const auto& words = (*lines)[i];
    if (words.empty()) continue;
    std::string line = joined(words);
    auto u = font::text_width(font, line, size);
    if (!u) return fail(std::move(u.error()));
    // Uses the line index, so skipped empty lines still take up their height.
    float y = t - lead * static_cast<float>(i);
    float x = x0;
    bool justified = false;
    switch (align) {
      case Align::Left: break;
      case Align::Center: x = x0 + (x1 - x0 - *u) * 0.5f; break;
      case Align::Right: x = x1 - *u; break;
      case Align::Justify:
        if (i != last && words.size() >= 2) {
          // Shares the slack among the gaps: 20 units left over with 5 words gives 20 / 4 = 5 per
          // gap. Requiring two words keeps the divisor above zero.
          c.ops.push_back(word_spacing((x1 - x0 - *u) / static_cast<float>(words.size() - 1)));
          spacing = true;
          justified = true;
        }
        break;
    }
    // Word spacing stays in force until changed, so it is cleared before a line that is not
    // justified, and once more after the loop.
    if (!justified && spacing) {
      c.ops.push_back(word_spacing(0.0f));
      spacing = false;
    }
    if (auto r = c.text(line, font, x, y, size); !r) return r;
  }
  if (spacing) c.ops.push_back(word_spacing(0.0f));
  return {};
}

}  // namespace quorvel::write::element
