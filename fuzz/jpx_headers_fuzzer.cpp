// Drives the JPEG 2000 container and codestream parsers, tile grouping,
// packed headers, effective parameters and the per-tile layout, then each
// tile's packets, code-blocks, dequantisation and inverse wavelet transform.
#include <cstddef>
#include <cstdint>

#include "jpx/boxes.h"
#include "jpx/dequant.h"
#include "jpx/dwt.h"
#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/packet.h"
#include "jpx/t1.h"

using namespace quorvel::jpx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Limits limits{1u << 24, 1u << 22, 64, 16};
  ByteSpan input(data, size);
  Warnings warnings;
  auto kind = input_kind(input);
  if (!kind) return 0;
  ByteSpan stream = input;
  std::optional<Jp2Header> header;
  if (*kind == InputKind::Jp2) {
    auto file = scan_jp2(input, limits, warnings);
    if (!file) return 0;
    stream = file->codestream;
    header = std::move(file->header);
  }
  auto cs = parse_codestream(stream, limits.max_components);
  if (!cs) return 0;
  const Siz& siz = cs->main.siz;
  if (header) check_header_against_siz(*header, siz, warnings);
  auto grid = geometry::tile_grid(siz);
  if (!grid) return 0;
  uint64_t tiles = uint64_t{grid->first} * grid->second;
  if (tiles > limits.max_tiles) return 0;
  auto groups = group_tile_parts(*cs, static_cast<uint32_t>(tiles), warnings);
  auto chunks = split_packed_headers(cs->main.ppm, cs->tile_parts.size());
  if (!chunks) return 0;
  bool continuation = false;
  for (uint32_t t = 0; t < tiles; ++t) {
    if (groups[t].empty()) continue;
    check_tile_part_order(*cs, groups[t], t, warnings);
    TileOverrides merged = merge_tile_overrides(*cs, groups[t]);
    TileParams params = effective_params(cs->main, merged);
    geometry::Rect rect = geometry::tile_rect(siz, t, grid->first);
    if (tile_memory_estimate(siz, rect, params) > limits.max_decoded_bytes) continue;
    auto layout = tile_layout(siz, rect, params);
    auto body = tile_body(*cs, groups[t]);
    auto packed = packed_headers_for_tile(groups[t], merged.ppt, *chunks);
    TileDecodeContext ctx{layout, rect, {}, body, std::nullopt, params.layers, params.progression, params.sop,
                          params.eph};
    if (params.poc != nullptr) ctx.poc = *params.poc;
    if (packed) ctx.packed_headers = ByteSpan(*packed);
    auto packets = decode_tile_packets(ctx, limits, continuation);
    if (!packets) return 0;
    continuation = continuation || packets->packets > 0;
    for (size_t c = 0; c < layout.size() && c < packets->components.size(); ++c) {
      const ComponentContext& cc = layout[c];
      std::vector<BandCoefficients> bands;
      for (const BandBlocks& bb : packets->components[c].bands) {
        BandCoefficients band{{}, bb.rect, bb.orientation, bb.nb};
        for (const CodeBlockInput& in : bb.blocks) {
          auto coeffs = decode_code_block(in, body, t, static_cast<uint16_t>(c), warnings);
          if (!coeffs) return 0;
          band.blocks.push_back(std::move(*coeffs));
        }
        bands.push_back(std::move(band));
      }
      auto canvas = dequant::dequantize_tile_component(cc.rect, cc.levels, *cc.quant, *cc.coding, cc.roi_shift,
                                                       siz.components[c].precision, bands, limits.max_decoded_bytes);
      if (!canvas) return 0;
      if (!dwt::inverse(*canvas)) return 0;
    }
  }
  return 0;
}
