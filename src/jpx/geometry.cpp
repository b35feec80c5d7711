/*
 * Computes how a JPEG 2000 tile splits into components, resolutions, bands, precincts and
 * code-blocks, and what that split costs in memory. tile_layout stacks the geometry functions from
 * the tile down to the single block. tile_memory_estimate walks the same levels and bands through
 * level_shape and for_each_band, so its counts match what the layout builds. The estimate has to
 * come first, because the layout narrows precinct counts to 32 bits and reserves storage from
 * them.
 */
#include "jpx/geometry.h"

#include <algorithm>

#include "core/numeric.h"

namespace quorvel::jpx {

using core::saturating_add;
using core::saturating_mul;

namespace geometry {

namespace {

// Exponents reach 15 + 32 levels, beyond a 64-bit shift's reach for 32-bit
// coordinates only when the result is 0 or 1, which these helpers clamp to.
uint64_t ceil_shift(uint64_t v, unsigned s) { return s >= 63 ? (v != 0) : (v + (uint64_t{1} << s) - 1) >> s; }
uint64_t floor_shift(uint64_t v, unsigned s) { return s >= 63 ? 0 : v >> s; }
// The sum is 64-bit so a coordinate near 2^32 does not wrap. The divisor must not be zero.
uint32_t ceil_div(uint32_t v, uint32_t d) { return static_cast<uint32_t>((uint64_t{v} + d - 1) / d); }

}  // namespace

// HL and HH shift x by half a band step, LH and HH shift y. For x from 0 to 5 and nb = 1, LL
// covers 0 to 3 and HL covers 0 to 2, so together they hold the 5 columns.
Rect band_rect(const Rect& r, uint8_t nb, uint8_t orientation) {
  if (nb == 0) return r;
  unsigned xo = (orientation == HL || orientation == HH) ? 1 : 0;
  unsigned yo = (orientation == LH || orientation == HH) ? 1 : 0;
  auto coord = [nb](uint32_t v, unsigned off) -> uint32_t {
    if (off == 0) return static_cast<uint32_t>(ceil_shift(v, nb));
    uint64_t half = nb - 1 >= 63 ? 0 : uint64_t{1} << (nb - 1);
    // floor((v + 2^(nb-1) - 1) / 2^nb), i.e. ceil((v - 2^(nb-1)) / 2^nb) without going negative.
    if (v + half == 0) return 0;
    return static_cast<uint32_t>(floor_shift(v + half - 1, nb));
  };
  return {coord(r.x0, xo), coord(r.y0, yo), coord(r.x1, xo), coord(r.y1, yo)};
}

// Tiles are counted from the tile offset, not the image offset. The checks ensure xtosiz <= xosiz
// < xsiz, so the subtractions cannot wrap. A width of 1000 with tiles of 300 and no offset gives 4
// columns.
JpxResult<std::pair<uint32_t, uint32_t>> tile_grid(const Siz& s) {
  if (s.xtsiz == 0 || s.ytsiz == 0) return malformed("SIZ: zero tile size");
  if (s.xtosiz > s.xosiz || s.ytosiz > s.yosiz) return malformed("SIZ: tile offset exceeds image offset (B-3)");
  if (s.xsiz <= s.xosiz || s.ysiz <= s.yosiz)
    return malformed("SIZ: empty image area (Xsiz <= XOsiz or Ysiz <= YOsiz)");
  return std::pair{ceil_div(s.xsiz - s.xtosiz, s.xtsiz), ceil_div(s.ysiz - s.ytosiz, s.ytsiz)};
}

// The nominal tile cell is cut to the image area: with 300-wide tiles in a 1000-wide image, column
// 3 spans 900 to 1200 and becomes 900 to 1000. The arithmetic is 64-bit, since the far edge may
// pass 2^32.
Rect tile_rect(const Siz& s, uint32_t t, uint32_t across) {
  uint64_t p = across ? t % across : 0, q = across ? t / across : 0;
  auto clamp = [](uint64_t v, uint32_t lo, uint32_t hi) { return static_cast<uint32_t>(std::clamp<uint64_t>(v, lo, hi)); };
  return {clamp(s.xtosiz + p * s.xtsiz, s.xosiz, s.xsiz), clamp(s.ytosiz + q * s.ytsiz, s.yosiz, s.ysiz),
          clamp(s.xtosiz + (p + 1) * s.xtsiz, s.xosiz, s.xsiz), clamp(s.ytosiz + (q + 1) * s.ytsiz, s.yosiz, s.ysiz)};
}

// Both edges round up, so neighbouring tiles agree on their shared edge. Subsampling can leave the
// result empty.
Rect tile_component_rect(const Rect& t, const SizComponent& c) {
  return {ceil_div(t.x0, c.xrsiz), ceil_div(t.y0, c.yrsiz), ceil_div(t.x1, c.xrsiz), ceil_div(t.y1, c.yrsiz)};
}

// r must not exceed levels, or the unsigned difference wraps. With 5 levels and r = 0, a width of
// 100 from 0 becomes 4.
Rect resolution_rect(const Rect& tc, uint8_t levels, uint8_t r) {
  unsigned s = levels - r;
  return {static_cast<uint32_t>(ceil_shift(tc.x0, s)), static_cast<uint32_t>(ceil_shift(tc.y0, s)),
          static_cast<uint32_t>(ceil_shift(tc.x1, s)), static_cast<uint32_t>(ceil_shift(tc.y1, s))};
}

}  // namespace geometry

namespace {

using geometry::Rect;

struct LevelShape {
  Rect rect;
  uint8_t ppx, ppy;      // precinct exponents of the resolution
  uint8_t bpx, bpy;      // precinct exponents inside its bands
  uint8_t xcb, ycb;      // code-block exponents after B-17
  uint64_t across, down; // precinct counts
};

// Counts the cells of size 2^e, on a grid anchored at 0, that the range touches. For 5 to 17 with
// e = 3 that is 3 cells.
uint64_t grid_count(uint32_t a0, uint32_t a1, unsigned e) {
  if (a1 <= a0) return 0;
  return ((uint64_t{a1} + (uint64_t{1} << e) - 1) >> e) - (uint64_t{a0} >> e);
}

LevelShape level_shape(const Rect& tc, const ComponentCoding& coding, uint8_t r) {
  LevelShape l;
  l.rect = geometry::resolution_rect(tc, coding.levels, r);
  l.ppx = l.ppy = 15;
  if (r < coding.precincts.size()) {
    l.ppx = coding.precincts[r].ppx;
    l.ppy = coding.precincts[r].ppy;
  }
  // A zero exponent is legal only at level 0, where the band keeps it.
  l.bpx = r == 0 ? l.ppx : static_cast<uint8_t>(l.ppx - 1);
  l.bpy = r == 0 ? l.ppy : static_cast<uint8_t>(l.ppy - 1);
  // A precinct of 2^5 at level 1 covers 2^4 in its bands, so a code-block exponent of 6 is cut to
  // 4. Without the cap a block could straddle two precincts.
  l.xcb = std::min(coding.xcb, l.bpx);
  l.ycb = std::min(coding.ycb, l.bpy);
  l.across = grid_count(l.rect.x0, l.rect.x1, l.ppx);
  l.down = grid_count(l.rect.y0, l.rect.y1, l.ppy);
  if (l.across == 0 || l.down == 0) l.across = l.down = 0;
  return l;
}

// Bands above level 0 come in the order HL, LH, HH, which tile_layout keeps in its list. With 5
// levels, r = 0 and r = 1 both have nb = 5, and r = 5 has nb = 1.
template <class F>
void for_each_band(const Rect& tc, uint8_t levels, uint8_t r, F&& f) {
  if (r == 0) {
    f(geometry::band_rect(tc, levels, geometry::LL), uint8_t{geometry::LL}, levels);
    return;
  }
  auto nb = static_cast<uint8_t>(levels - r + 1);
  for (uint8_t o : {uint8_t{geometry::HL}, uint8_t{geometry::LH}, uint8_t{geometry::HH}})
    f(geometry::band_rect(tc, nb, o), o, nb);
}

}  // namespace

uint64_t tile_memory_estimate(const Siz& siz, const Rect& tile, const TileParams& params) {
  uint64_t total = 0;
  for (size_t c = 0; c < params.components.size() && c < siz.components.size(); ++c) {
    const ComponentCoding& coding = *params.components[c].coding;
    Rect tc = geometry::tile_component_rect(tile, siz.components[c]);
    for (unsigned r = 0; r <= coding.levels; ++r) {
      LevelShape l = level_shape(tc, coding, static_cast<uint8_t>(r));
      uint64_t p = saturating_mul(l.across, l.down);
      for_each_band(tc, coding.levels, static_cast<uint8_t>(r), [&](const Rect& b, uint8_t, uint8_t) {
        uint64_t blocks = 0;
        // Counting over the whole band equals the sum over its precincts, because no block crosses
        // a precinct edge.
        if (!b.empty()) blocks = saturating_mul(grid_count(b.x0, b.x1, l.xcb), grid_count(b.y0, b.y1, l.ycb));
        // A band with 6 precincts and 100 blocks adds 384 + 6400 = 6784. Saturation keeps an
        // oversized tile from wrapping to a small figure.
        total = saturating_add(total, saturating_add(saturating_mul(uint64_t{64}, p), saturating_mul(uint64_t{64}, blocks)));
      });
    }
  }
  return total;
}

// The contexts borrow the coding and quantization pointers in params, so the headers behind them
// must outlive the result.
std::vector<ComponentContext> tile_layout(const Siz& siz, const Rect& tile, const TileParams& params) {
  std::vector<ComponentContext> out;
  out.reserve(params.components.size());
  for (size_t c = 0; c < params.components.size() && c < siz.components.size(); ++c) {
    const ComponentParams& cp = params.components[c];
    const ComponentCoding& coding = *cp.coding;
    ComponentContext ctx;
    ctx.component = static_cast<uint16_t>(c);
    ctx.coding = cp.coding;
    ctx.quant = cp.quant;
    ctx.roi_shift = cp.roi_shift;
    ctx.rect = geometry::tile_component_rect(tile, siz.components[c]);
    ctx.levels = coding.levels;
    ctx.xrsiz = siz.components[c].xrsiz;
    ctx.yrsiz = siz.components[c].yrsiz;
    ctx.resolutions.reserve(coding.levels + 1u);
    for (unsigned r = 0; r <= coding.levels; ++r) {
      LevelShape l = level_shape(ctx.rect, coding, static_cast<uint8_t>(r));
      ResolutionGeometry res;
      res.rect = l.rect;
      res.ppx = l.ppx;
      res.ppy = l.ppy;
      // The estimate has bounded these counts against the caller's budget.
      res.precincts_across = static_cast<uint32_t>(l.across);
      res.precincts_down = static_cast<uint32_t>(l.down);
      uint64_t k0 = uint64_t{l.rect.x0} >> l.ppx, l0 = uint64_t{l.rect.y0} >> l.ppy;
      for_each_band(ctx.rect, coding.levels, static_cast<uint8_t>(r), [&](const Rect& b, uint8_t o, uint8_t nb) {
        BandGeometry band;
        band.rect = b;
        band.orientation = o;
        band.nb = nb;
        band.precincts.reserve(l.across * l.down);
        // Precincts that miss the band are still stored, empty, so an index means the same
        // precinct in sibling bands.
        for (uint64_t pl = 0; pl < l.down; ++pl) {
          for (uint64_t pk = 0; pk < l.across; ++pk) {
            uint64_t rx0 = (k0 + pk) << l.bpx, ry0 = (l0 + pl) << l.bpy;
            uint64_t rx1 = (k0 + pk + 1) << l.bpx, ry1 = (l0 + pl + 1) << l.bpy;
            Rect region{static_cast<uint32_t>(std::clamp<uint64_t>(rx0, b.x0, b.x1)),
                        static_cast<uint32_t>(std::clamp<uint64_t>(ry0, b.y0, b.y1)),
                        static_cast<uint32_t>(std::clamp<uint64_t>(rx1, b.x0, b.x1)),
                        static_cast<uint32_t>(std::clamp<uint64_t>(ry1, b.y0, b.y1))};
            PrecinctBlocks pb;
            if (!region.empty()) {
              uint64_t c0 = uint64_t{region.x0} >> l.xcb, r0 = uint64_t{region.y0} >> l.ycb;
              pb.across = static_cast<uint32_t>(grid_count(region.x0, region.x1, l.xcb));
              pb.down = static_cast<uint32_t>(grid_count(region.y0, region.y1, l.ycb));
              pb.blocks.reserve(size_t{pb.across} * pb.down);
              // Blocks are grid cells cut to the region: 5 to 20 with xcb = 3 gives 5 to 8, 8 to
              // 16 and 16 to 20.
              for (uint64_t j = 0; j < pb.down; ++j)
                for (uint64_t i = 0; i < pb.across; ++i)
                  pb.blocks.push_back({static_cast<uint32_t>(std::max<uint64_t>((c0 + i) << l.xcb, region.x0)),
                                       static_cast<uint32_t>(std::max<uint64_t>((r0 + j) << l.ycb, region.y0)),
                                       static_cast<uint32_t>(std::min<uint64_t>((c0 + i + 1) << l.xcb, region.x1)),
                                       static_cast<uint32_t>(std::min<uint64_t>((r0 + j + 1) << l.ycb, region.y1))});
            }
            band.precincts.push_back(std::move(pb));
          }
        }
        res.bands.push_back(std::move(band));
      });
      ctx.resolutions.push_back(std::move(res));
    }
    out.push_back(std::move(ctx));
  }
  return out;
}

}  // namespace quorvel::jpx
