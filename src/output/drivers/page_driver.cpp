/*
 * Lays out one page whose text may run in any of the four quarter-turn directions. Spans are
 * sorted into groups by rotation, copied with their coordinates turned upright, and laid out group
 * by group; the resulting boxes are turned back to page space and the groups joined from the top
 * of the page down. The single-page entry first drops redrawn text and measures font sizes on what
 * is left, then promotes a title. The layout that takes ready statistics does neither, so its
 * caller must do both.
 */
#include "output/drivers/page_driver.h"

#include <bit>
#include <cstdint>
#include <cmath>
#include <string_view>

#include "output/blocks/title.h"
#include "output/drivers/upright.h"
#include "output/model/floats.h"

namespace quorvel::output {

namespace {

// The text is a view into the span, so a key must not outlive the spans. Size is compared bit by
// bit and rotation as given: sizes differing in the last bit, or rotations 0 and 360, make
// different keys.
struct RedrawKey {
  std::string_view text;
  uint32_t size_bits;
  int32_t rotation;
  bool operator==(const RedrawKey&) const = default;
};
struct RedrawHash {
  size_t operator()(const RedrawKey& k) const {
    size_t h = std::hash<std::string_view>{}(k.text);
    return h ^ (static_cast<size_t>(k.size_bits) * 0x9E3779B97F4A7C15ull) ^ static_cast<size_t>(k.rotation);
  }
};

// The four quarter turns that make text of each rotation read left to right.
core::Point turn(int group, float x, float y) {
  switch (group) {
    case 1: return {y, -x};
    case 2: return {-x, -y};
    case 3: return {-y, x};
    default: return {x, y};
  }
}
// The turn that undoes group g's.
int inverse(int group) { return group == 1 ? 3 : group == 3 ? 1 : group; }

// Turning swaps which corner is lower, so the corners are put in order again. Group 1 takes (10,
// 20, 30, 50) to corners (20, -10) and (50, -30), hence the box (20, -30, 50, -10).
Box turn_box(int group, const Box& b) {
  core::Point p = turn(group, b.x0, b.y0), q = turn(group, b.x1, b.y1);
  return {nan_min(p.x, q.x), nan_min(p.y, q.y), nan_max(p.x, q.x), nan_max(p.y, q.y)};
}

// Adding 4 before the second remainder brings negative angles into 0 to 3: -90 gives -1, then 3,
// and 450 gives 5, then 1. Division truncates, so 45 falls in group 0.
int group_of(int32_t rotation) { return static_cast<int>(((rotation / 90) % 4 + 4) % 4); }

// Vertical writing reads as text turned a quarter clockwise: each column top
// to bottom, the columns right to left. It is laid out in that group.
int group_of(const text::TextSpan& s) { return group_of(s.vertical ? s.rotation + 270 : s.rotation); }

text::TextSpan upright_copy(const text::TextSpan& s, int group) {
  text::TextSpan c = s.clone();
  if (group == 0) return c;
  core::Point p = turn(group, s.x, s.y), e = turn(group, s.end_x, s.end_y);
  c.x = p.x;
  c.y = p.y;
  c.end_x = e.x;
  c.end_y = e.y;
  if (s.vertical) {
    // A column's box already spans its glyphs across the pen's path.
    core::Point a = turn(group, s.bbox.x0, s.bbox.y0), b = turn(group, s.bbox.x1, s.bbox.y1);
    c.bbox = {nan_min(a.x, b.x), nan_min(a.y, b.y), nan_max(a.x, b.x), nan_max(a.y, b.y)};
    // Ascent and descent are measured again from the turned box, so that baseline plus ascent is
    // still the box top and baseline plus descent its bottom.
    c.ascent = c.bbox.y1 - c.y;
    c.descent = c.bbox.y0 - c.y;
    c.rotation = 0;
    c.glyph_x.clear();
    return c;
  }
  // For horizontal writing the box is rebuilt from the turned pen path and the span's own ascent
  // and descent, not from the old box.
  c.bbox = {nan_min(p.x, e.x), p.y + s.descent, nan_max(p.x, e.x), p.y + s.ascent};
  c.rotation = 0;
  c.glyph_x.clear();
  return c;
}

// The extent is kept in page space although the spans are stored upright, because rulings are
// matched and groups ordered by page position. It starts inverted so that the first span sets it.
struct RotationGroup {
  std::vector<text::TextSpan> spans;
  std::vector<text::Ruling> rulings;
  Box extent{kInf, kInf, -kInf, -kInf};
  float largest = -kInf;
  Box region() const { return {extent.x0 - largest, extent.y0 - largest, extent.x1 + largest, extent.y1 + largest}; }
};

bool holds(const Box& r, float x, float y) { return r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1; }

}  // namespace

std::vector<bool> redrawn(std::span<const text::TextSpan> spans, float tolerance) {
  const size_t n = spans.size();
  std::vector<bool> out(n);
  if (tolerance <= 0.0f || n < 2) return out;
  // The spans kept so far, by text, size and rotation, in a table of open
  // addressing: a slot holds the last kept span of its key, and `earlier`
  // links each kept span to the one kept before it under the same key. No
  // block per key: a page's spans are many and their keys mostly distinct.
  constexpr size_t kNone = SIZE_MAX;
  // The table has at least twice as many slots as spans, rounded up to a power of two so that
  // masking replaces a remainder. Five spans give 16 slots and mask 15. At least half the slots
  // stay empty, which is what ends every probe.
  const size_t mask = std::bit_ceil(2 * n) - 1;
  std::vector<size_t> slot(mask + 1, kNone), earlier(n, kNone);
  const auto key_of = [](const text::TextSpan& s) {
    return RedrawKey{s.text, std::bit_cast<uint32_t>(s.size), s.rotation};
  };
  for (size_t i = 0; i < n; ++i) {
    const auto& s = spans[i];
    const RedrawKey key = key_of(s);
    size_t at = RedrawHash{}(key) & mask;
    while (slot[at] != kNone && !(key_of(spans[slot[at]]) == key)) at = (at + 1) & mask;
    bool twice = false;
    for (size_t j = slot[at]; j != kNone; j = earlier[j]) {
      const auto& k = spans[j];
      float dx = std::fabs(s.x - k.x);
      // Besides the size-scaled tolerance, the shift must be under half the kept span's advance,
      // which protects repeated narrow letters. At size 10 and tolerance 0.1, a shift of 0.9
      // passes the first test but fails the second if the advance is 1.6.
      if (dx <= tolerance * s.size && std::fabs(s.y - k.y) <= tolerance * s.size &&
          dx < 0.5f * std::fabs(k.end_x - k.x)) {
        twice = true;
        break;
      }
    }
    if (twice) {
      out[i] = true;
    } else {
      // Only kept spans enter the chain, so small shifts do not add up. With a limit of 1 and wide
      // text at x 0, 0.8 and 1.6, the second is dropped, but the third is compared with the first
      // and stays.
      earlier[i] = slot[at];
      slot[at] = i;
    }
  }
  return out;
}

std::optional<std::vector<text::TextSpan>> without_redraws(std::span<const text::TextSpan> spans, float tolerance) {
  auto flags = redrawn(spans, tolerance);
  if (std::find(flags.begin(), flags.end(), true) == flags.end()) return std::nullopt;
  std::vector<text::TextSpan> out;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!flags[i]) out.push_back(spans[i].clone());
  }
  return out;
}

