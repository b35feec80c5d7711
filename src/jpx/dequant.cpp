/*
 * Rebuilds coefficients from code-block magnitudes and writes them to the canvas cells where the
 * inverse wavelet expects them. make_canvas settles the number type and gives zeroed storage,
 * plan_band works out a band's step size, plane count and position from that canvas, and
 * place_block then uses both for each block. Both block forms go through place_samples, which
 * handles geometry, region shift and rounding. Zero samples are not written, so the canvas must
 * start at zero.
 */
#include "jpx/dequant.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace quorvel::jpx::dequant {

namespace {

struct BandStep {
  int64_t eps = 0;
  uint32_t mu = 0;
};

// A list too short for `index` falls back to its first entry, with the exponent lowered by one for
// each finer level: eps0 10, 5 levels and nb 3 give 8. An empty list leaves an exponent of 0.
BandStep band_step(const Quantization& q, size_t index, uint8_t levels, uint8_t nb) {
  auto derived = [&](int64_t eps0) { return std::max<int64_t>(0, eps0 - levels + nb); };
  BandStep s;
  if (auto* n = std::get_if<quant::NoQuantization>(&q.style)) {
    if (index < n->exponents.size()) s.eps = n->exponents[index];
    else s.eps = derived(n->exponents.empty() ? 0 : n->exponents[0]);
  } else if (auto* d = std::get_if<quant::ScalarDerived>(&q.style)) {
    s.eps = derived(d->step.exponent);
    s.mu = d->step.mantissa;
  } else if (auto* e = std::get_if<quant::ScalarExpounded>(&q.style)) {
    if (index < e->steps.size()) {
      s.eps = e->steps[index].exponent;
      s.mu = e->steps[index].mantissa;
    } else if (!e->steps.empty()) {
      s.eps = derived(e->steps[0].exponent);
      s.mu = e->steps[0].mantissa;
    }
  }
  s.eps = std::min<int64_t>(s.eps, 255);
  return s;
}

}  // namespace

JpxResult<TileComponentCanvas> make_canvas(const geometry::Rect& rect, uint8_t levels, const Quantization& quant,
                                           const ComponentCoding& coding, uint64_t byte_budget,
                                           TileComponentCanvas* spare) {
  const uint64_t w = rect.width(), h = rect.height();
  const uint64_t cells = w * h;
  // Staying below 2^62 cells keeps the byte count, cells * 4, from wrapping in the next check.
  if (cells >= (uint64_t{1} << 62)) return malformed("tile-component canvas exceeds the address space");
  if (cells * 4 > byte_budget)
    return std::unexpected(JpxError::limit("max_decoded_bytes", cells * 4, byte_budget));
  TileComponentCanvas canvas;
  canvas.rect = rect;
  canvas.levels = levels;
  // Integers serve only the 5-3 filter without quantisation; the 5-3 with step sizes goes through
  // floats.
  canvas.irreversible = !(coding.transformation == 1 && std::holds_alternative<quant::NoQuantization>(quant.style));
  // The cell count has to match, not the shape: an all-zero 64 by 32 canvas can serve as 32 by 64.
  if (spare && spare->irreversible == canvas.irreversible && spare->cell_count() == cells) {
    canvas.floats = std::move(spare->floats);
    canvas.ints = std::move(spare->ints);
    return canvas;
  }
  // Value-initialised, that is zero, without a write: the storage is fresh.
  if (canvas.irreversible) canvas.floats.resize(cells);
  else canvas.ints.resize(cells);
  return canvas;
}

