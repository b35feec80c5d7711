// The inverse discrete wavelet transform of ITU-T T.800 Annex F (IDWT, 2D_SR,
// 1D_SR) over a tile-component canvas, in place: the 5-3 reversible filter on
// integers and the 9-7 irreversible filter on 32-bit floats.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jpx/dequant.h"
#include "jpx/records.h"

namespace quorvel::jpx::dwt {

// One-dimensional synthesis over samples i0..i1 (absolute positions: even low-pass, odd high-pass).
// `scratch` is reused between calls.
void sr_lane(std::span<int64_t> lane, uint64_t i0, uint64_t i1, std::vector<int64_t>& scratch);
void sr_lane(std::span<float> lane, uint64_t i0, uint64_t i1, std::vector<float>& scratch);

// The coarser levels' storage, kept from one canvas to the next so that its pages are faulted
// in once a decode.
struct Scratch {
  CanvasVector<float> floats;
  CanvasVector<int32_t> ints;
};
// Takes the finished rows of a float canvas in place of their being written back to it.
class RowSink {
 public:
  // Row y of the canvas, counted from its top, as `width` values.
  virtual void row(size_t y, const float* values, size_t width) = 0;

 protected:
  ~RowSink() = default;
};

JpxResult<void> inverse(TileComponentCanvas& canvas, Scratch& scratch);
JpxResult<void> inverse(TileComponentCanvas& canvas);
// With a float canvas, its result rows go to `sink` in order; with `clear` the canvas is left
// all zero, its size unchanged, for the next component to be placed in, else its contents are
// unspecified.
JpxResult<void> inverse(TileComponentCanvas& canvas, Scratch& scratch, RowSink& sink, bool clear);

}  // namespace quorvel::jpx::dwt
