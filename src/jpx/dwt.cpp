#include "jpx/dwt.h"

#include <algorithm>
#include <limits>

namespace quorvel::jpx::dwt {

namespace {

// Periodic symmetric extension (T.800 F-4) of `lane` by `e` samples each side into `ext`.
template <class T>
void extend(std::span<const T> lane, size_t e, std::vector<T>& ext) {
  const size_t n = lane.size();
  ext.resize(n + 2 * e);
  const int64_t period = 2 * (static_cast<int64_t>(n) - 1);
  for (size_t k = 0; k < ext.size(); ++k) {
    int64_t i = static_cast<int64_t>(k) - static_cast<int64_t>(e);
    int64_t m = ((i % period) + period) % period;
    ext[k] = lane[static_cast<size_t>(std::min(m, period - m))];
  }
}

// Odd absolute position of ext[k], ext[0] lying at i0 - e.
bool odd_at(uint64_t i0, size_t e, size_t k) { return ((i0 + k - e) & 1u) != 0; }

// F-5 and F-6: even samples first, then odd ones, wherever both neighbours exist.
void lift53(std::vector<int64_t>& x, uint64_t i0, size_t e) {
  for (size_t k = 1; k + 1 < x.size(); ++k)
    if (!odd_at(i0, e, k)) x[k] -= (x[k - 1] + x[k + 1] + 2) >> 2;
  for (size_t k = 1; k + 1 < x.size(); ++k)
    if (odd_at(i0, e, k)) x[k] += (x[k - 1] + x[k + 1]) >> 1;
}

// F-7 with the constants of Table F.4; each step's edge results are never used in the interior.
void lift97(std::vector<float>& x, uint64_t i0, size_t e) {
  constexpr float kK = 1.2301741f, kInvK = 0.8128931f;
  constexpr float kDelta = 0.44350687f, kGamma = 0.8829111f, kBeta = -0.05298012f, kAlpha = -1.5861343f;
  for (size_t k = 0; k < x.size(); ++k) x[k] *= odd_at(i0, e, k) ? kInvK : kK;
  auto step = [&](bool odd, float c) {
    for (size_t k = 1; k + 1 < x.size(); ++k)
      if (odd_at(i0, e, k) == odd) x[k] -= c * (x[k - 1] + x[k + 1]);
  };
  step(false, kDelta);
  step(true, kGamma);
  step(false, kBeta);
  step(true, kAlpha);
}

template <class T, class Lift>
void lane_impl(std::span<T> lane, uint64_t i0, uint64_t i1, std::vector<T>& scratch, size_t e, Lift lift) {
  const size_t n = static_cast<size_t>(i1 - i0);
  if (n == 0) return;
  if (n == 1) {
    if (i0 & 1u) {
      if constexpr (std::is_floating_point_v<T>) lane[0] *= 0.5f;
      else lane[0] = lane[0] >> 1;  // floor division
    }
    return;
  }
  extend<T>(std::span<const T>(lane.data(), n), e, scratch);
  lift(scratch, i0, e);
  std::copy_n(scratch.begin() + static_cast<ptrdiff_t>(e), n, lane.begin());
}

uint64_t ceil_div(uint64_t a, uint64_t s) { return (a + s - 1) / s; }

template <class Cell, class Lane>
void transform(std::vector<Cell>& cells, const geometry::Rect& r, uint8_t levels) {
  const uint64_t w = r.width();
  std::vector<Lane> lane, scratch;
  for (unsigned t = levels; t >= 1; --t) {
    const uint64_t s = uint64_t{1} << (t - 1);
    const uint64_t gx0 = ceil_div(r.x0, s), gx1 = ceil_div(r.x1, s);
    const uint64_t gy0 = ceil_div(r.y0, s), gy1 = ceil_div(r.y1, s);
    auto cell = [&](uint64_t gx, uint64_t gy) -> Cell& {
      return cells[static_cast<size_t>((gx * s - r.x0) + (gy * s - r.y0) * w)];
    };
    auto store = [](Lane v) -> Cell {
      if constexpr (std::is_floating_point_v<Cell>) return v;
      else return static_cast<Cell>(std::clamp<Lane>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    };
    lane.resize(std::max(gx1 - gx0, gy1 - gy0));
    for (uint64_t gy = gy0; gy < gy1; ++gy) {
      for (uint64_t gx = gx0; gx < gx1; ++gx) lane[gx - gx0] = cell(gx, gy);
      sr_lane(std::span<Lane>(lane.data(), gx1 - gx0), gx0, gx1, scratch);
      for (uint64_t gx = gx0; gx < gx1; ++gx) cell(gx, gy) = store(lane[gx - gx0]);
    }
    for (uint64_t gx = gx0; gx < gx1; ++gx) {
      for (uint64_t gy = gy0; gy < gy1; ++gy) lane[gy - gy0] = cell(gx, gy);
      sr_lane(std::span<Lane>(lane.data(), gy1 - gy0), gy0, gy1, scratch);
      for (uint64_t gy = gy0; gy < gy1; ++gy) cell(gx, gy) = store(lane[gy - gy0]);
    }
  }
}

}  // namespace

void sr_lane(std::span<int64_t> lane, uint64_t i0, uint64_t i1, std::vector<int64_t>& scratch) {
  lane_impl<int64_t>(lane, i0, i1, scratch, 2, lift53);
}

void sr_lane(std::span<float> lane, uint64_t i0, uint64_t i1, std::vector<float>& scratch) {
  lane_impl<float>(lane, i0, i1, scratch, 4, lift97);
}

JpxResult<void> inverse(TileComponentCanvas& canvas) {
  const geometry::Rect& r = canvas.rect;
  const uint64_t w = r.width(), h = r.height();
  if (canvas.cell_count() != w * h)
    return malformed(cat("tile-component canvas holds ", canvas.cell_count(), " samples for a ", w, "x", h, " extent"));
  if (canvas.levels == 0 || w == 0 || h == 0) return {};
  if (canvas.irreversible) transform<float, float>(canvas.floats, r, canvas.levels);
  else transform<int32_t, int64_t>(canvas.ints, r, canvas.levels);
  return {};
}

}  // namespace quorvel::jpx::dwt
