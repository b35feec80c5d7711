// The built-in drawables: one line of text, a paragraph wrapped greedily
// into a rectangle with an alignment, and a placed image.
#pragma once

#include <optional>
#include <string>

#include "write/canvas.h"

namespace quorvel::write::element {

enum class Align : uint8_t { Left, Center, Right, Justify };

struct Text {
  std::string text;
  float x = 0, y = 0;
  canvas::Color color;
  float size = 12;
  font::Standard14 font = font::Standard14::Helvetica;
  Result<void> draw(canvas::Canvas& c) const;
};

struct Paragraph {
  std::string text;
  std::optional<float> leading;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  canvas::Color color;
  float size = 11;
  Align align = Align::Left;
  font::Standard14 font = font::Standard14::Helvetica;
  Result<void> draw(canvas::Canvas& c) const;
};

struct Image {
  std::optional<float> width, height;
  ImageData image;
  float x = 0, y = 0;
  Result<void> draw(canvas::Canvas& c) const;
};

// The lines of a paragraph: each a list of words; an empty list is an
// empty line. Words are measured as the fill goes.
Result<std::vector<std::vector<std::string>>> paragraph_lines(std::string_view text, font::Standard14 font,
                                                              float size, float width);

}  // namespace quorvel::write::element
