// Tier-2 of ITU-T T.800 Annex B (B.9 to B.12): the packets of one tile, walked
// in progression order, their headers decoded and their bodies attributed to
// code-blocks as byte ranges of the tile body.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/records.h"

namespace quorvel::jpx {

struct CodeBlockSegment {
  uint64_t offset = 0;  // in the tile body
  uint64_t length = 0;
  uint32_t passes = 0;
  bool terminated = false;
  bool operator==(const CodeBlockSegment&) const = default;
};

struct CodeBlockInput {
  std::vector<CodeBlockSegment> segments;
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates, end-exclusive
  uint32_t p = 0;                           // missing most significant bit-planes
  uint8_t orientation = 0;
  uint8_t mb = 0;
  uint8_t style = 0;
};

struct BandBlocks {
  std::vector<CodeBlockInput> blocks;  // precinct after precinct, each row by row
  geometry::Rect rect;
  uint8_t orientation = 0;
  uint8_t nb = 0;
};

struct ComponentPackets {
  std::vector<BandBlocks> bands;  // resolution by resolution
};

struct TilePackets {
  std::vector<ComponentPackets> components;
  Warnings warnings;
  uint64_t packets = 0;
  size_t header_pos = 0;
  size_t body_pos = 0;
};

struct TileDecodeContext {
  std::span<const ComponentContext> components;
  geometry::Rect tile;
  std::span<const PocSegment> poc;
  ByteSpan body;
  std::optional<ByteSpan> packed_headers;
  uint16_t layers = 1;
  uint8_t progression = 0;
  bool sop = false;
  bool eph = false;
};

// Magnitude bit-planes Mb of a band (T.800 E-2), region-of-interest shift included.
uint8_t band_magnitude_planes(const ComponentContext& c, uint8_t r, uint8_t orientation, uint8_t nb);

// `continuation`: an earlier tile committed at least one packet.
JpxResult<TilePackets> decode_tile_packets(const TileDecodeContext& ctx, const Limits& limits, bool continuation);

}  // namespace quorvel::jpx
