/*
 * Generates the content-stream operators for annotation shapes: lines with endings and leaders,
 * polygons, ellipses, ink, text markup and link borders. Paint::read collects colours, border and
 * opacity from the annotation dictionary, and the drawing methods write into a Text between a q
 * and a closing Q. A number that is not finite marks the Text as failed, and the drawing method
 * then returns nothing instead of partial content. A Drawn result adds the box of the points used.
 * The content refers to /GS, which form defines, so form has to be given the matching opacity or
 * blend mode.
 */
#include "render/annot/primitives.h"

#include <algorithm>
#include <cmath>

#include "render/annot/number_text.h"
#include "render/executor/numbers.h"

namespace quorvel::render::annot {

namespace {

using executor::dict_f32;
using executor::floats_from;
using executor::num_f32;

// 4(√2 − 1)/3 as the nearest 32-bit float.
constexpr float kKappa = 0.5522848f;

Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
Point operator*(float k, Point a) { return {k * a.x, k * a.y}; }

// The smallest box of the points, grown on every side by `margin`.
Rect box_of(const std::vector<Point>& points, float margin) {
  // The first point seeds the box, so the list must not be empty; callers return early or add
  // their points before coming here.
  Rect r{points[0].x, points[0].y, points[0].x, points[0].y};
  for (const Point& p : points) {
    r.x0 = std::min(r.x0, p.x), r.y0 = std::min(r.y0, p.y);
    r.x1 = std::max(r.x1, p.x), r.y1 = std::max(r.y1, p.y);
  }
  return {r.x0 - margin, r.y0 - margin, r.x1 + margin, r.y1 + margin};
}

void point_op(Text& out, Point p, std::string_view op) {
  out.num(p.x) << " ";
  out.num(p.y) << " " << op << "\n";
}

std::optional<std::string> done(Text&& t) {
  if (!t.ok()) return std::nullopt;
  return std::move(t).take();
}

// The box is tested apart from the text, because adding the margin can overflow to infinity even
// when each printed coordinate was finite.
std::optional<Drawn> drawn(Text&& t, const Rect& box) {
  if (!t.ok() || !std::isfinite(box.x0) || !std::isfinite(box.y0) || !std::isfinite(box.x1) || !std::isfinite(box.y1)) {
    return std::nullopt;
  }
  return Drawn{box, std::move(t).take()};
}

// Six times the line width, at least 4, but no longer than the segment the ending sits on. Width 1
// gives 6, width 0.5 gives 4 instead of 3, and width 1 on a segment of length 5 gives 5.
float ending_size(float width, float length) { return std::min(std::max(6.0f * width, 4.0f), length); }

void rule_into(Text& out, float x0, float x1, float y) {
  out.num(x0) << " ";
  out.num(y) << " m ";
  out.num(x1) << " ";
  out.num(y) << " l S\n";
}

// Four Bezier quarters, counterclockwise from the rightmost point, with control points kKappa of a
// radius along the tangents. For a circle of radius 10 at the origin the first quarter leaves (10,
// 0), is steered by about (10, 5.52) and (5.52, 10), and ends at (0, 10). Only the path is
// written; the caller adds the painting operator.
void ellipse_into(Text& out, Point c, float rx, float ry) {
  const float k = kKappa;
  out.nums({c.x + rx, c.y}) << " m\n";
  out.nums({c.x + rx, c.y + k * ry, c.x + k * rx, c.y + ry, c.x, c.y + ry}) << " c\n";
  out.nums({c.x - k * rx, c.y + ry, c.x - rx, c.y + k * ry, c.x - rx, c.y}) << " c\n";
  out.nums({c.x - rx, c.y - k * ry, c.x - k * rx, c.y - ry, c.x, c.y - ry}) << " c\n";
  out.nums({c.x + k * rx, c.y - ry, c.x + rx, c.y - k * ry, c.x + rx, c.y}) << " c\n";
  out << "h\n";
}

}  // namespace

// append_number adds nothing for a value that is not finite, so the text would lack an operand.
// The flag is not set back here, which lets callers chain freely and test ok() once at the end.
Text& Text::num(float v) {
  if (!append_number(out_, v)) ok_ = false;
  return *this;
}

// Spaces go between the values and not after the last, so the caller supplies the one before its
// operator.
Text& Text::nums(std::initializer_list<float> values) {
  bool first = true;
  for (float v : values) {
    if (!first) out_ += ' ';
    first = false;
    num(v);
  }
  return *this;
}

Text& Text::nums(const std::vector<float>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out_ += ' ';
    num(values[i]);
  }
  return *this;
}

