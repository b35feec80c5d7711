#include "text/extract/tiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace quorvel::text::extract {
namespace {

using decorations::Band;

// Device units. A gap between cells is visible (wider than a seam left
// by rounding) and no wider than a drawn rule would be.
constexpr float kMinGap = 0.2f;
constexpr float kMaxGap = 3.0f;
// Neighbour tests made per page at most: a page of thousands of abutting
// boxes is a drawing, and its pairs are not worth more than this.
constexpr uint64_t kMaxTests = uint64_t{1} << 22;

float overlap(float a0, float a1, float b0, float b1) { return std::fmin(a1, b1) - std::fmax(a0, b0); }

struct Sets {
  std::vector<uint32_t> parent;
  explicit Sets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
  uint32_t find(uint32_t i) {
    while (parent[i] != i) {
      parent[i] = parent[parent[i]];
      i = parent[i];
    }
    return i;
  }
  void join(uint32_t a, uint32_t b) { parent[find(a)] = find(b); }
};

// One direction of neighbours: a band's extent along it (from, to) and
// across it, and which of its sides (left, right, below, above) face the
// one before and the one after. Downward runs on negated y.
struct Axis {
  float (*from)(const Band&);
  float (*to)(const Band&);
  float (*across0)(const Band&);
  float (*across1)(const Band&);
  size_t before, after;
};

constexpr Axis kAcross{[](const Band& b) { return b.x0; }, [](const Band& b) { return b.x1; },
                       [](const Band& b) { return b.y0; }, [](const Band& b) { return b.y1; }, 0, 1};
constexpr Axis kDown{[](const Band& b) { return -b.y1; }, [](const Band& b) { return -b.y0; },
                     [](const Band& b) { return b.x0; }, [](const Band& b) { return b.x1; }, 3, 2};

struct Links {
  Sets sets;
  // Half the gap to the neighbour on each side (left, right, below, above);
  // 0 where there is none.
  std::vector<std::array<float, 4>> half;
  std::vector<std::array<uint8_t, 2>> linked;  // has a neighbour across, down
  uint64_t tests = 0;
  explicit Links(size_t n) : sets(n), half(n, {0.0f, 0.0f, 0.0f, 0.0f}), linked(n, {0, 0}) {}
};

void note(float& slot, float gap) { slot = slot == 0.0f ? gap * 0.5f : std::fmin(slot, gap * 0.5f); }

// Joins each band to those starting just past its end along the axis whose
// extents across it mostly agree. False when the test budget ran out.
bool link(const std::vector<Band>& bands, const Axis& ax, size_t which, std::vector<uint32_t>& order, Links& out) {
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return ax.from(bands[a]) < ax.from(bands[b]); });
  for (uint32_t a : order) {
    const Band& A = bands[a];
    const float end = ax.to(A);
    auto it = std::upper_bound(order.begin(), order.end(), end + kMinGap,
                               [&](float v, uint32_t k) { return v < ax.from(bands[k]); });
    for (; it != order.end() && ax.from(bands[*it]) <= end + kMaxGap; ++it) {
      if (++out.tests > kMaxTests) return false;
      const Band& B = bands[*it];
      const float shared = overlap(ax.across0(A), ax.across1(A), ax.across0(B), ax.across1(B));
      const float narrower = std::fmin(ax.across1(A) - ax.across0(A), ax.across1(B) - ax.across0(B));
      if (!(shared >= 0.5f * narrower)) continue;
      const float gap = ax.from(B) - end;
      note(out.half[a][ax.after], gap);
      note(out.half[*it][ax.before], gap);
      out.sets.join(a, *it);
      out.linked[a][which] = 1;
    }
  }
  return true;
}

}  // namespace

void push_tile_rulings(const std::vector<Band>& bands, std::vector<Ruling>& rulings) {
  const size_t n = bands.size();
  if (n < 4 || n > UINT32_MAX) return;
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  Links links(n);
  if (!link(bands, kAcross, 0, order, links) || !link(bands, kDown, 1, order, links)) return;

  // A set is a grid when it has cells side by side and cells one above the
  // other, and four cells at least.
  std::vector<uint32_t> count(n, 0);
  std::vector<std::array<uint8_t, 2>> has(n, {0, 0});
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = links.sets.find(i);
    ++count[r];
    has[r][0] |= links.linked[i][0];
    has[r][1] |= links.linked[i][1];
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = links.sets.find(i);
    if (count[r] < 4 || !has[r][0] || !has[r][1]) continue;
    const Band& B = bands[i];
    const auto& h = links.half[i];
    const float x0 = B.x0 - h[0], x1 = B.x1 + h[1];
    const float y0 = B.y0 - h[2], y1 = B.y1 + h[3];
    rulings.push_back({x0, y0, x1, y0, 0.0f});
    rulings.push_back({x0, y1, x1, y1, 0.0f});
    rulings.push_back({x0, y0, x0, y1, 0.0f});
    rulings.push_back({x1, y0, x1, y1, 0.0f});
  }
}

}  // namespace quorvel::text::extract
