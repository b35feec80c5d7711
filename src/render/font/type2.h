#pragma once
// Type 2 charstrings (Adobe Technical Note 5177): the outline of one CFF
// glyph as segments in charstring units. Hints only as far as skipping hint
// masks; no widths; work bounded by operand, nesting and operation limits.

#include <cstdint>
#include <span>
#include <vector>

#include "render/font/cff.h"
#include "render/font/seg.h"

namespace quorvel::render::cff {

enum class Outcome { Continue, Stop };

class Type2Interpreter {
 public:
  static constexpr std::size_t kMaxStack = 48;
  static constexpr std::uint32_t kMaxDepth = 10;
  static constexpr std::uint32_t kMaxOps = 50000;

  Type2Interpreter(const Index& global_subrs, const Index* local_subrs);

  Outcome exec(std::span<const std::uint8_t> code);
  Outcome call_subr(const Index* subrs, std::int32_t number);
  void moveto(float dx, float dy);
  void lineto(float dx, float dy);
  void curveto(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3);
  void exec_hhcurveto();
  void exec_vvcurveto();
  void exec_alternating_curve(bool horizontal);

  std::vector<double> stack;
  Segs glyph_segments;
  const Index& global_subrs;
  const Index* local_subrs;
  std::int32_t global_bias;
  std::int32_t local_bias;
  SegPoint current_point;
  std::uint32_t hint_count = 0;
  std::uint32_t depth = 0;
  std::uint32_t op_count = 0;
  bool width_seen = false;
  bool open_path = false;
  // The width operand the first stack-clearing operator carried, if any.
  std::optional<double> width_arg;

  // The accented-glyph form of endchar (adx ady bchar achar) seen while
  // running; the caller composes it (see glyph_outline).
  struct Seac {
    float adx, ady;
    std::int32_t bchar, achar;
  };
  std::optional<Seac> seac;

 private:
  void flex_op(std::uint8_t b1);
  void exec_same_axis_curves(bool horizontal);
  void width_check(bool has_width);
  double arg(std::size_t i) const { return i < stack.size() ? stack[i] : 0.0; }
};

std::int32_t subr_bias(std::size_t count);

// Appends the outline of glyph gid: runs its charstring with the right local
// Subrs and closes a path left open. An endchar in the accented-glyph form
// composes the StandardEncoding base and accent glyphs, as Type 1 seac does.
void glyph_outline(const CffFont& font, std::uint32_t gid, Segs& out);

// Glyph gid's advance in charstring units (the width operand plus
// nominalWidthX, else defaultWidthX); none when the glyph has no charstring.
std::optional<float> glyph_width(const CffFont& font, std::uint32_t gid);

}  // namespace quorvel::render::cff
