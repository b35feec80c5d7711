#include "text/extract/tiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>

namespace quorvel::text::extract {
namespace {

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

}  // namespace

void push_tile_rulings(const std::vector<decorations::Band>& bands, std::vector<Ruling>& rulings) {
  const size_t n = bands.size();
  if (n < 4 || n > UINT32_MAX) return;
  // Half the gap to the neighbour on each side (left, right, below, above);
  // 0 where there is none.
  std::vector<std::array<float, 4>> half(n, {0.0f, 0.0f, 0.0f, 0.0f});
  std::vector<uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  Sets sets(n);
  std::vector<uint8_t> across(n, 0), down(n, 0);
  uint64_t tests = 0;
  auto note = [](float& slot, float gap) { slot = slot == 0.0f ? gap * 0.5f : std::fmin(slot, gap * 0.5f); };

  // Side by side: b starts just right of a, their heights mostly shared.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return bands[a].x0 < bands[b].x0; });
  for (uint32_t a : order) {
    const auto& A = bands[a];
    auto it = std::upper_bound(order.begin(), order.end(), A.x1 + kMinGap,
                               [&](float v, uint32_t k) { return v < bands[k].x0; });
    for (; it != order.end() && bands[*it].x0 <= A.x1 + kMaxGap; ++it) {
      if (++tests > kMaxTests) return;
      const auto& B = bands[*it];
      if (!(overlap(A.y0, A.y1, B.y0, B.y1) >= 0.5f * std::fmin(A.y1 - A.y0, B.y1 - B.y0))) continue;
      const float gap = B.x0 - A.x1;
      note(half[a][1], gap);
      note(half[*it][0], gap);
      sets.join(a, *it);
      across[a] = 1;
    }
  }
  // One above the other: b's top just below a's bottom, their widths mostly shared.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return bands[a].y1 < bands[b].y1; });
  for (uint32_t a : order) {
    const auto& A = bands[a];
    auto it = std::lower_bound(order.begin(), order.end(), A.y0 - kMaxGap,
                               [&](uint32_t k, float v) { return bands[k].y1 < v; });
    for (; it != order.end() && bands[*it].y1 < A.y0 - kMinGap; ++it) {
      if (++tests > kMaxTests) return;
      const auto& B = bands[*it];
      if (!(overlap(A.x0, A.x1, B.x0, B.x1) >= 0.5f * std::fmin(A.x1 - A.x0, B.x1 - B.x0))) continue;
      const float gap = A.y0 - B.y1;
      note(half[a][2], gap);
      note(half[*it][3], gap);
      sets.join(a, *it);
      down[a] = 1;
    }
  }

  // A set is a grid when it has cells side by side and cells one above the
  // other, and four cells at least.
  std::vector<uint32_t> count(n, 0);
  std::vector<uint8_t> has_across(n, 0), has_down(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = sets.find(i);
    ++count[r];
    has_across[r] |= across[i];
    has_down[r] |= down[i];
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = sets.find(i);
    if (count[r] < 4 || !has_across[r] || !has_down[r]) continue;
    const auto& B = bands[i];
    const float x0 = B.x0 - half[i][0], x1 = B.x1 + half[i][1];
    const float y0 = B.y0 - half[i][2], y1 = B.y1 + half[i][3];
    rulings.push_back({x0, y0, x1, y0, 0.0f});
    rulings.push_back({x0, y1, x1, y1, 0.0f});
    rulings.push_back({x0, y0, x0, y1, 0.0f});
    rulings.push_back({x1, y0, x1, y1, 0.0f});
  }
}

}  // namespace quorvel::text::extract