// Has no failure flag to set, so a value that is not finite is written as "nan" and the list keeps
// its number of entries.
std::string nums(const std::vector<float>& values) {
  std::string s;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) s += ' ';
    if (!append_number(s, values[i])) s += "nan";
  }
  return s;
}

std::string rule(float x0, float x1, float y) {
  Text t;
  rule_into(t, x0, x1, y);
  return std::move(t).take();
}

std::string ellipse_path(Point centre, float rx, float ry) {
  Text t;
  ellipse_into(t, centre, rx, ry);
  return std::move(t).take();
}

// The number of components picks the colour space: 1 is gray, 3 is RGB, 4 is CMYK, with upper-case
// operators for stroking and lower-case for filling. [1 0 0] becomes "1 0 0 RG" when stroking. Any
// other count, the empty array included, means no colour and yields nothing.
std::optional<std::string> colour_op(core::ObjectSource& source, const core::Dict& dict, std::string_view key,
                                     bool stroking) {
  const core::Object* v = dict.get(key);
  if (!v) return std::nullopt;
  auto r = source.resolve(*v);
  const core::Array* a = r ? r->as_array() : nullptr;
  if (!a) return std::nullopt;
  std::string_view op;
  switch (a->size()) {
    case 1: op = stroking ? "G" : "g"; break;
    case 3: op = stroking ? "RG" : "rg"; break;
    case 4: op = stroking ? "K" : "k"; break;
    default: return std::nullopt;
  }
  std::vector<float> c;
  for (const core::Object& e : *a) {
    auto n = num_f32(source, e);
    // One entry that is not a number discards the whole colour; values out of range are merely
    // clamped, so 1.5 becomes 1.
    if (!n) return std::nullopt;
    c.push_back(std::clamp(*n, 0.0f, 1.0f));
  }
  return nums(c) + " " + std::string(op);
}

// An empty result stands for a solid line. It is returned for anything but an array, for an entry
// that is negative or not a number, and for an array of zeros alone, since PDF does not allow such
// dash patterns. [0 3] is kept.
std::vector<float> dash_array(core::ObjectSource& source, const core::Object& object) {
  auto r = source.resolve(object);
  const core::Array* a = r ? r->as_array() : nullptr;
  if (!a) return {};
  std::vector<float> out;
  bool any = false;
  for (const core::Object& e : *a) {
    auto n = num_f32(source, e);
    if (!n || *n < 0.0f) return {};
    any = any || *n != 0.0f;
    out.push_back(*n);
  }
  return any ? out : std::vector<float>{};
}

