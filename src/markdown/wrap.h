// Greedy line wrapping of styled runs with the standard-14 metrics: lines
// break at whitespace and line feeds, and inside a word only when the word
// alone is wider than the line. Fragments of one style merge, so a plain
// paragraph gives one fragment a line. 32-bit float arithmetic throughout.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "style/style.h"
#include "write/canvas.h"
#include "write/error.h"
#include "write/font.h"

namespace quorvel::markdown::wrap {

using write::canvas::Color;

// Text already sanitised for its font.
struct StyledRun {
  std::string text;
  std::optional<std::string> link;
  Color color;
  std::optional<Color> background;
  float size = 0;
  style::Decoration decoration = style::Decoration::None;
  write::font::Standard14 font = write::font::Standard14::Helvetica;
};

// A run's style with its text, placed on a line.
struct Frag : StyledRun {
  float x = 0;  // from the start of the line
  float width = 0;
};

struct LineBox {
  std::vector<Frag> frags;
  float width = 0;  // no space at either end
  float size = 0;   // the largest fragment size, or the empty size
};

// Lines no wider than width where the words allow; a line feed alone gives
// an empty line of empty_size. Fails only on a text its font cannot measure.
write::Result<std::vector<LineBox>> wrap(std::span<const StyledRun> runs, float width, float empty_size);

}  // namespace quorvel::markdown::wrap
