// The toolkit generated annotation appearances are written with: an
// annotation's drawing attributes (colours, border, opacity, leader lines,
// line endings) and the content-stream text of lines, shapes, ink strokes,
// text-markup decorations and link borders, wrapped into a form XObject.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/geom.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::render::annot {

using core::Point;
using core::Rect;

// Content text being written. A number that is not finite spoils it: the
// drawing that wrote it gives none.
class Text {
 public:
  Text& operator<<(std::string_view s) {
    out_ += s;
    return *this;
  }
  Text& num(float v);
  // Values joined by single spaces.
  Text& nums(std::initializer_list<float> values);
  Text& nums(const std::vector<float>& values);
  bool ok() const { return ok_; }
  std::string take() && { return std::move(out_); }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
  bool ok_ = true;
};

// Number texts joined by single spaces; "nan" stands in for a value that is not finite.
std::string nums(const std::vector<float>& values);
// A horizontal stroked line "x0 y m x1 y l S".
std::string rule(float x0, float x1, float y);
// Four Bézier quarter arcs counter-clockwise from the rightmost point, closed.
std::string ellipse_path(Point centre, float rx, float ry);

struct Border {
  enum Style : std::uint8_t { Solid = 0, Dashed = 1, Beveled = 2, Inset = 3, Underline = 4 };
  std::vector<float> dash;
  float horizontal_radius = 0.0f;
  float vertical_radius = 0.0f;
  float width = 1.0f;
  bool explicit_ = false;
  std::uint8_t style = Solid;

  static Border read(core::ObjectSource& source, const core::Dict& annot);
};

struct Leader {
  float length = 0.0f;
  float extension = 0.0f;
  float offset = 0.0f;

  static Leader read(core::ObjectSource& source, const core::Dict& annot);
};

enum class Ending : std::uint8_t {
  None = 0,
  Square = 1,
  Circle = 2,
  Diamond = 3,
  OpenArrow = 4,
  ClosedArrow = 5,
  Butt = 6,
  ROpenArrow = 7,
  RClosedArrow = 8,
  Slash = 9,
};
using Endings = std::pair<Ending, Ending>;

Ending ending_named(std::string_view name);
Endings ending_pair(core::ObjectSource& source, const core::Dict& annot);
// One line ending at tip p: d points away from the line, n is the unit
// perpendicular; its vertices are appended to `points`.
void ending_content(Text& out, Ending ending, Point p, Point d, Point n, bool filled, std::vector<Point>& points,
                    float size);

// A colour operation such as "1 0 0 RG" from a colour array of 1, 3 or 4 numbers.
std::optional<std::string> colour_op(core::ObjectSource& source, const core::Dict& dict, std::string_view key,
                                     bool stroking);
// Dash lengths, all at least 0 and not all zero; otherwise empty.
std::vector<float> dash_array(core::ObjectSource& source, const core::Object& object);
std::optional<std::vector<float>> number_list(core::ObjectSource& source, const core::Object& object);

// A drawn shape's content text and, for most shapes, its bounding box.
struct Drawn {
  Rect box;
  std::string text;
};

struct Paint {
  Border border;
  std::optional<std::string> stroke_colour;
  std::optional<std::string> fill_colour;
  std::optional<float> opacity;  // in [0, 1)
  std::optional<std::array<float, 4>> differences;

  static Paint read(core::ObjectSource& source, const core::Dict& annot);

  bool stroked() const { return stroke_colour && border.width > 0.0f; }
  bool filled() const { return fill_colour.has_value(); }

  void preamble_at(Text& out, float width) const;
  std::optional<Drawn> line(Point a, Point b, const Endings& endings, const Leader& leader) const;
  std::optional<Drawn> polyline(const std::vector<float>& coords, bool closed, const Endings& endings) const;
  std::optional<std::string> outline(const Rect& rect, bool ellipse) const;
  std::optional<Drawn> ink(const std::vector<std::vector<float>>& strokes) const;
  std::optional<Drawn> markup(std::string_view subtype, const std::vector<float>& quads,
                              const std::optional<std::string>& highlight_colour) const;
  std::optional<std::string> link_border(const Rect& rect) const;
};

// A squiggly line draws at most this many segments for one box.
inline constexpr std::size_t kMaxSquiggleSegments = 10000;

// The form XObject around generated content; /Resources carries the "GS"
// graphics state when an opacity or a blend mode is given.
core::Stream form(const Rect& bbox, std::optional<float> opacity, std::optional<std::string_view> blend_mode,
                  std::string content);

}  // namespace quorvel::render::annot
