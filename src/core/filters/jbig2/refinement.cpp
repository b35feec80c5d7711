#include "core/filters/jbig2/refinement.h"

#include <algorithm>
#include <type_traits>

namespace quorvel::core::filters::jbig2 {

namespace {

struct Tap {
  bool ref;  // a reference pixel rather than one of the region
  int8_t x, y;
};

// T.88 6.3.5.3, most significant bit first; the first and fifth taps of
// template 0 stand for RA1 and RA2. The decoder below forms the same
// contexts from shifting windows; the tables fix the typical-prediction
// context so that the two can never disagree.
constexpr Tap kTemplate0[13] = {{false, 0, 0}, {false, 0, -1}, {false, 1, -1}, {false, -1, 0}, {true, 0, 0},
                                {true, 0, -1}, {true, 1, -1},  {true, -1, 0},  {true, 0, 0},   {true, 1, 0},
                                {true, -1, 1}, {true, 0, 1},   {true, 1, 1}};
constexpr Tap kTemplate1[10] = {{false, -1, -1}, {false, 0, -1}, {false, 1, -1}, {false, -1, 0}, {true, 0, -1},
                                {true, -1, 0},   {true, 0, 0},   {true, 1, 0},   {true, 0, 1},   {true, 1, 1}};

// The typical-prediction context: only the ref (0, 0) bit set, derived from
// the same tap table so that the two can never disagree.
template <size_t N>
constexpr uint32_t ref_center_context(const Tap (&taps)[N], size_t skip_index) {
  for (size_t i = 0; i < N; ++i)
    if (i != skip_index && taps[i].ref && taps[i].x == 0 && taps[i].y == 0) return 1u << (N - 1 - i);
  return 0;
}

}  // namespace

namespace {

// Where the pixels each step reads all lie inside their rows: the new
// right-hand pixels of the windows and, for template 0, the AT pixels.
struct Interior {
  uint32_t lo = 0, hi = 0;
};

Interior interior(bool t0, uint32_t width, int64_t rw, int64_t rdx, const RefineParams& p, bool rows_present) {
  if (!rows_present || width == 0) return {};
  int64_t lo = std::max<int64_t>(0, rdx - 1);
  int64_t hi = std::min<int64_t>(int64_t{width} - 1, rw + rdx - 1);
  if (t0) {
    lo = std::max({lo, -int64_t{p.ra1x}, rdx - p.ra2x});
    hi = std::min({hi, int64_t{width} - p.ra1x, rw + rdx - p.ra2x});
  }
  if (lo >= hi) return {};
  return {static_cast<uint32_t>(lo), static_cast<uint32_t>(hi)};
}

template <bool kT0>
void refine_rows(MqDecoder& shared_mq, MqContexts& cx, Bitmap& out, const Bitmap& ref, int64_t rdx, int64_t rdy,
                 const RefineParams& params, uint32_t tp_ctx) {
  // The decoder's state in locals, as the generic decoder keeps it.
  MqDecoder mq = shared_mq;
  const uint32_t width = out.width(), height = out.height();
  const int64_t rw = ref.width(), rh = ref.height();
  auto ref_row = [&](int64_t ry) -> const uint8_t* {
    return (ry >= 0 && ry < rh) ? ref.row(static_cast<uint32_t>(ry)) : nullptr;
  };
  auto px = [](const uint8_t* row, int64_t x, int64_t w) -> uint32_t {
    return (row != nullptr && x >= 0 && x < w) ? row[x] : 0;
  };
  // Three-pixel windows (left, centre, right) over the region row above
  // and the three reference rows around the corresponding pixel, shifted
  // one pixel per step; the AT pixels of template 0 are read directly.
  int ltp = 0;
  for (uint32_t y = 0; y < height; ++y) {
    if (params.tpgron == 1) ltp ^= mq.decode(cx[tp_ctx]);
    uint8_t* cur = out.row(y);
    const uint8_t* up = y > 0 ? out.row(y - 1) : nullptr;
    const int64_t ry = static_cast<int64_t>(y) - rdy;
    const uint8_t* rt = ref_row(ry - 1);
    const uint8_t* rm = ref_row(ry);
    const uint8_t* rb = ref_row(ry + 1);
    const int64_t a1y = int64_t{y} + params.ra1y;
    const uint8_t* a1row = (a1y >= 0 && a1y < height) ? out.row(static_cast<uint32_t>(a1y)) : nullptr;
    const uint8_t* a2row = ref_row(ry + params.ra2y);
    const int64_t rx0 = -rdx;
    uint32_t wu = (px(up, -1, width) << 1) | px(up, 0, width);
    uint32_t wt = (px(rt, rx0 - 1, rw) << 1) | px(rt, rx0, rw);
    uint32_t wm = (px(rm, rx0 - 1, rw) << 1) | px(rm, rx0, rw);
    uint32_t wb = (px(rb, rx0 - 1, rw) << 1) | px(rb, rx0, rw);
    uint32_t left = 0;
    const bool present = up && rt && rm && rb && (!kT0 || (a1row && a2row));
    const Interior in = interior(kT0, width, rw, rdx, params, present);
    auto step = [&](uint32_t x, auto checked) __attribute__((always_inline)) {
      constexpr bool kChecked = decltype(checked)::value;
      auto rd = [&](const uint8_t* row, int64_t i, int64_t w) -> uint32_t {
        return kChecked ? px(row, i, w) : uint32_t{row[i]};
      };
      const int64_t rx = int64_t{x} - rdx;
      wu = ((wu << 1) | rd(up, int64_t{x} + 1, width)) & 7;
      wt = ((wt << 1) | rd(rt, rx + 1, rw)) & 7;
      wm = ((wm << 1) | rd(rm, rx + 1, rw)) & 7;
      wb = ((wb << 1) | rd(rb, rx + 1, rw)) & 7;
      if (ltp) {
        const uint32_t all = wt | wm | wb;
        const uint32_t any = wt & wm & wb;
        if (all == 0 || any == 7) {
          const uint8_t v = all == 0 ? 0 : 1;
          cur[x] = v;
          left = v;
          return;
        }
      }
      uint32_t ctx;
      if constexpr (kT0) {
        // RA1, R(0,-1), R(1,-1), R(-1,0), RA2, ref(0,-1), ref(1,-1),
        // ref(-1,0), ref(0,0), ref(1,0), ref(-1,1), ref(0,1), ref(1,1).
        ctx = (rd(a1row, int64_t{x} + params.ra1x, width) << 12) | ((wu & 3) << 10) | (left << 9) |
              (rd(a2row, rx + params.ra2x, rw) << 8) | ((wt & 3) << 6) | (wm << 3) | wb;
      } else {
        // R(-1,-1), R(0,-1), R(1,-1), R(-1,0), ref(0,-1), ref(-1,0),
        // ref(0,0), ref(1,0), ref(0,1), ref(1,1).
        ctx = (wu << 7) | (left << 6) | (((wt >> 1) & 1) << 5) | (wm << 2) | (wb & 3);
      }
      const uint8_t v = static_cast<uint8_t>(mq.decode(cx[ctx]));
      cur[x] = v;
      left = v;
    };
    uint32_t x = 0;
    for (; x < in.lo; ++x) step(x, std::true_type{});
    for (; x < in.hi; ++x) step(x, std::false_type{});
    for (; x < width; ++x) step(x, std::true_type{});
  }
  shared_mq = mq;
}

}  // namespace

Jbig2Result<Bitmap> decode_refinement_region(MqDecoder& mq, MqContexts& cx, uint64_t& work, uint32_t width,
                                             uint32_t height, const Reference& reference, const RefineParams& params) {
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  auto made = Bitmap::filled(width, height, 0);
  if (!made) return made;
  const bool t0 = params.gr_template == 0;
  const uint32_t tp_ctx = t0 ? ref_center_context(kTemplate0, 4) : ref_center_context(kTemplate1, 99);
  if (t0) {
    refine_rows<true>(mq, cx, *made, *reference.bitmap, reference.dx, reference.dy, params, tp_ctx);
  } else {
    refine_rows<false>(mq, cx, *made, *reference.bitmap, reference.dx, reference.dy, params, tp_ctx);
  }
  return made;
}

}  // namespace quorvel::core::filters::jbig2