JpxResult<BandPlacement> plan_band(const TileComponentCanvas& canvas, const Quantization& quant,
                                   std::optional<uint8_t> roi_shift, uint8_t precision, uint8_t orientation,
                                   uint8_t nb) {
  const unsigned levels = unsigned{canvas.levels} + canvas.discarded;
  if (orientation != geometry::LL && (nb == 0 || nb > levels))
    return malformed("sub-band decomposition level outside 1..=NL");
  // A band of a discarded level has no place on the canvas.
  if (nb < canvas.discarded || (orientation != geometry::LL && nb == canvas.discarded))
    return malformed("sub-band of a discarded resolution level");
  const bool none = std::holds_alternative<quant::NoQuantization>(quant.style);
  // LL is entry 0, then come three for each level from the coarsest: with 5 levels, orientation 1
  // at nb 5 is entry 1 and orientation 3 at nb 4 is entry 6.
  const size_t index = orientation == geometry::LL ? 0 : orientation + 3 * size_t(levels - nb);
  const BandStep step = band_step(quant, index, static_cast<uint8_t>(levels), nb);
  const int64_t gain = orientation == geometry::LL ? 0 : orientation == geometry::HH ? 2 : 1;
  BandPlacement b;
  // Precision 8, the HH gain of 2, eps 10 and mu 1024 give 1.5 * 2^0 = 1.5.
  b.delta = none ? 1.0 : (1.0 + step.mu / 2048.0) * std::ldexp(1.0, static_cast<int>(precision + gain - step.eps));
  b.mb = int64_t{quant.guard_bits} + step.eps - 1;
  // Capped at 63 because shifting a 64-bit value by 64 or more is undefined.
  b.shift = roi_shift ? std::min<unsigned>(*roi_shift, 63) : 0;
  b.nb = nb - canvas.discarded;
  b.xo = orientation & 1u;
  b.yo = orientation >> 1;
  if (canvas.irreversible) {
    // T.800 E-6 with r = 1/2 (also when every plane was decoded) over the Mb + s planes tier-1
    // decoded: half of the lowest plane not decoded.
    for (size_t planes = 0; planes < b.half.size(); ++planes) {
      // With mb 11 and no shift, a sample with 8 planes decoded has m = 3 and gets 4, half of the
      // 8 its unread bits span; with all 11 it gets 0.5. The table covers every uint8_t count, so
      // each sample needs only a lookup.
      const int64_t m = b.mb + b.shift - static_cast<int64_t>(planes);
      b.half[planes] = m <= 0 ? 0.5
                       : m <= 63 ? static_cast<double>(uint64_t{1} << (m - 1))
                                 : std::ldexp(1.0, static_cast<int>(std::min<int64_t>(m, 1100)) - 1);
    }
  }
  return b;
}

