#pragma once
// One outline segment in the glyph space of a font program (y up): the
// common output of the TrueType glyph reader and both charstring
// interpreters, later flattened through the rasteriser's path builder.

#include <cstdint>
#include <vector>

namespace quorvel::render {

struct SegPoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const SegPoint&, const SegPoint&) = default;
};

struct Seg {
  enum Kind : std::uint8_t { Move = 0, Line = 1, Quad = 2, Cubic = 3, Close = 4 };
  Kind kind = Close;
  // Move/Line use p[0]; Quad uses p[0] (control), p[1]; Cubic uses p[0..2].
  SegPoint p[3] = {};

  static Seg move(SegPoint a) { return {Move, {a, {}, {}}}; }
  static Seg line(SegPoint a) { return {Line, {a, {}, {}}}; }
  static Seg quad(SegPoint c, SegPoint a) { return {Quad, {c, a, {}}}; }
  static Seg cubic(SegPoint c1, SegPoint c2, SegPoint a) { return {Cubic, {c1, c2, a}}; }
  static Seg close() { return {Close, {}}; }

  // Number of point slots the variant uses.
  int point_count() const {
    switch (kind) {
      case Move:
      case Line: return 1;
      case Quad: return 2;
      case Cubic: return 3;
      case Close: return 0;
    }
    return 0;
  }
};

using Segs = std::vector<Seg>;

}  // namespace quorvel::render
