// Dequantisation of ITU-T T.800 Annex E: every code-block of a tile-component
// placed, reconstructed, into one canvas in the interleaved arrangement the
// inverse wavelet transform works on in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/records.h"
#include "jpx/t1.h"

namespace quorvel::jpx {

// Canvases start at zero without a write (see core::ZeroedVector): one is sized once and never
// shrunk and grown again by value.
template <class T>
using CanvasVector = core::ZeroedVector<T>;

struct TileComponentCanvas {
  bool irreversible = false;
  CanvasVector<int32_t> ints;  // the reversible path
  CanvasVector<float> floats;  // the irreversible path
  geometry::Rect rect;
  uint8_t levels = 0;
  // Finest levels of the tile-component left out: `rect` is then its resolution NL - discarded
  // and `levels` the stages that remain, while quantisation still counts all of them.
  uint8_t discarded = 0;
  size_t cell_count() const { return irreversible ? floats.size() : ints.size(); }
};

namespace dequant {

// The zero canvas of one tile-component, refused when it is too large. A `spare` of the same
// kind and size, all zero, gives its storage instead of new pages being asked for.
JpxResult<TileComponentCanvas> make_canvas(const geometry::Rect& rect, uint8_t levels, const Quantization& quant,
                                           const ComponentCoding& coding, uint64_t byte_budget,
                                           TileComponentCanvas* spare = nullptr);

// What placing the code-blocks of one band needs, worked out once for the band.
struct BandPlacement {
  double delta = 1.0;
  int64_t mb = 0;
  unsigned shift = 0;  // region-of-interest shift, 0 without one
  unsigned nb = 0;
  uint64_t xo = 0, yo = 0;
  std::array<double, 256> half{};  // float canvases: the mid-point added at each planes count
};
JpxResult<BandPlacement> plan_band(const TileComponentCanvas& canvas, const Quantization& quant,
                                   std::optional<uint8_t> roi_shift, uint8_t precision, uint8_t orientation,
                                   uint8_t nb);
// Writes the block's nonzero samples, reconstructed, into the canvas.
void place_block(TileComponentCanvas& canvas, const BandPlacement& band, const CodeBlockCoefficients& block);
void place_block(TileComponentCanvas& canvas, const BandPlacement& band, const DecodedBlock& block);

// All of the above over a whole tile-component's bands.
JpxResult<TileComponentCanvas> dequantize_tile_component(const geometry::Rect& rect, uint8_t levels,
                                                         const Quantization& quant, const ComponentCoding& coding,
                                                         std::optional<uint8_t> roi_shift, uint8_t precision,
                                                         std::span<const BandCoefficients> bands,
                                                         uint64_t byte_budget);

}  // namespace dequant
}  // namespace quorvel::jpx