// An empty array gives an empty list, which differs from the nullopt returned when the object is
// not an array or an entry is not a number.
std::optional<std::vector<float>> number_list(core::ObjectSource& source, const core::Object& object) {
  auto r = source.resolve(object);
  const core::Array* a = r ? r->as_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<float> out;
  out.reserve(a->size());
  for (const core::Object& e : *a) {
    auto n = num_f32(source, e);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// A BS dictionary takes precedence: once it resolves to one, the Border array is not looked at.
// With neither present the defaults come back and explicit_ is not set, which is how link_border
// knows that no border was stated.
Border Border::read(core::ObjectSource& source, const core::Dict& annot) {
  Border b;
  if (const core::Object* bs = annot.get("BS")) {
    if (auto d = source.resolve(*bs); d && d->as_dict()) {
      const core::Dict& s = *d->as_dict();
      if (auto w = dict_f32(source, s, "W")) b.width = std::max(*w, 0.0f);
      if (const core::Object* st = s.get("S")) {
        auto name = source.resolve(*st);
        const core::Name* n = name ? name->as_name() : nullptr;
        if (n && n->view().size() == 1) {
          switch (n->view()[0]) {
            case 'D': b.style = Dashed; break;
            case 'B': b.style = Beveled; break;
            case 'I': b.style = Inset; break;
            case 'U': b.style = Underline; break;
            default: break;
          }
        }
      }
      if (b.style == Dashed) {
        const core::Object* dash = s.get("D");
        // Without a D entry the dash is 3. An entry that dash_array refuses leaves the list empty,
        // and preamble_at then writes no dash, so the line is solid.
        b.dash = dash ? dash_array(source, *dash) : std::vector<float>{3.0f};
      }
      b.explicit_ = true;
      return b;
    }
  }
  if (const core::Object* border = annot.get("Border")) {
    if (auto r = source.resolve(*border); r && r->as_array()) {
      const core::Array& a = *r->as_array();
      // Entries that are absent, negative or not numbers count as radius 0, which means square
      // corners.
      auto radius = [&](std::size_t i) {
        if (i >= a.size()) return 0.0f;
        auto n = num_f32(source, a[i]);
        return n ? std::max(*n, 0.0f) : 0.0f;
      };
      b.horizontal_radius = radius(0);
      b.vertical_radius = radius(1);
      if (a.size() > 2) {
        auto w = num_f32(source, a[2]);
        b.width = w ? std::max(*w, 0.0f) : 1.0f;
      }
      if (a.size() >= 4) {
        // The fourth entry decides the style: [0 0 2 [3 2]] gives width 2 with dashes 3 2, while
        // an unusable or empty dash array gives Solid.
        b.dash = dash_array(source, a[3]);
        b.style = b.dash.empty() ? Solid : Dashed;
      }
      b.explicit_ = true;
    }
  }
  return b;
}

// The length keeps its sign, which says on which side of the end points the line is drawn.
// Extension and offset are plain distances and are raised to at least 0; Paint::line applies the
// sign to them.
Leader Leader::read(core::ObjectSource& source, const core::Dict& annot) {
  Leader l;
  l.length = dict_f32(source, annot, "LL").value_or(0.0f);
  l.extension = std::max(dict_f32(source, annot, "LLE").value_or(0.0f), 0.0f);
  l.offset = std::max(dict_f32(source, annot, "LLO").value_or(0.0f), 0.0f);
  return l;
}

// The match is exact and case-sensitive, and an unknown name means no ending.
Ending ending_named(std::string_view name) {
  static constexpr std::pair<std::string_view, Ending> kNames[] = {
      {"Square", Ending::Square},       {"Circle", Ending::Circle},         {"Diamond", Ending::Diamond},
      {"OpenArrow", Ending::OpenArrow}, {"ClosedArrow", Ending::ClosedArrow}, {"Butt", Ending::Butt},
      {"ROpenArrow", Ending::ROpenArrow}, {"RClosedArrow", Ending::RClosedArrow}, {"Slash", Ending::Slash},
  };
  for (const auto& [n, e] : kNames) {
    if (n == name) return e;
  }
  return Ending::None;
}

// An LE that is absent or not an array gives no endings; an array of one entry leaves the second
// end plain.
Endings ending_pair(core::ObjectSource& source, const core::Dict& annot) {
  const core::Object* le = annot.get("LE");
  if (!le) return {Ending::None, Ending::None};
  auto r = source.resolve(*le);
  const core::Array* a = r ? r->as_array() : nullptr;
  if (!a) return {Ending::None, Ending::None};
  auto at = [&](std::size_t i) {
    if (i >= a->size()) return Ending::None;
    const core::Name* n = (*a)[i].as_name();
    return n ? ending_named(n->view()) : Ending::None;
  };
  return {at(0), at(1)};
}

// Draws one ending at p, where d is the unit direction pointing out of the line at that end and n
// the unit normal. Vertices are also added to `points`, so the caller's box takes them in. The
// closing operator tells the shapes apart: b closes, fills and strokes, s closes and strokes, and
// S leaves the path open.
void ending_content(Text& out, Ending ending, Point p, Point d, Point n, bool filled, std::vector<Point>& points,
                    float size) {
  const float h = size / 2.0f;
  const char* closing = filled ? "b" : "s";
  std::vector<Point> v;
  switch (ending) {
    case Ending::None: return;
    case Ending::Circle:
      ellipse_into(out, p, h, h);
      out << (filled ? "B\n" : "S\n");
      points.push_back(p + h * (d + n));
      points.push_back(p - h * (d + n));
      return;
    case Ending::Square: v = {p + h * d + h * n, p + h * d - h * n, p - h * d - h * n, p - h * d + h * n}; break;
    case Ending::Diamond: v = {p + h * d, p - h * n, p - h * d, p + h * n}; break;
    case Ending::OpenArrow:
      // With p at (100, 0), d = (1, 0), n = (0, -1) and size 6 the arrow runs (94, -3), (100, 0),
      // (94, 3): its wings lie back along the line.
      v = {p - size * d + h * n, p, p - size * d - h * n};
      closing = "S";
      break;
    case Ending::ClosedArrow: v = {p - size * d + h * n, p, p - size * d - h * n}; break;
    case Ending::Butt:
      v = {p + h * n, p - h * n};
      closing = "S";
      break;
    case Ending::ROpenArrow:
      // The reversed arrows add size * d instead of subtracting it, so their wings lie beyond the
      // tip.
      v = {p + size * d + h * n, p, p + size * d - h * n};
      closing = "S";
      break;
    case Ending::RClosedArrow: v = {p + size * d + h * n, p, p + size * d - h * n}; break;
    case Ending::Slash: {
      // The factors are the cosine and sine of 60 degrees, so the stroke stands at that angle to
      // the line.
      const Point w = 0.5f * d + 0.8660254f * n;
      v = {p + h * w, p - h * w};
      closing = "S";
      break;
    }
  }
  for (std::size_t i = 0; i < v.size(); ++i) point_op(out, v[i], i == 0 ? "m" : "l");
  out << closing << "\n";
  points.insert(points.end(), v.begin(), v.end());
}

Paint Paint::read(core::ObjectSource& source, const core::Dict& annot) {
  Paint p;
  p.stroke_colour = colour_op(source, annot, "C", true);
  p.fill_colour = colour_op(source, annot, "IC", false);
  p.border = Border::read(source, annot);
  // An opacity of exactly 1 is not stored, since it needs no graphics state; values outside 0 to 1
  // are ignored.
  if (auto ca = dict_f32(source, annot, "CA"); ca && *ca >= 0.0f && *ca < 1.0f) p.opacity = *ca;
  if (auto rd = floats_from(source, annot.get("RD"), 4)) p.differences = std::array<float, 4>{(*rd)[0], (*rd)[1], (*rd)[2], (*rd)[3]};
  return p;
}

// Opens the q that the caller must close with Q, and sets state before any path begins, because
// PDF does not allow these operators between building a path and painting it. The width is a
// parameter because link_border may draw with another one than border.width.
void Paint::preamble_at(Text& out, float width) const {
  out << "q\n";
  if (opacity) out << "/GS gs\n";
  if (stroked()) {
    out << *stroke_colour << "\n";
    out.num(width) << " w\n";
    if (!border.dash.empty()) out << "[" << nums(border.dash) << "] 0 d\n";
  }
  if (fill_colour) out << *fill_colour << "\n";
}

std::optional<Drawn> Paint::line(Point a, Point b, const Endings& endings, const Leader& leader) const {
  if (!stroked()) return std::nullopt;
  const Point v = b - a;
  const float l2 = v.x * v.x + v.y * v.y;
  const float len = std::sqrt(l2);
  // Coinciding end points have no direction to normalise, and a squared length that overflows
  // would make the unit vector useless.
  if (l2 == 0.0f || !std::isfinite(len)) return std::nullopt;
  const Point u{v.x / len, v.y / len};
  // The direction turned a quarter clockwise: a line running right has u = (1, 0) and n = (0, -1),
  // so a positive leader length moves it down.
  const Point n{u.y, -u.x};
  const Point a2 = a + leader.length * n, b2 = b + leader.length * n;
  std::vector<Point> points = {a, b, a2, b2};
  Text t;
  preamble_at(t, border.width);
  t.nums({a2.x, a2.y}) << " m ";
  t.nums({b2.x, b2.y}) << " l S\n";
  if (leader.length != 0.0f) {
    const float s = leader.length > 0.0f ? 1.0f : -1.0f;
    // Each leader starts `offset` away from its end point and runs `extension` past the drawn
    // line. Length 10, offset 2 and extension 3 give a stroke from 2 to 13 along n, with the line
    // at 10; length -10 mirrors this to -2 and -13.
    const float o = s * leader.offset, e = leader.length + s * leader.extension;
    for (const Point p : {a, b}) {
      const Point from = p + o * n, to = p + e * n;
      t.nums({from.x, from.y}) << " m ";
      t.nums({to.x, to.y}) << " l S\n";
      points.push_back(from);
      points.push_back(to);
    }
  }
  const float size = ending_size(border.width, len);
  // The first end faces away from the second, so its direction is reversed.
  ending_content(t, endings.first, a2, Point{-u.x, -u.y}, n, filled(), points, size);
  ending_content(t, endings.second, b2, u, n, filled(), points, size);
  t << "Q\n";
  return drawn(std::move(t), box_of(points, border.width + size));
}

std::optional<Drawn> Paint::polyline(const std::vector<float>& coords, bool closed, const Endings& endings) const {
  // Coordinates come in x, y pairs; an odd one left at the end is ignored.
  const std::size_t m = coords.size() / 2;
  if (m < 2) return std::nullopt;
  std::string_view op;
  // An open path is not filled even when there is a fill colour, which then serves only its
  // endings. Without a fill the path needs a stroke colour, or there is nothing to draw.
  if (!filled() || !closed) {
    op = closed ? "s" : "S";
    if (!stroked()) return std::nullopt;
  } else {
    op = stroked() ? "b" : "f";
  }
  std::vector<Point> points;
  for (std::size_t i = 0; i < m; ++i) points.push_back({coords[2 * i], coords[2 * i + 1]});
  Text t;
  preamble_at(t, border.width);
  for (std::size_t i = 0; i < m; ++i) point_op(t, points[i], i == 0 ? "m" : "l");
  t << op << "\n";
  float size = 0.0f;
  if (!closed) {
    const Point tips[2] = {points[0], points[m - 1]};
    const Point neighbours[2] = {points[1], points[m - 2]};
    const Ending which[2] = {endings.first, endings.second};
    for (int k = 0; k < 2; ++k) {
      const Point v = tips[k] - neighbours[k];
      const float l2 = v.x * v.x + v.y * v.y;
      const float len = std::sqrt(l2);
      // A tip that coincides with its neighbour gives no direction, so that ending is left out and
      // the rest is still drawn.
      if (l2 == 0.0f || !std::isfinite(len)) continue;
      const Point d{v.x / len, v.y / len};
      const Point n{d.y, -d.x};
      size = ending_size(border.width, len);
      ending_content(t, which[k], tips[k], d, n, filled(), points, size);
    }
  }
  t << "Q\n";
  return drawn(std::move(t), box_of(points, border.width + size));
}

std::optional<std::string> Paint::outline(const Rect& r, bool ellipse) const {
  std::string_view op;
  if (!filled()) {
    op = "S";
    if (!stroked()) return std::nullopt;
  } else {
    op = stroked() ? "B" : "f";
  }
  // A stroke is centred on its path, so the shape moves inward by half the width to stay within r.
  // A side from 0 to 100 with width 4 is drawn from 2 to 98. A shape that is only filled uses the
  // full rectangle.
  const float c = stroked() ? border.width / 2.0f : 0.0f;
  const Rect in{r.x0 + c, r.y0 + c, r.x1 - c, r.y1 - c};
  const float w = in.x1 - in.x0, h = in.y1 - in.y0;
  // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
  if (!(w > 0.0f) || !(h > 0.0f)) return std::nullopt;
  Text t;
  preamble_at(t, border.width);
  if (ellipse) {
    ellipse_into(t, {in.x0 + w / 2.0f, in.y0 + h / 2.0f}, w / 2.0f, h / 2.0f);
  } else {
    t.nums({in.x0, in.y0, w, h}) << " re\n";
  }
  t << op << "\nQ\n";
  return done(std::move(t));
}

std::optional<Drawn> Paint::ink(const std::vector<std::vector<float>>& strokes) const {
  if (!stroked() || strokes.empty()) return std::nullopt;
  Text t;
  preamble_at(t, border.width);
  t << "1 J 1 j\n";
  std::vector<Point> points;
  for (const std::vector<float>& s : strokes) {
    const std::size_t m = s.size() / 2;
    if (m == 0) continue;
    const Point first{s[0], s[1]};
    point_op(t, first, "m");
    points.push_back(first);
    // A line back to the same point has no length, but the round caps set above make it show as a
    // dot.
    if (m == 1) point_op(t, first, "l");
    for (std::size_t i = 1; i < m; ++i) {
      const Point p{s[2 * i], s[2 * i + 1]};
      point_op(t, p, "l");
      points.push_back(p);
    }
    t << "S\n";
  }
  if (points.empty()) return std::nullopt;
  t << "Q\n";
  return drawn(std::move(t), box_of(points, border.width));
}

// Each group of eight numbers is one quadrilateral, reduced to its upright bounding box, so the
// order of its corners does not matter; an incomplete group at the end is ignored. Highlight boxes
// are painted with f, so highlight_colour has to hold a fill operator, while the other kinds use
// the stroking colour.
std::optional<Drawn> Paint::markup(std::string_view subtype, const std::vector<float>& quads,
                                   const std::optional<std::string>& highlight_colour) const {
  const bool highlight = subtype == "Highlight";
  const std::optional<std::string>& colour = highlight ? highlight_colour : stroke_colour;
  if (!colour) return std::nullopt;
  std::vector<Rect> boxes;
  for (std::size_t i = 0; i + 8 <= quads.size(); i += 8) {
    Rect b{quads[i], quads[i + 1], quads[i], quads[i + 1]};
    for (std::size_t k = 2; k < 8; k += 2) {
      b.x0 = std::min(b.x0, quads[i + k]), b.x1 = std::max(b.x1, quads[i + k]);
      b.y0 = std::min(b.y0, quads[i + k + 1]), b.y1 = std::max(b.y1, quads[i + k + 1]);
    }
    boxes.push_back(b);
  }
  if (boxes.empty()) return std::nullopt;
  Text t;
  t << "q\n";
  // A highlight refers to /GS even without an opacity, so its form needs a blend mode or an
  // opacity for that name to exist.
  if (opacity || highlight) t << "/GS gs\n";
  t << *colour << "\n1 w\n";
  std::vector<Point> corners;
  for (const Rect& b : boxes) {
    corners.push_back({b.x0, b.y0});
    corners.push_back({b.x1, b.y1});
    if (highlight) {
      t.nums({b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0}) << " re f\n";
    } else if (subtype == "Underline") {
      // The line is 1 wide, so raising it by half puts its lower edge on the bottom of the box.
      rule_into(t, b.x0, b.x1, b.y0 + 0.5f);
    } else if (subtype == "StrikeOut") {
      rule_into(t, b.x0, b.x1, (b.y0 + b.y1) / 2.0f);
    } else {
      // Other subtypes get a zigzag whose height and step are a quarter of the box height. A box
      // from (0, 0) to (10, 8) has a = 2 and runs (0, 2), (2, 0), (4, 2), (6, 0), (8, 2), (10, 0).
      const float a = (b.y1 - b.y0) / 4.0f;
      if (!(b.x1 > b.x0) || !(a > 0.0f) || !std::isfinite(a)) continue;
      point_op(t, {b.x0, b.y0 + a}, "m");
      float x = b.x0;
      bool low = true;
      // A step below the float spacing at x would never advance, and a very
      // wide box would draw without bound: stop at either.
      for (std::size_t segments = 0; x < b.x1 && segments < kMaxSquiggleSegments; ++segments) {
        const float next = std::min(x + a, b.x1);
        if (!(next > x)) break;
        x = next;
        point_op(t, {x, low ? b.y0 : b.y0 + a}, "l");
        low = !low;
      }
      t << "S\n";
    }
  }
  t << "Q\n";
  return drawn(std::move(t), box_of(corners, 1.0f));
}

std::optional<std::string> Paint::link_border(const Rect& r) const {
  if (!border.explicit_ || !stroked()) return std::nullopt;
  const float w0 = r.x1 - r.x0, h0 = r.y1 - r.y0;
  if (!(w0 > 0.0f) || !(h0 > 0.0f)) return std::nullopt;
  // A border wider than half the shorter side would cover the rectangle, so width 1 is used
  // instead. On a 100 by 10 link, 5 is kept and 6 becomes 1.
  const float w = border.width > std::min(w0, h0) / 2.0f ? 1.0f : border.width;
  const float x0 = r.x0 + w / 2.0f, y0 = r.y0 + w / 2.0f, x1 = r.x1 - w / 2.0f, y1 = r.y1 - w / 2.0f;
  Text t;
  preamble_at(t, w);
  if (border.style == Border::Underline) {
    rule_into(t, x0, x1, y0);
  } else {
    // Each radius is capped at half its side so that opposite corners cannot overlap; if either is
    // 0, a plain rectangle is drawn.
    const float rx = std::min(border.horizontal_radius, (x1 - x0) / 2.0f);
    const float ry = std::min(border.vertical_radius, (y1 - y0) / 2.0f);
    if (rx <= 0.0f || ry <= 0.0f) {
      t.nums({x0, y0, x1 - x0, y1 - y0}) << " re\n";
    } else {
      const float k = kKappa;
      // Runs counterclockwise from the left end of the bottom edge, each straight side followed by
      // a quarter curve built like those of ellipse_into.
      t.nums({x0 + rx, y0}) << " m\n";
      t.nums({x1 - rx, y0}) << " l\n";
      t.nums({x1 - rx + k * rx, y0, x1, y0 + ry - k * ry, x1, y0 + ry}) << " c\n";
      t.nums({x1, y1 - ry}) << " l\n";
      t.nums({x1, y1 - ry + k * ry, x1 - rx + k * rx, y1, x1 - rx, y1}) << " c\n";
      t.nums({x0 + rx, y1}) << " l\n";
      t.nums({x0 + rx - k * rx, y1, x0, y1 - ry + k * ry, x0, y1 - ry}) << " c\n";
      t.nums({x0, y0 + ry}) << " l\n";
      t.nums({x0, y0 + ry - k * ry, x0 + rx - k * rx, y0, x0 + rx, y0}) << " c\n";
      t << "h\n";
    }
    t << "S\n";
  }
  t << "Q\n";
  return done(std::move(t));
}

core::Stream form(const Rect& bbox, std::optional<float> opacity, std::optional<std::string_view> blend_mode,
                  std::string content) {
  core::Dict d;
  d.insert(core::Name("Type"), core::Object::name("XObject"));
  d.insert(core::Name("Subtype"), core::Object::name("Form"));
  d.insert(core::Name("BBox"), core::Object(core::Array{core::Object(double{bbox.x0}), core::Object(double{bbox.y0}),
                                                        core::Object(double{bbox.x1}), core::Object(double{bbox.y1})}));
  // The resources define the one name the content may use, GS, and are left out when neither value
  // is given. Opacity is stored twice because CA applies to strokes and ca to fills.
  if (opacity || blend_mode) {
    core::Dict gs;
    if (opacity) {
      gs.insert(core::Name("CA"), core::Object(double{*opacity}));
      gs.insert(core::Name("ca"), core::Object(double{*opacity}));
    }
    if (blend_mode) gs.insert(core::Name("BM"), core::Object::name(*blend_mode));
    core::Dict states;
    states.insert(core::Name("GS"), core::Object(std::move(gs)));
    core::Dict resources;
    resources.insert(core::Name("ExtGState"), core::Object(std::move(states)));
    d.insert(core::Name("Resources"), core::Object(std::move(resources)));
  }
  core::Bytes data(core::ByteVec(content.begin(), content.end()));
  // The data is stored unfiltered, so Length is its plain size, taken before the bytes are moved
  // into the stream.
  d.insert(core::Name("Length"), core::Object(static_cast<std::int64_t>(data.size())));
  return core::Stream{std::move(d), std::move(data)};
}

}  // namespace quorvel::render::annot
