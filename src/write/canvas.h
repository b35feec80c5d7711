// A page's content under construction: operations in drawing order and the
// standard-14 fonts and images they name, F1, F2, ... and Im1, Im2, ... by
// their 1-based position. Drawing appends; nothing is written until the
// canvas is lowered.
#pragma once

#include <array>
#include <vector>

#include "core/content.h"
#include "write/error.h"
#include "write/font.h"
#include "write/image.h"

namespace quorvel::write::canvas {

// A fill colour: gray, RGB or CMYK, components used unchanged.
struct Color {
  enum class Kind : uint8_t { Gray, Rgb, Cmyk };
  Kind kind = Kind::Gray;
  std::array<float, 4> c{};

  static Color gray(float g) { return {Kind::Gray, {g, 0, 0, 0}}; }
  static Color rgb(float r, float g, float b) { return {Kind::Rgb, {r, g, b, 0}}; }
  static Color cmyk(float c, float m, float y, float k) { return {Kind::Cmyk, {c, m, y, k}}; }
  // g, rg or k.
  core::Op fill_op() const;
};

// The finished lists handed to the lowering; the canvas itself.
struct Canvas {
  std::vector<core::Op> ops;
  std::vector<font::Standard14> fonts;
  std::vector<ImageData> images;

  // BT /Fn size Tf x y Td (encoded) Tj ET; the fill colour in force applies.
  // On an unencodable character the canvas is unchanged.
  Result<void> text(std::string_view utf8, font::Standard14 font, float x, float y, float size);
  // q [w 0 0 h x y] cm /Im(index+1) Do Q for an image already in the list.
  void draw_image(size_t index, float x, float y, float w, float h);
  // The 1-based number of the font, appended on first use.
  size_t font_number(font::Standard14 font);
};
using CanvasParts = Canvas;

// Everything that paints itself onto a canvas.
class Draw {
 public:
  virtual ~Draw() = default;
  virtual Result<void> draw(Canvas& canvas) = 0;
};

}  // namespace quorvel::write::canvas