namespace {

// The canvas cells a block's columns (or rows) land in: the band coordinate u of index i sits
// at first + i * step on the canvas axis, and indices [lo, lo + count) fall inside [start, end).
struct Axis {
  uint64_t first = 0, step = 1;
  uint32_t lo = 0, count = 0;
};
Axis axis(uint32_t u0, uint32_t n, uint64_t o, unsigned nb, uint64_t start, uint64_t end) {
  Axis a;
  // With nb 1 and o 1, u0 4 starts at cell 9 and steps by 2, on the odd cells. nb 0 is handled
  // apart because a shift by nb - 1 would be undefined.
  a.first = nb == 0 ? u0 : (uint64_t{u0} << nb) + (o << (nb - 1));
  a.step = uint64_t{1} << nb;
  auto before = [&](uint64_t limit) {  // how many indices sit below `limit`
    // Division rounded up: first 9, step 2 and limit 12 give 2, for cells 9 and 11.
    const uint64_t k = a.first >= limit ? 0 : (limit - a.first + a.step - 1) / a.step;
    return static_cast<uint32_t>(std::min<uint64_t>(k, n));
  };
  a.lo = before(start);
  const uint32_t hi = before(end);
  a.count = hi > a.lo ? hi - a.lo : 0;
  return a;
}

// Writes each nonzero sample `samples` gives, reconstructed, into the canvas; samples(f) calls
// f(i, j, magnitude, negative, planes) with the sample's column and row in the block.
template <class Samples>
void place_samples(TileComponentCanvas& canvas, const BandPlacement& band, uint32_t x0, uint32_t y0, uint32_t bw,
                   uint32_t bh, Samples&& samples) {
  const geometry::Rect& rect = canvas.rect;
  const uint64_t w = rect.width();
  const unsigned shift = band.shift;
  const Axis ax = axis(x0, bw, band.xo, band.nb, rect.x0, rect.x1);
  const Axis ay = axis(y0, bh, band.yo, band.nb, rect.y0, rect.y1);
  if (ax.count == 0 || ay.count == 0) return;
  // Cell of sample (i, j), wrapping through unsigned arithmetic for indices below lo, which are
  // never used.
  const size_t origin = static_cast<size_t>((ax.first - rect.x0) + (ay.first - rect.y0) * w);
  const size_t xstep = static_cast<size_t>(ax.step), ystep = static_cast<size_t>(ay.step * w);
  const int64_t mb = band.mb;
  float* floats = canvas.floats.data();
  int32_t* ints = canvas.ints.data();
  const bool irreversible = canvas.irreversible;
  const double* half = band.half.data();
  samples([&](uint32_t i, uint32_t j, uint32_t magnitude, bool negative, uint8_t planes) {
    uint64_t q = magnitude;
    // Unsigned subtraction lets one comparison test both ends: an index below lo wraps to a huge
    // value and fails too.
    if (i - ax.lo >= ax.count || j - ay.lo >= ay.count) return;
    const size_t cell = origin + i * xstep + j * ystep;
    // Background magnitudes lie below 2^shift, so anything larger belongs to the region: with
    // shift 5, 100 is inside and 31 is not.
    const bool in_region = shift != 0 && (q >> shift) != 0;
    if (irreversible) {
      // A region coefficient (H.1) is scaled down by 2^s: the planes decoded below its shift
      // narrow its interval, so they stay as a fraction instead of being shifted out.
      double value = static_cast<double>(magnitude) + half[planes];
      // With shift 5, 100.5 becomes 3.140625.
      if (in_region) value = std::ldexp(value, -static_cast<int>(shift));
      value *= negative ? -band.delta : band.delta;
      floats[cell] = static_cast<float>(std::clamp(value, -double{FLT_MAX}, double{FLT_MAX}));
    } else {
      int64_t v = planes;
      // The plane count includes the shift. In the region it is capped at mb; in the background a
      // count that reaches mb loses the shift. With mb 8 and shift 8, a count of 16 becomes 8
      // either way.
      if (in_region) {
        q >>= shift;
        v = std::max<int64_t>(0, std::min(v, mb));
      } else if (shift != 0 && v >= mb) {
        v = std::max<int64_t>(0, v - shift);
      }
      const int64_t m = mb - v;
      // Half the span of the m undecoded planes is added: m 3 adds 4, while m 0 adds nothing,
      // which keeps full decoding exact. The cap at 61 keeps the sum inside int64_t.
      int64_t value = static_cast<int64_t>(q) + (m > 0 ? int64_t{1} << std::min<int64_t>(m - 1, 61) : 0);
      if (negative) value = -value;
      // A 32-bit magnitude can exceed int32_t, so the result saturates instead of wrapping.
      ints[cell] = static_cast<int32_t>(
          std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    }
  });
}

}  // namespace

void place_block(TileComponentCanvas& canvas, const BandPlacement& band, const CodeBlockCoefficients& block) {
  const uint32_t bw = block.width(), bh = block.height();
  // The shortest array bounds the reads, and samples beyond it stay zero: width 4 with 6 samples
  // gives rows of 4, 2 and then 0.
  const size_t available = std::min({block.magnitude.size(), block.sign.size(), block.planes.size()});
  place_samples(canvas, band, block.x0, block.y0, bw, bh, [&](auto&& f) {
    for (uint32_t j = 0; j < bh; ++j) {
      const size_t first = size_t{j} * bw;
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(bw, available > first ? available - first : 0));
      for (uint32_t i = 0; i < n; ++i) {
        const size_t k = first + i;
        // A zero passed on would be given the rounding point and could become nonzero.
        if (block.magnitude[k] != 0) f(i, j, block.magnitude[k], block.sign[k] != 0, block.planes[k]);
      }
    }
  });
}

// The block walks its own nonzero samples and calls f with the same arguments, so both overloads
// reconstruct alike.
void place_block(TileComponentCanvas& canvas, const BandPlacement& band, const DecodedBlock& block) {
  place_samples(canvas, band, block.x0, block.y0, block.width(), block.height(),
                [&](auto&& f) { block.for_each_nonzero(f); });
}

// Uses no spare and discards no levels, so each detail band's nb must lie in 1 to `levels`. A
// refused band drops the partly filled canvas and returns the error.
JpxResult<TileComponentCanvas> dequantize_tile_component(const geometry::Rect& rect, uint8_t levels,
                                                         const Quantization& quant, const ComponentCoding& coding,
                                                         std::optional<uint8_t> roi_shift, uint8_t precision,
                                                         std::span<const BandCoefficients> bands,
                                                         uint64_t byte_budget) {
  auto canvas = make_canvas(rect, levels, quant, coding, byte_budget);
  if (!canvas) return canvas;
  for (const BandCoefficients& b : bands) {
    auto band = plan_band(*canvas, quant, roi_shift, precision, b.orientation, b.nb);
    if (!band) return std::unexpected(std::move(band.error()));
    for (const CodeBlockCoefficients& block : b.blocks) place_block(*canvas, *band, block);
  }
  return canvas;
}

}  // namespace quorvel::jpx::dequant
