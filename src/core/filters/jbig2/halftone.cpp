/*
 * Turns pattern dictionary data into a list of equally sized bitmaps, and halftone region data
 * into one bitmap by stamping those patterns over a possibly slanted grid. The region decoder
 * reads its header, builds a mask of cells to skip if asked to, decodes the bit planes, and then
 * gathers one bit per plane into a pattern index for each cell. Both decoders check header fields
 * before the costly steps and draw on the caller's work budget, so an oversized grid or dictionary
 * ends in an error.
 */
#include "core/filters/jbig2/halftone.h"

#include <algorithm>

#include "core/filters/jbig2/arith_int.h"
#include "core/filters/jbig2/generic.h"
#include "core/numeric.h"

namespace quorvel::core::filters::jbig2 {

namespace {

Jbig2Error malformed(std::string_view m) { return Jbig2Error::malformed(m); }

struct GrayParams {
  bool mmr;
  uint8_t gb_template;
  const Bitmap* skip;
  uint32_t bpp;
};

// T.88 C.5: HBPP planes, most significant first, Gray-decoded in place.
Jbig2Result<std::vector<Bitmap>> decode_gray_planes(std::span<const uint8_t> coded, const Grid& g, const GrayParams& p,
                                                    uint64_t& work) {
  std::vector<Bitmap> planes;
  planes.reserve(p.bpp);
  if (!p.mmr) {
    MqDecoder mq(coded);
    // One decoder and one set of contexts serve all planes. The planes follow each other in a
    // single arithmetic-coded stream, so a fresh decoder or fresh contexts per plane would lose
    // the position and the adapted states.
    MqContexts cx(65536);
    GenericParams gp{p.gb_template, nominal_at(p.gb_template), false};
    for (uint32_t i = 0; i < p.bpp; ++i) {
      auto plane = decode_generic_region(mq, cx, work, g.hgw, g.hgh, gp, p.skip);
      if (!plane) return jbig2_fail(plane.error());
      planes.push_back(std::move(*plane));
    }
  } else {
    if (g.hgw == 0) return jbig2_fail(malformed("an image with no columns"));
    if (g.hgw > 65536 || g.hgh > 65536) return jbig2_fail(jerr::TooLarge{g.hgw, g.hgh});
    size_t offset = 0;
    for (uint32_t i = 0; i < p.bpp; ++i) {
      // An offset equal to the size is allowed and gives an empty span; a larger one would break
      // the precondition of subspan.
      if (offset > coded.size()) return jbig2_fail(jerr::Truncated{});
      size_t used = 0;
      auto plane = decode_mmr_plane(coded.subspan(offset), work, g.hgw, g.hgh, used);
      if (!plane) return jbig2_fail(plane.error());
      offset += used;
      planes.push_back(std::move(*plane));
    }
  }
  // Each plane is XORed with the finished plane before it, so the loop must run upwards. For a
  // pixel coded 1, 1, 0 the planes become 1, then 1^1 = 0, then 0^0 = 0, which is index 4.
  for (size_t i = 1; i < planes.size(); ++i) {
    auto dst = planes[i].pixels();
    auto src = planes[i - 1].pixels();
    for (size_t k = 0; k < dst.size(); ++k) dst[k] ^= src[k];
  }
  return planes;
}

}  // namespace

Jbig2Result<std::vector<Bitmap>> decode_pattern_dictionary(std::span<const uint8_t> data, uint64_t& work) {
  if (data.empty()) return jbig2_fail(jerr::Truncated{});
  const uint8_t flags = data[0];
  if (flags > 7) return jbig2_fail(malformed("reserved pattern dictionary flag bits"));
  const bool mmr = flags & 1;
  const uint8_t tmpl = (flags >> 1) & 3;
  if (mmr && tmpl != 0) return jbig2_fail(malformed("MMR pattern dictionary with a template"));
  if (data.size() < 3) return jbig2_fail(jerr::Truncated{});
  const uint32_t pw = data[1], ph = data[2];
  if (pw == 0) return jbig2_fail(malformed("pattern width of zero"));
  if (ph == 0) return jbig2_fail(malformed("pattern height of zero"));
  if (data.size() < 7) return jbig2_fail(jerr::Truncated{});
  // The field holds the highest pattern index, hence the + 1. Widening first keeps 0xFFFFFFFF from
  // wrapping to zero patterns.
  const uint64_t count = uint64_t{read_be32(data, 3)} + 1;
  // Charged before anything is decoded or reserved, since the count comes straight from the data.
  if (auto c = charge(work, saturating_mul<uint64_t>(count, 512)); !c) return jbig2_fail(c.error());
  // The patterns lie side by side in one wide bitmap. A count of up to 2^32 times a width of up to
  // 255 fits 64 bits, but the region decoders take a 32-bit width.
  const uint64_t total_w = count * pw;
  if (total_w > UINT32_MAX) return jbig2_fail(jerr::WorkLimit{});
  const auto coded = data.subspan(7);
  Jbig2Result<Bitmap> collective = Bitmap{};
  if (mmr) {
    collective = decode_mmr_region(coded, work, static_cast<uint32_t>(total_w), ph);
  } else {
    MqDecoder mq(coded);
    MqContexts cx(65536);
    GenericParams gp{tmpl, nominal_at(tmpl), false};
    // The first adaptive pixel looks one pattern width to the left, at the same column of the
    // previous pattern; for 8-pixel patterns it is (-8, 0).
    gp.at[0] = {static_cast<int16_t>(-static_cast<int32_t>(pw)), 0};
    gp.at[1] = {-3, -1};
    gp.at[2] = {2, -2};
    gp.at[3] = {-2, -2};
    collective = decode_generic_region(mq, cx, work, static_cast<uint32_t>(total_w), ph, gp, nullptr);
  }
  if (!collective) return jbig2_fail(collective.error());
  std::vector<Bitmap> patterns;
  patterns.reserve(static_cast<size_t>(count));
  for (uint64_t g = 0; g < count; ++g) {
    auto p = Bitmap::filled(pw, ph, 0);
    if (!p) return jbig2_fail(p.error());
    if (collective->width() == total_w && collective->height() == ph) {
      // Pattern g is a column band of the collective bitmap: row by row.
      for (uint32_t y = 0; y < ph; ++y) std::copy_n(collective->row(y) + g * pw, pw, p->row(y));
    } else {
      for (uint32_t y = 0; y < ph; ++y)
        for (uint32_t x = 0; x < pw; ++x) p->set(x, y, collective->at_or_zero(static_cast<int64_t>(g * pw + x), y));
    }
    patterns.push_back(std::move(*p));
  }
  return patterns;
}

Jbig2Result<Bitmap> skip_mask(const Grid& grid, uint32_t region_w, uint32_t region_h, uint32_t hpw, uint32_t hph,
                              uint64_t& work) {
  if (auto c = charge(work, bitmap_cost(grid.hgw, grid.hgh)); !c) return jbig2_fail(c.error());
  auto mask = Bitmap::filled(grid.hgw, grid.hgh, 0);
  if (!mask) return mask;
  for (uint32_t m = 0; m < grid.hgh; ++m)
    for (uint32_t n = 0; n < grid.hgw; ++n) {
      auto [x, y] = grid.cell(m, n);
      // A cell is skipped only if its pattern misses the region entirely. An 8-wide pattern at x =
      // -8 ends at column -1 and is skipped, while at x = -7 it still touches column 0.
      if (x + hpw <= 0 || x >= region_w || y + hph <= 0 || y >= region_h) mask->set(n, m, 1);
    }
  return mask;
}

Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_halftone_region(std::span<const uint8_t> data,
                                                                  std::span<const Bitmap> patterns, uint64_t& work) {
  if (patterns.empty()) return jbig2_fail(malformed("halftone region with no patterns"));
  auto info = parse_region_info(data);
  if (!info) return jbig2_fail(info.error());
  if (data.size() < 18) return jbig2_fail(jerr::Truncated{});
  const uint8_t flags = data[17];
  const bool mmr = flags & 1;
  const uint8_t tmpl = (flags >> 1) & 3;
  const bool enable_skip = (flags >> 3) & 1;
  const uint8_t op = (flags >> 4) & 7;
  const uint8_t def_pixel = (flags >> 7) & 1;
  if (op >= 5) return jbig2_fail(malformed("reserved combination operator"));
  if (mmr && tmpl != 0) return jbig2_fail(malformed("MMR halftone region with a template"));
  if (mmr && enable_skip) return jbig2_fail(malformed("MMR halftone region with skip enabled"));
  if (data.size() < 38) return jbig2_fail(jerr::Truncated{});
  // The grid origin is signed and the grid vector unsigned. Grid::cell shifts their sums right by
  // 8, so they are in 1/256 pixel: an hrx of 2048 moves 8 pixels per column.
  Grid g{read_be32(data, 18), read_be32(data, 22), static_cast<int32_t>(read_be32(data, 26)),
         static_cast<int32_t>(read_be32(data, 30)), read_be16(data, 34), read_be16(data, 36)};
  if (auto c = charge(work, bitmap_cost(info->width, info->height)); !c) return jbig2_fail(c.error());
  auto region = Bitmap::filled(info->width, info->height, def_pixel);
  if (!region) return jbig2_fail(region.error());
  // The first pattern's size stands for all of them in the skip test and the cost.
  const uint32_t hpw = patterns[0].width(), hph = patterns[0].height();
  const uint64_t num = patterns.size();
  const uint32_t bpp = symbol_code_length(num);
  Bitmap skip;
  if (enable_skip) {
    auto s = skip_mask(g, info->width, info->height, hpw, hph, work);
    if (!s) return jbig2_fail(s.error());
    skip = std::move(*s);
  }
  std::vector<Bitmap> planes;
  // A single pattern needs no index, and an empty grid draws nothing. The planes then stay empty
  // and each index below is 0.
  if (num > 1 && g.hgw != 0 && g.hgh != 0) {
    auto p = decode_gray_planes(data.subspan(38), g, GrayParams{mmr, tmpl, enable_skip ? &skip : nullptr, bpp}, work);
    if (!p) return jbig2_fail(p.error());
    planes = std::move(*p);
  }
  // The products saturate, so a huge grid cannot wrap round to a small charge.
  const uint64_t cost = saturating_mul(saturating_mul(uint64_t{g.hgw}, uint64_t{g.hgh}), uint64_t{hpw} * hph);
  if (auto c = charge(work, cost); !c) return jbig2_fail(c.error());
  // A cell position can pass 32 bits with a large grid, so it is clamped instead of wrapping back
  // into the region.
  auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
  for (uint32_t m = 0; m < g.hgh; ++m)
    for (uint32_t n = 0; n < g.hgw; ++n) {
      uint64_t gray = 0;
      for (const Bitmap& plane : planes) gray = (gray << 1) | plane.at(n, m);
      // The planes can spell an index beyond the last pattern when the count is not a power of
      // two: with 5 patterns, 7 becomes 4.
      const Bitmap& pat = patterns[static_cast<size_t>(std::min(gray, num - 1))];
      auto [x, y] = g.cell(m, n);
      Bitmap::combine(*region, pat, clamp32(x), clamp32(y), static_cast<CombineOp>(op));
    }
  return std::pair{*info, std::move(*region)};
}

}  // namespace quorvel::core::filters::jbig2
