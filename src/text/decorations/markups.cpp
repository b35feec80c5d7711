// Text-markup annotations: Highlight, Underline and Squiggly, StrikeOut,
// read leniently in /Annots order and carried onto the spans they cover.

#include "text/decorations/markups.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "text/extract/executor.h"

namespace quorvel::text::decorations {
namespace {

// Turns a page's markup annotations into Markup records and then sets flags on the spans their
// rectangles cover. Reading filters each annotation by subtype, flags and optional content, then
// takes its areas and colour through one shared number reader; an entry that cannot be used is
// dropped without affecting the others. Applying compares every rectangle with every span, so
// spans must already have their final boxes.
float fmin2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float fmax2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

// The subtype is read as stored, without resolving a reference. Squiggly folds into Underline, so
// the two cannot be told apart afterwards.
std::optional<MarkupKind> kind_of(const core::Dict& annot) {
  const core::Object* st = annot.get("Subtype");
  const core::Name* n = st ? st->as_name() : nullptr;
  if (!n) return std::nullopt;
  if (*n == "Highlight") return MarkupKind::Highlight;
  if (*n == "Underline" || *n == "Squiggly") return MarkupKind::Underline;
  if (*n == "StrikeOut") return MarkupKind::StrikeOut;
  return std::nullopt;
}

}  // namespace

// Both the array and its elements may be references. One bad element discards the whole array
// rather than shifting the numbers after it, while an empty array gives an empty vector, so
// callers check the size themselves.
std::optional<std::vector<float>> numbers(core::ObjectSource& source, const core::Dict& dict, std::string_view key) {
  const core::Object* entry = dict.get(key);
  if (!entry) return std::nullopt;
  auto value = source.resolve(*entry);
  if (!value || !value->as_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(value->as_array()->size());
  for (const core::Object& e : *value->as_array()) {
    auto item = source.resolve(e);
    if (!item) return std::nullopt;
    float f;
    if (auto i = item->as_int()) {
      f = static_cast<float>(static_cast<double>(*i));
    } else if (auto r = item->as_real()) {
      f = core::narrow_f32(*r);
    } else {
      return std::nullopt;
    }
    // Tested after narrowing, so a number that becomes infinite as a 32-bit float also rejects the
    // array.
    if (!std::isfinite(f)) return std::nullopt;
    out.push_back(f);
  }
  return out;
}

std::vector<Markup> markup_annotations(core::ObjectSource& source, const core::PageRec& page,
                                       const core::oc::OcState* oc) {
  std::vector<Markup> out;
  const core::Object* annots = page.dict.get("Annots");
  if (!annots) return out;
  auto list = source.resolve(*annots);
  if (!list || !list->as_array()) return out;
  for (const core::Object& a : *list->as_array()) {
    auto value = source.resolve(a);
    if (!value || !value->dict_of()) continue;
    const core::Dict& d = *value->dict_of();
    auto kind = kind_of(d);
    if (!kind) continue;
    // Either bit, 0x02 or 0x20, drops the annotation; a missing or non-integer /F keeps it.
    if (const core::Object* f = d.get("F"); f && f->as_int() && (*f->as_int() & 0x22)) continue;
    // Without an optional-content state no annotation is filtered by /OC.
    if (oc) {
      if (const core::Object* v = d.get("OC"); v && !oc->visible_with(source, *v)) continue;
    }
    Markup m;
    m.kind = *kind;
    if (auto q = numbers(source, d, "QuadPoints"); q && q->size() >= 8) {
      // Eight numbers make one quad and leftovers are ignored: 20 numbers give two rectangles.
      for (size_t i = 0; i + 8 <= q->size(); i += 8) {
        // Starts as the first corner and grows over the other three, so corner order does not
        // matter: 10 20, 50 20, 10 8, 50 8 becomes 10, 8 to 50, 20.
        core::Rect r{(*q)[i], (*q)[i + 1], (*q)[i], (*q)[i + 1]};
        for (size_t k = 2; k < 8; k += 2) {
          r.x0 = fmin2(r.x0, (*q)[i + k]);
          r.x1 = fmax2(r.x1, (*q)[i + k]);
          r.y0 = fmin2(r.y0, (*q)[i + k + 1]);
          r.y1 = fmax2(r.y1, (*q)[i + k + 1]);
        }
        m.rects.push_back(r);
      }
    } else {
      auto rect = numbers(source, d, "Rect");
      // With neither usable quads nor a four-number /Rect the annotation is dropped, which keeps
      // rects non-empty in each record returned.
      if (!rect || rect->size() != 4) continue;
      const auto& v = *rect;
      // Opposite corners may come in either order; the edges are sorted here because the overlap
      // tests need low before high.
      m.rects.push_back({fmin2(v[0], v[2]), fmin2(v[1], v[3]), fmax2(v[0], v[2]), fmax2(v[1], v[3])});
    }
    if (auto c = numbers(source, d, "C")) m.color = extract::components_color(*c);
    out.push_back(std::move(m));
  }
  return out;
}

// Flags are only ever set, so overlapping markups add up and one span can be underlined, struck
// and highlighted at once.
void apply_markups(std::vector<TextSpan>& spans, const std::vector<Markup>& markups) {
  for (const Markup& m : markups) {
    for (const core::Rect& r : m.rects) {
      for (TextSpan& s : spans) {
        const float w = s.bbox.x1 - s.bbox.x0, h = s.bbox.y1 - s.bbox.y0;
        if (s.vertical || !(s.size > 0.0f) || !(w > 0.0f)) continue;
        // A span 100 wide and 10 high needs 5 of its height and 60 of its width inside a single
        // rectangle; coverage is not summed over several.
        if (fmin2(s.bbox.y1, r.y1) - fmax2(s.bbox.y0, r.y0) < 0.5f * h) continue;
        if (fmin2(s.bbox.x1, r.x1) - fmax2(s.bbox.x0, r.x0) < 0.6f * w) continue;
        switch (m.kind) {
          case MarkupKind::StrikeOut: s.strikethrough = true; break;
          case MarkupKind::Underline: s.underline = true; break;
          case MarkupKind::Highlight:
            // An existing highlight keeps its colour, whichever pass set it, so among overlapping
            // annotations the earliest one decides.
            if (!s.highlight) {
              s.highlight = true;
              s.highlight_color = m.color;
            }
            break;
        }
      }
    }
  }
}

}  // namespace quorvel::text::decorations
