/*
 * Builds an appearance from an annotation's own entries. The subtype chooses which geometry entry
 * is read, a Paint method turns that geometry into content text, and form() wraps the text
 * together with its box, the opacity and, for highlights, a blend mode. Two optionals, box and
 * text, are filled along the way, and a stream results only when both are set. An entry that is
 * absent or malformed ends the work with no stream instead of a partial drawing.
 */
#include "render/annot/synthesized.h"

#include <algorithm>
#include <cmath>

#include "render/annot/primitives.h"
#include "render/executor/numbers.h"

namespace quorvel::render::annot {

namespace {

// Needs at least four numbers. The corners may come in either order: 10 50 0 20 becomes 0 20 10
// 50.
Rect normalised(const std::vector<float>& r) {
  return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

std::optional<std::vector<float>> list_entry(core::ObjectSource& source, const core::Dict& annot, std::string_view key) {
  const core::Object* v = annot.get(key);
  if (!v) return std::nullopt;
  return number_list(source, *v);
}

// The drawn rectangle of a square or circle: /Rect less /RD when that leaves anything.
Rect drawn_rect(const Rect& r, const std::optional<std::array<float, 4>>& rd) {
  if (!rd) return r;
  auto at_least_zero = [](float v) { return v > 0.0f ? v : 0.0f; };  // NaN counts as 0
  // The insets run left, top, right, bottom, with y growing upwards: 0 0 100 50 less 10 5 20 15
  // gives 10 15 80 45.
  const float left = r.x0 + at_least_zero((*rd)[0]), top = r.y1 - at_least_zero((*rd)[1]);
  const float right = r.x1 - at_least_zero((*rd)[2]), bottom = r.y0 + at_least_zero((*rd)[3]);
  if (left >= right || bottom >= top) return r;
  return {left, bottom, right, top};
}

}  // namespace

std::optional<std::vector<std::vector<float>>> ink_list(core::ObjectSource& source, const core::Dict& annot) {
  const core::Object* v = annot.get("InkList");
  if (!v) return std::nullopt;
  auto r = source.resolve(*v);
  const core::Array* a = r ? r->as_array() : nullptr;
  if (!a) return std::nullopt;
  std::vector<std::vector<float>> strokes;
  for (const core::Object& e : *a) {
    auto s = number_list(source, e);
    if (!s) return std::nullopt;
    strokes.push_back(std::move(*s));
  }
  // An empty array reaches this point and gives an empty list, distinct from the none of a missing
  // entry.
  return strokes;
}

std::optional<core::Stream> synthesized(core::ObjectSource& source, const core::Dict& annot) {
  const core::Object* st = annot.get("Subtype");
  const core::Name* subtype = st ? st->as_name() : nullptr;
  if (!subtype) return std::nullopt;
  const Paint paint = Paint::read(source, annot);
  const std::string_view s = subtype->view();
  std::optional<Rect> box;
  std::optional<std::string> text;
  // Sets box and text together, so a drawing that failed leaves both empty for the final check.
  auto take = [&](std::optional<Drawn> d) {
    if (!d) return;
    box = d->box;
    text = std::move(d->text);
  };
  if (s == "Square" || s == "Circle" || s == "Link") {
    auto rect = executor::floats_from(source, annot.get("Rect"), 4);
    if (!rect) return std::nullopt;
    box = normalised(*rect);
    // The box stays the whole /Rect even when /RD shrinks the drawn shape.
    text = s == "Link" ? paint.link_border(*box) : paint.outline(drawn_rect(*box, paint.differences), s == "Circle");
  } else if (s == "Line") {
    auto l = executor::floats_from(source, annot.get("L"), 4);
    if (!l) return std::nullopt;
    take(paint.line({(*l)[0], (*l)[1]}, {(*l)[2], (*l)[3]}, ending_pair(source, annot), Leader::read(source, annot)));
  } else if (s == "PolyLine" || s == "Polygon") {
    auto vertices = list_entry(source, annot, "Vertices");
    if (!vertices) return std::nullopt;
    const Endings endings = s == "PolyLine" ? ending_pair(source, annot) : Endings{Ending::None, Ending::None};
    take(paint.polyline(*vertices, s == "Polygon", endings));
  } else if (s == "Ink") {
    auto strokes = ink_list(source, annot);
    if (!strokes) return std::nullopt;
    take(paint.ink(*strokes));
  } else if (s == "Highlight" || s == "Underline" || s == "StrikeOut" || s == "Squiggly") {
    auto quads = list_entry(source, annot, "QuadPoints");
    if (!quads) return std::nullopt;
    take(paint.markup(s, *quads, colour_op(source, annot, "C", false)));
  } else {
    return std::nullopt;
  }
  // Squares, circles and links set the box before drawing, so the text has to be tested as well.
  if (!text || !box) return std::nullopt;
  const std::optional<std::string_view> blend = s == "Highlight" ? std::optional<std::string_view>("Multiply") : std::nullopt;
  return form(*box, paint.opacity, blend, std::move(*text));
}

}  // namespace quorvel::render::annot