PageLayout page_layout_with_stats(std::span<const text::TextSpan> spans, std::span<const text::Ruling> rulings,
                                  const SizeStats& stats, text::ReadingOrder order, const LayoutOptions& o) {
  // The usual page needs no turned copies. A page without spans also takes this path, so its
  // rulings still reach the layout.
  if (std::all_of(spans.begin(), spans.end(), [](const text::TextSpan& s) { return group_of(s) == 0; })) {
    return {upright_page_layout(spans, rulings, stats, order, o)};
  }
  std::array<RotationGroup, 4> groups;
  for (const auto& s : spans) {
    int g = group_of(s);
    auto& G = groups[static_cast<size_t>(g)];
    G.extent = {nan_min(G.extent.x0, s.bbox.x0), nan_min(G.extent.y0, s.bbox.y0), nan_max(G.extent.x1, s.bbox.x1),
                nan_max(G.extent.y1, s.bbox.y1)};
    G.largest = nan_max(G.largest, s.size);
    G.spans.push_back(upright_copy(s, g));
  }
  for (const auto& r : rulings) {
    int g = 0;
    for (int k = 1; k <= 3; ++k) {
      const auto& G = groups[static_cast<size_t>(k)];
      // Both ends must lie in a turned group's region, its extent widened by its largest font
      // size. The first such group wins; any other ruling goes to the unrotated group, and is
      // dropped if that has no spans.
      if (!G.spans.empty() && holds(G.region(), r.x0, r.y0) && holds(G.region(), r.x1, r.y1)) {
        g = k;
        break;
      }
    }
    auto& G = groups[static_cast<size_t>(g)];
    if (G.spans.empty()) continue;
    core::Point a = turn(g, r.x0, r.y0), b = turn(g, r.x1, r.y1);
    G.rulings.push_back({nan_min(a.x, b.x), nan_min(a.y, b.y), nan_max(a.x, b.x), nan_max(a.y, b.y), r.thickness});
  }
  std::vector<std::pair<float, std::vector<Block>>> laid;
  for (int g = 0; g < 4; ++g) {
    auto& G = groups[static_cast<size_t>(g)];
    if (G.spans.empty()) continue;
    auto blocks = upright_page_layout(G.spans, G.rulings, stats, order, o);
    // Boxes go back to page space; line geometry stays upright.
    for (auto& b : blocks) {
      Box& box = bbox_of(b);
      box = turn_box(inverse(g), box);
      if (auto* l = std::get_if<List>(&b)) {
        for (auto& item : l->items) item.bbox = turn_box(inverse(g), item.bbox);
      }
    }
    // The key is the region's top in page space: text reaching up to 700 with a largest size of 12
    // gets 712 and comes before a group at 500.
    laid.push_back({G.region().y1, std::move(blocks)});
  }
  sort_by_key_desc(laid, [](const auto& p) { return p.first; });
  PageLayout out;
  for (auto& [key, blocks] : laid) {
    for (auto& b : blocks) out.blocks.push_back(std::move(b));
  }
  return out;
}

PageLayout page_layout_opts(std::span<const text::TextSpan> spans, std::span<const text::Ruling> rulings,
                            text::ReadingOrder order, const LayoutOptions& o) {
  auto copies = without_redraws(spans, o.redraw_tolerance);
  std::span<const text::TextSpan> kept = copies ? std::span<const text::TextSpan>(*copies) : spans;
  SizeWeights w;
  // Sizes are counted after redraws are removed, so text drawn twice does not weigh double in the
  // statistics.
  w.count(kept);
  SizeStats stats = w.stats(o.heading_min_delta);
  PageLayout layout = page_layout_with_stats(kept, rulings, stats, order, o);
  promote_page_title(layout.blocks, stats.headings.size(), o.bold_heading_max_chars, stats.body, o.page_title_min_gap);
  return layout;
}

}  // namespace quorvel::output
