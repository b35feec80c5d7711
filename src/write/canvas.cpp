/*
 * Turns fill colours, text and image placements into content operations. Text and images are
 * appended as self-contained groups, and a font gets its number from its place in the canvas's
 * list, which only grows here, so names already used stay valid.
 */
#include "write/canvas.h"

#include <string>

namespace quorvel::write::canvas {

core::Op Color::fill_op() const {
  switch (kind) {
    case Kind::Gray: return core::Op{core::OpKind::SetFillGray, c[0]};
    case Kind::Rgb: return core::Op{core::OpKind::SetFillRGB, std::array<float, 3>{c[0], c[1], c[2]}};
    case Kind::Cmyk: return core::Op{core::OpKind::SetFillCMYK, c};
  }
  return core::Op{core::OpKind::SetFillGray, c[0]};
}

size_t Canvas::font_number(font::Standard14 font) {
  for (size_t i = 0; i < fonts.size(); ++i) {
    if (fonts[i] == font) return i + 1;
  }
  fonts.push_back(font);
  return fonts.size();
}

Result<void> Canvas::text(std::string_view utf8, font::Standard14 font, float x, float y, float size) {
  // Encoding comes first so that a failure returns before a font is added or an operation pushed.
  auto encoded = font::encode(font, utf8);
  if (!encoded) return fail(std::move(encoded.error()));
  size_t n = font_number(font);
  using core::Op;
  using core::OpKind;
  ops.push_back(Op{OpKind::BeginText, std::monostate{}});
  ops.push_back(Op{OpKind::SetFont, core::op::Font{core::Name("F" + std::to_string(n)), size}});
  ops.push_back(Op{OpKind::TextMove, std::array<float, 2>{x, y}});
  ops.push_back(Op{OpKind::ShowText, std::move(*encoded)});
  ops.push_back(Op{OpKind::EndText, std::monostate{}});
  return {};
}

void Canvas::draw_image(size_t index, float x, float y, float w, float h) {
  using core::Op;
  using core::OpKind;
  ops.push_back(Op{OpKind::Save, std::monostate{}});
  // Maps the unit square an image fills onto the page: w 200, h 100, x 50, y 60 put its corner (1,
  // 1) at (250, 160). Save and Restore keep the matrix from later operations.
  ops.push_back(Op{OpKind::Concat, core::Matrix{w, 0, 0, h, x, y}});
  ops.push_back(Op{OpKind::XObject, core::Name("Im" + std::to_string(index + 1))});
  ops.push_back(Op{OpKind::Restore, std::monostate{}});
}

}  // namespace quorvel::write::canvas
