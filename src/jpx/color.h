// Image assembly of ITU-T T.800 Annexes G and I: reconstructed tile-components
// become one interleaved 8-bit buffer (inverse component transform, DC level
// shift, precision reduction, up-sampling, palettes), and the channel
// definitions and colour specification become the result's interpretation.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "jpx/boxes.h"
#include "jpx/dequant.h"
#include "jpx/dwt.h"
#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/records.h"

namespace quorvel::jpx {

class ImageAssembler : private dwt::RowSink {
 public:
  // `samples` is the zero-filled output of channels x width x height bytes.
  ImageAssembler(std::vector<SizComponent> components, std::vector<OutputChannel> plan,
                 std::optional<Palette> palette, std::vector<ChannelDefinition> channels,
                 std::optional<ColourSpec> colour, const Siz& area, std::vector<uint8_t> samples,
                 Warnings warnings = {});

  // `mct` is the SGcod byte; `filter_hint` 1 the 5-3, 0 the 9-7, 2 mixed or fewer than three components.
  void push_tile(const geometry::Rect& tile, uint8_t mct, uint8_t filter_hint,
                 std::span<TileComponentCanvas> canvases);
  // A tile without a component transform, one component at a time in component order, each as
  // soon as it is reconstructed: the result is push_tile's with MCT 0. With `clear`, `canvas` is
  // left all zero, its size unchanged, for the caller to place the next component in.
  void push_component(const geometry::Rect& tile, size_t component, TileComponentCanvas& canvas, bool clear);
  // push_component's work, before the wavelet, for a component it writes straight into the
  // samples: the sink that takes the component's rows as the wavelet finishes them, or null
  // where the component takes another path. After the rows, end_rows stands for push_component.
  dwt::RowSink* row_sink(const geometry::Rect& tile, size_t component, const TileComponentCanvas& canvas);
  void end_rows();
  DecodedImage finish(Warnings decode_warnings) &&;

  const Warnings& warnings() const { return warnings_; }

 private:
  struct Region {
    uint32_t x0, y0, x1, y1;
  };
  // A float component that covers the clipped tile one to one and feeds one plain channel, or
  // its bytes already converted.
  struct StraightRows {
    float* floats;
    const uint8_t* bytes;  // when not null, instead of `floats`
    bool clear;            // the floats are zeroed once read
    size_t channel;
    int32_t offset, hi;
  };
  enum class Transform { None, Rct, Ict };
  // The canvases of component `only`, else of every component; true when the canvas of `only`
  // was left zero.
  bool place(const geometry::Rect& tile, const Region& clip, uint8_t mct, uint8_t filter_hint,
             std::span<TileComponentCanvas> canvases, std::optional<size_t> only);
  // place's steps, over its working state: the canvases that hold samples, the component
  // transform that applies, the channels each component feeds, then the components converted
  // (straight to bytes where they can) and transformed.
  struct Placement;
  void take_canvases(Placement& p, const geometry::Rect& tile, std::span<TileComponentCanvas> canvases,
                     size_t first);
  Transform transform_of(const Placement& p, uint8_t mct, uint8_t filter_hint,
                         std::span<const TileComponentCanvas> canvases);
  void plan_channels(Placement& p) const;
  bool plain(const Placement& p, size_t c) const;
  bool whole(const Placement& p, size_t c, const Region& clip) const;
  // A plain component's bytes, straight to the samples or to its channels' planes; false when
  // it is not plain.
  bool direct_bytes(Placement& p, size_t c, const Region& clip, std::optional<size_t> only);
  void convert_component(Placement& p, size_t c) const;
  void place_with_transform(Placement& p, Transform transform, const Region& clip);
  Region clip_of(const geometry::Rect& tile) const;
  // The bytes a plain component's samples clamp to: offset added, then 0..hi.
  std::pair<int32_t, int32_t> byte_range(size_t c) const;
  // Component c, over `rect`, covers the clipped tile one to one.
  bool covers(size_t c, const geometry::Rect& rect, const Region& clip) const;
  // planes_[k] sized to `cells`, k the next pending component.
  size_t waiting_plane(size_t cells);
  // Component c's one plain channel when the component covers `clip` one to one; its floats
  // and bytes are left for the caller.
  std::optional<StraightRows> straight_channel(size_t c, const geometry::Rect& rect, const Region& clip) const;
  void place_straight(std::span<StraightRows> rows, const Region& clip);
  // Row y of `rows`, sorted by channel; `streamed` is the row of the one without floats or bytes.
  struct PieceScratch {
    std::vector<uint8_t> piece;
    std::vector<const uint8_t*> src;
    std::vector<size_t> channel;
  };
  void place_straight_row(std::span<const StraightRows> rows, const Region& clip, uint32_t y, const float* streamed,
                          PieceScratch& sc);
  void row(size_t y, const float* values, size_t width) override;
  void place_transformed(Transform transform, std::array<const TileComponentCanvas*, 3> in,
                         std::array<StraightRows, 3> rows, const Region& clip);
  void place_channel(size_t channel, const Region& clip, const geometry::Rect& rect,
                     std::span<const uint8_t> plane);

  std::vector<SizComponent> components_;
  std::vector<OutputChannel> plan_;
  std::optional<Palette> palette_;
  std::vector<ChannelDefinition> channels_;
  std::optional<ColourSpec> colour_;
  uint32_t xosiz_, yosiz_, xsiz_, ysiz_;
  uint32_t width_, height_;
  std::vector<uint8_t> samples_;
  Warnings warnings_;
  // Components of the current tile converted to bytes, waiting for its last one so that each
  // sample byte is written once; their storage, kept from tile to tile.
  std::vector<StraightRows> pending_;
  std::vector<CanvasVector<uint8_t>> planes_;
  bool clear_ = false;  // push_component's canvas is to be left zero
  // The component whose rows row() takes: its channel, the tile's clip, and either the plane it
  // waits in or, for the tile's last component, every straight row of the tile.
  struct Streamed {
    StraightRows self;
    Region clip;
    std::optional<size_t> plane;
    std::vector<StraightRows> rows;
    PieceScratch piece;
  };
  std::optional<Streamed> streamed_;
};

// The 8-bit value of a sample in 0..2^q - 1 of precision q (1..38).
uint8_t reduce_to_8_bits(int64_t v, uint8_t q);

}  // namespace quorvel::jpx
