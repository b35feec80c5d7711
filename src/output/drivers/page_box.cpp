/*
 * Drops spans and rulings that lie wholly off the page, erasing them in place and leaving the rest
 * in order. Both entry points build the same grown crop box and ask whether the item's extent
 * meets it, so partial overlap is enough to stay.
 */
#include "output/drivers/page_box.h"

#include <cmath>

#include "output/model/floats.h"

namespace quorvel::output {

namespace {

struct Grown {
  float x0, y0, x1, y1;
  explicit Grown(const core::Rect& r)
      : x0(nan_min(r.x0, r.x1) - 1.0f), y0(nan_min(r.y0, r.y1) - 1.0f), x1(nan_max(r.x0, r.x1) + 1.0f),
        y1(nan_max(r.y0, r.y1) + 1.0f) {}
  // Touching counts as meeting; a NaN pair never meets.
  bool meets(float ax, float bx, float ay, float by) const {
    // Corners may come in either order. With a crop box from 0 to 612 across, the limits are -1
    // and 613: an item spanning 612.5 to 700 stays, one starting at 613.5 goes.
    return nan_max(ax, bx) >= x0 && nan_min(ax, bx) <= x1 && nan_max(ay, by) >= y0 && nan_min(ay, by) <= y1;
  }
};

}  // namespace

void retain_spans_on_page(std::vector<text::TextSpan>& spans, const core::PageRec& page) {
  Grown box(page.crop_box);
  std::erase_if(spans, [&](const text::TextSpan& s) { return !box.meets(s.bbox.x0, s.bbox.x1, s.bbox.y0, s.bbox.y1); });
}

void retain_rulings_on_page(std::vector<text::Ruling>& rulings, const core::PageRec& page) {
  Grown box(page.crop_box);
  std::erase_if(rulings, [&](const text::Ruling& r) { return !box.meets(r.x0, r.x1, r.y0, r.y1); });
}

}  // namespace quorvel::output
