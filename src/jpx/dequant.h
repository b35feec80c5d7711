// Dequantisation of ITU-T T.800 Annex E: every code-block of a tile-component
// placed, reconstructed, into one canvas in the interleaved arrangement the
// inverse wavelet transform works on in place.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/records.h"
#include "jpx/t1.h"

namespace quorvel::jpx {

struct TileComponentCanvas {
  bool irreversible = false;
  std::vector<int32_t> ints;  // the reversible path
  std::vector<float> floats;  // the irreversible path
  geometry::Rect rect;
  uint8_t levels = 0;
  size_t cell_count() const { return irreversible ? floats.size() : ints.size(); }
};

namespace dequant {

JpxResult<TileComponentCanvas> dequantize_tile_component(const geometry::Rect& rect, uint8_t levels,
                                                         const Quantization& quant, const ComponentCoding& coding,
                                                         std::optional<uint8_t> roi_shift, uint8_t precision,
                                                         std::span<const BandCoefficients> bands,
                                                         uint64_t byte_budget);

}  // namespace dequant
}  // namespace quorvel::jpx
