#include "core/filters/jbig2/refinement.h"

namespace quorvel::core::filters::jbig2 {

namespace {

struct Tap {
  bool ref;  // a reference pixel rather than one of the region
  int8_t x, y;
};

// T.88 6.3.5.3, most significant bit first; the first and fifth taps of
// template 0 are replaced by RA1 and RA2.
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

Jbig2Result<Bitmap> decode_refinement_region(MqDecoder& mq, MqContexts& cx, uint64_t& work, uint32_t width,
                                             uint32_t height, const Reference& reference, const RefineParams& params) {
  if (auto c = charge(work, bitmap_cost(width, height)); !c) return jbig2_fail(c.error());
  auto made = Bitmap::filled(width, height, 0);
  if (!made) return made;
  Bitmap& out = *made;
  const Bitmap& ref = *reference.bitmap;
  const bool t0 = params.gr_template == 0;
  Tap taps[13];
  size_t n;
  if (t0) {
    std::copy(std::begin(kTemplate0), std::end(kTemplate0), taps);
    taps[0] = {false, params.ra1x, params.ra1y};
    taps[4] = {true, params.ra2x, params.ra2y};
    n = 13;
  } else {
    std::copy(std::begin(kTemplate1), std::end(kTemplate1), taps);
    n = 10;
  }
  const uint32_t tp_ctx = t0 ? ref_center_context(kTemplate0, 4) : ref_center_context(kTemplate1, 99);
  const int64_t rdx = reference.dx, rdy = reference.dy;
  int ltp = 0;
  for (uint32_t y = 0; y < height; ++y) {
    if (params.tpgron == 1) ltp ^= mq.decode(cx[tp_ctx]);
    uint8_t* cur = out.row(y);
    const int64_t ry = static_cast<int64_t>(y) - rdy;
    for (uint32_t x = 0; x < width; ++x) {
      const int64_t rx = static_cast<int64_t>(x) - rdx;
      if (ltp) {
        const uint8_t c = ref.at_or_zero(rx, ry);
        bool uniform = true;
        for (int j = -1; j <= 1 && uniform; ++j)
          for (int i = -1; i <= 1; ++i)
            if (ref.at_or_zero(rx + i, ry + j) != c) {
              uniform = false;
              break;
            }
        if (uniform) {
          cur[x] = c;
          continue;
        }
      }
      uint32_t ctx = 0;
      for (size_t k = 0; k < n; ++k) {
        const Tap& t = taps[k];
        const uint32_t v = t.ref ? ref.at_or_zero(rx + t.x, ry + t.y) : out.at_or_zero(int64_t{x} + t.x, int64_t{y} + t.y);
        ctx = (ctx << 1) | v;
      }
      cur[x] = static_cast<uint8_t>(mq.decode(cx[ctx & 0x1FFF]));
    }
  }
  return made;
}

}  // namespace quorvel::core::filters::jbig2
