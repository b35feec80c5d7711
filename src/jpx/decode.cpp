/*
 * Turns a JP2 file or raw codestream into an image: headers are parsed and held against the
 * limits, output channels planned, one sample buffer allocated, and the tiles decoded into it in
 * index order. In each tile the packets yield code-blocks by component and band, which are
 * entropy-decoded, dequantised onto a canvas, run through the inverse wavelet and handed to the
 * assembler. One TileRun lasts the whole image, so warnings, wavelet scratch and a spare zero
 * canvas pass from tile to tile. An error ends the decode without a partial image.
 */
#include "jpx/decode.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/numeric.h"
#include "jpx/boxes.h"
#include "jpx/color.h"
#include "jpx/dequant.h"
#include "jpx/dwt.h"
#include "jpx/geometry.h"
#include "jpx/markers.h"
#include "jpx/packet.h"
#include "jpx/t1.h"

namespace quorvel::jpx {

namespace {

struct Plan {
  std::vector<OutputChannel> channels;
  Warnings losses;
};

// Without a component mapping, output channel n is codestream component n with its own sign and
// depth. With one, the mapping's order decides, so a component may feed several channels or none.
JpxResult<Plan> channel_plan(const Jp2Header* header, const Siz& siz) {
  Plan plan;
  if (!header || !header->mapping) {
    for (const SizComponent& c : siz.components)
      plan.channels.push_back(channel::Direct{static_cast<uint16_t>(plan.channels.size()), c.is_signed, c.precision});
  } else {
    const std::vector<ComponentMapping>& mapping = *header->mapping;
    for (size_t i = 0; i < mapping.size(); ++i) {
      const ComponentMapping& m = mapping[i];
      if (m.cmp >= siz.components.size()) {
        // A mapping to a missing component costs a warning, not the image: the Zero channel keeps
        // the slot, so later channels keep their numbers.
        plan.losses.push_back(JpxWarning::loss(
            cat("cmap channel ", i, ": codestream component ", m.cmp, " does not exist; channel zero-filled")));
        plan.channels.push_back(channel::Zero{});
      } else if (m.mtyp == 0) {
        const SizComponent& c = siz.components[m.cmp];
        plan.channels.push_back(channel::Direct{m.cmp, c.is_signed, c.precision});
      } else {
        // The top bit of a palette depth byte is the sign and the low seven are the depth less
        // one: 0x87 reads as signed, 8 bits. A column the palette lacks leaves b at 0, which reads
        // as unsigned, 1 bit.
        uint8_t b = 0;
        if (header->palette && m.pcol < header->palette->depth_bytes.size()) b = header->palette->depth_bytes[m.pcol];
        plan.channels.push_back(
            channel::Palette{m.cmp, m.pcol, (b & 0x80) != 0, static_cast<uint8_t>((b & 0x7f) + 1)});
      }
    }
  }
  if (plan.channels.size() >= 256) return malformed(cat(plan.channels.size(), " output channels exceed the representable 255"));
  return plan;
}

// The filter shared by the first three components: 1 the 5-3, 0 the 9-7, 2 otherwise.
uint8_t filter_hint(const TileParams& params) {
  if (params.components.size() < 3) return 2;
  const uint8_t f = params.components[0].coding->transformation;
  for (size_t c = 1; c < 3; ++c)
    if (params.components[c].coding->transformation != f) return 2;
  // A shared value above 1 names neither filter, so it too is reported as 2.
  return f <= 1 ? f : 2;
}

// A full list has one entry for LL and three for each level, so a size up to 3 * levels is short:
// with 5 levels, 16 entries suffice and 15 do not. Derived quantisation carries a single step by
// design and does not count.
bool signals_short_step_list(const ComponentParams& p) {
  const size_t needed = size_t{3} * p.coding->levels;
  if (auto* n = std::get_if<quant::NoQuantization>(&p.quant->style)) return n->exponents.size() <= needed;
  if (auto* e = std::get_if<quant::ScalarExpounded>(&p.quant->style)) return e->steps.size() <= needed;
  return false;
}

// A rectangle at the resolution `r` levels coarser (T.800 B-15 for the image and tile corners).
geometry::Rect reduced(const geometry::Rect& full, uint8_t r) { return geometry::resolution_rect(full, r, 0); }

// The fewest decomposition levels of any component of any tile that has tile-parts.
uint8_t fewest_levels(const Codestream& cs, const std::vector<std::vector<size_t>>& groups) {
  // 255 means no tile with tile-parts seen yet, and ends as 0 so that nothing is then reduced.
  // Tile headers may override the main header's level count, hence the merge for each tile.
  unsigned fewest = 255;
  for (const std::vector<size_t>& parts : groups) {
    if (parts.empty()) continue;
    const TileOverrides merged = merge_tile_overrides(cs, parts);
    const TileParams params = effective_params(cs.main, merged);
    for (const ComponentParams& p : params.components) fewest = std::min<unsigned>(fewest, p.coding->levels);
    if (fewest == 0) break;
  }
  return static_cast<uint8_t>(fewest == 255 ? 0 : fewest);
}

// State shared by the tiles of one decode. The referenced objects must outlive the run, and the
// counters and storage carry over, so tiles are decoded one after another.
struct TileRun {
  const Codestream& cs;
  const Limits& limits;
  uint8_t reduce;
  const std::vector<std::vector<uint8_t>>& ppm_chunks;
  Warnings& warnings;
  ImageAssembler& assembler;
  // Becomes true once a tile has yielded a packet and stays so; tier-2 is told this for each later
  // tile.
  bool continuation = false;
  size_t short_step_lists = 0;
  dwt::Scratch dwt_scratch;
  TileComponentCanvas spare;  // zero, from the last component assembled on its own

  // `last`: no tile after this one.
  JpxResult<void> decode_tile(uint32_t t, uint32_t across, std::span<const size_t> parts, bool last);
};

// Decodes one tile, `parts` being indices into cs.tile_parts. `across` is the number of tiles in a
// row of the grid: with 4 across, tile 6 is column 2 of row 1.
JpxResult<void> TileRun::decode_tile(uint32_t t, uint32_t across, std::span<const size_t> parts, bool last) {
  const Siz& siz = cs.main.siz;
  check_tile_part_order(cs, parts, t, warnings);
  const TileOverrides merged = merge_tile_overrides(cs, parts);
  const geometry::Rect rect = geometry::tile_rect(siz, t, across);
  const TileParams params = effective_params(cs.main, merged);
  const geometry::Rect out_rect = reduced(rect, reduce);

  // Estimated from the headers before the layout or packets are built, so an oversized tile is
  // refused without allocating for it.
  const uint64_t estimate = tile_memory_estimate(siz, rect, params);
  if (estimate > limits.max_decoded_bytes)
    return std::unexpected(JpxError::limit("max_decoded_bytes", estimate, limits.max_decoded_bytes));
  for (const ComponentParams& p : params.components) short_step_lists += signals_short_step_list(p);

  const std::vector<ComponentContext> layout = tile_layout(siz, rect, params);
  // One tile-part's body is read in place; several are joined.
  std::vector<uint8_t> joined;
  // A view into the stream or into `joined`, so `joined` must stay alive and unchanged until the
  // last block is decoded: the blocks are read from this same body.
  ByteSpan body;
  if (parts.size() == 1) {
    body = cs.tile_parts[parts[0]].body;
  } else {
    joined = tile_body(cs, parts);
    body = joined;
  }
  const std::optional<std::vector<uint8_t>> packed = packed_headers_for_tile(parts, merged.ppt, ppm_chunks);

  TileDecodeContext ctx{layout, rect, {}, body, std::nullopt, params.layers, params.progression, params.sop, params.eph};
  if (params.poc) ctx.poc = *params.poc;
  if (packed) ctx.packed_headers = ByteSpan(*packed);
  auto packets = decode_tile_packets(ctx, limits, continuation);
  if (!packets) return std::unexpected(std::move(packets.error()));
  if (packets->packets > 0) continuation = true;
  for (JpxWarning& w : packets->warnings) warnings.push_back({cat("tile ", t, ": ", w.message), w.kind});

  // Without a component transform each component is assembled as soon as it is reconstructed, and
  // its canvas, left zero, serves the next: one canvas's pages for all of them.
  const bool one_by_one = params.mct == 0;
  std::vector<TileComponentCanvas> canvases;
  canvases.reserve(one_by_one ? 0 : layout.size());
  DecodedBlock block;  // its buffers serve every block of the tile
  for (size_t c = 0; c < layout.size(); ++c) {
    if (c >= packets->components.size()) return malformed("tier-2 produced too few components");
    const ComponentContext& cc = layout[c];
    const std::vector<BandBlocks>& bands = packets->components[c].bands;
    // Each block is dequantised into the canvas as soon as it is decoded, while it is in cache;
    // the errors come in the order of decoding every block first: block size, canvas, bands.
    for (const BandBlocks& bb : bands)
      for (const CodeBlockInput& in : bb.blocks)
        if (auto r = check_code_block_size(in); !r) return std::unexpected(std::move(r.error()));
    // Levels finer than the reduction keep their place in the packets but are not decoded.
    const uint8_t kept = static_cast<uint8_t>(cc.levels - std::min(reduce, cc.levels));
    // With 5 levels and reduce 2, kept is 3: the canvas covers resolution 3 and holds the bands
    // with nb 3 to 5. The spare is offered only without a component transform, as otherwise the
    // tile's canvases must all exist until push_tile.
    auto canvas = dequant::make_canvas(geometry::resolution_rect(cc.rect, cc.levels, kept), kept, *cc.quant,
                                       *cc.coding, limits.max_decoded_bytes, one_by_one ? &spare : nullptr);
    if (!canvas) return std::unexpected(std::move(canvas.error()));
    // Must be set before the bands are planned: plan_band adds it to the canvas's levels to find a
    // band's step size, and subtracts it from nb to find its cells.
    canvas->discarded = static_cast<uint8_t>(cc.levels - kept);
    for (const BandBlocks& bb : bands) {
      // With 2 levels discarded, detail bands with nb 1 and 2 are skipped. LL is kept even when
      // every level is discarded.
      if (bb.orientation != geometry::LL && bb.nb <= canvas->discarded) continue;
      auto band = dequant::plan_band(*canvas, *cc.quant, cc.roi_shift, siz.components[c].precision, bb.orientation, bb.nb);
      if (!band) return std::unexpected(std::move(band.error()));
      for (const CodeBlockInput& in : bb.blocks) {
        if (auto r = decode_code_block(in, body, t, static_cast<uint16_t>(c), warnings, block); !r)
          return std::unexpected(std::move(r.error()));
        // The one block buffer is refilled by each decode, so its samples go to the canvas before
        // the next. An empty block needs no write, as its cells are already zero.
        if (!block.empty()) dequant::place_block(*canvas, *band, block);
      }
    }
    // A component written straight into the samples takes the wavelet's rows as they are
    // finished, and its canvas is left zero, instead of the rows going back to the canvas.
    // The last canvas of the image serves nothing after it, nor does the wavelet's storage.
    const bool reuse = c + 1 < layout.size() || !last;
    // Null when components wait for a transform, or when the assembler offers no sink; the wavelet
    // then leaves its result in the canvas.
    dwt::RowSink* sink = one_by_one ? assembler.row_sink(out_rect, c, *canvas) : nullptr;
    if (auto inv = sink ? dwt::inverse(*canvas, dwt_scratch, *sink, reuse) : dwt::inverse(*canvas, dwt_scratch); !inv)
      return std::unexpected(std::move(inv.error()));
    if (!reuse) dwt_scratch = dwt::Scratch{};
    if (one_by_one) {
      if (sink) assembler.end_rows();
      else assembler.push_component(out_rect, c, *canvas, reuse);
      // Must follow the assembler's use of the canvas, since the move takes its samples away.
      // make_canvas relies on the spare being all zero, which is why `reuse` is passed to
      // whichever step empties it.
      if (reuse) spare = std::move(*canvas);
    } else {
      canvases.push_back(std::move(*canvas));
    }
  }
  if (!one_by_one) assembler.push_tile(out_rect, params.mct, filter_hint(params), canvases);
  return {};
}

}  // namespace

JpxResult<DecodedImage> decode(ByteSpan data, const Limits& limits) { return decode(data, limits, 0); }

JpxResult<DecodedImage> decode(ByteSpan data, const Limits& limits, uint8_t reduce) {
  auto kind = input_kind(data);
  if (!kind) return std::unexpected(std::move(kind.error()));

  Warnings warnings;
  std::optional<Jp2File> file;
  ByteSpan stream = data;
  if (*kind == InputKind::Jp2) {
    auto scanned = scan_jp2(data, limits, warnings);
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    file = std::move(*scanned);
    stream = file->codestream;
  }

  auto parsed = parse_codestream(stream, limits.max_components);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Codestream& cs = *parsed;
  const Siz& siz = cs.main.siz;

  // A side is 0 where the offset passes the size, as the unsigned difference would wrap, and is
  // widened so the product of two 32-bit sides cannot overflow. The limit applies to the full size
  // even when a reduction is asked for.
  const uint64_t full_pixels = uint64_t{siz.xsiz > siz.xosiz ? siz.xsiz - siz.xosiz : 0} *
                               uint64_t{siz.ysiz > siz.yosiz ? siz.ysiz - siz.yosiz : 0};
  if (full_pixels > limits.max_pixels) return std::unexpected(JpxError::limit("max_pixels", full_pixels, limits.max_pixels));

  auto grid = geometry::tile_grid(siz);
  if (!grid) return std::unexpected(std::move(grid.error()));
  const uint64_t tiles = uint64_t{grid->first} * grid->second;
  if (tiles > limits.max_tiles) return std::unexpected(JpxError::limit("max_tiles", tiles, limits.max_tiles));

  warnings.insert(warnings.end(), std::make_move_iterator(cs.warnings.begin()),
                  std::make_move_iterator(cs.warnings.end()));
  cs.warnings.clear();
  const std::vector<std::vector<size_t>> groups = group_tile_parts(cs, static_cast<uint32_t>(tiles), warnings);

  auto ppm_chunks = split_packed_headers(cs.main.ppm, cs.tile_parts.size());
  if (!ppm_chunks) return std::unexpected(std::move(ppm_chunks.error()));

  // The output's area, at the reduced resolution: what is allocated and decoded.
  if (reduce > 0) reduce = std::min(reduce, fewest_levels(cs, groups));
  // Small images can vanish when reduced: one pixel spanning x 1 to 2 becomes 1 to 1 under ceil
  // division by 2, which is empty, so the loop backs off to full size.
  const geometry::Rect full_area{siz.xosiz, siz.yosiz, siz.xsiz, siz.ysiz};
  while (reduce > 0 && reduced(full_area, reduce).empty()) --reduce;
  const geometry::Rect area = reduced(full_area, reduce);
  // Only the output area changes; tiles are still laid out from `siz`, in whose unreduced
  // coordinates the packets are coded.
  Siz out_siz = siz;
  out_siz.xosiz = area.x0;
  out_siz.yosiz = area.y0;
  out_siz.xsiz = area.x1;
  out_siz.ysiz = area.y1;
  const uint64_t pixels = uint64_t{area.width()} * area.height();

  Warnings assembly_notes;
  const Jp2Header* header = file ? &file->header : nullptr;
  if (header) check_header_against_siz(*header, siz, assembly_notes);
  auto plan = channel_plan(header, siz);
  if (!plan) return std::unexpected(std::move(plan.error()));
  assembly_notes.insert(assembly_notes.end(), plan->losses.begin(), plan->losses.end());

  // One byte for each channel of each pixel: 3 channels of 4000 by 3000 need 36,000,000. A product
  // beyond 64 bits is reported as UINT64_MAX.
  const auto bytes = core::checked_mul<uint64_t>(plan->channels.size(), pixels);
  if (!bytes || *bytes > limits.max_decoded_bytes)
    return std::unexpected(JpxError::limit("max_decoded_bytes", bytes ? *bytes : UINT64_MAX, limits.max_decoded_bytes));

  std::optional<Palette> palette;
  std::vector<ChannelDefinition> definitions;
  std::optional<ColourSpec> colour;
  if (header) {
    palette = header->palette;
    if (header->channels) definitions = *header->channels;
    colour = header->colour;
  }
  std::vector<uint8_t> samples;
  core::reserve_large(samples, static_cast<size_t>(*bytes));
  samples.assign(static_cast<size_t>(*bytes), 0);
  ImageAssembler assembler(siz.components, std::move(plan->channels), std::move(palette), std::move(definitions),
                           std::move(colour), out_siz, std::move(samples), std::move(assembly_notes));

  TileRun run{cs, limits, reduce, *ppm_chunks, warnings, assembler};
  // Tiles go in index order, whatever the order of their tile-parts in the stream. If the final
  // index is absent, no tile is told it is the last, and the reusable storage is simply kept until
  // the run is destroyed.
  for (uint32_t t = 0; t < tiles; ++t) {
    if (groups[t].empty()) continue;
    if (auto r = run.decode_tile(t, grid->first, groups[t], t + 1 == tiles); !r)
      return std::unexpected(std::move(r.error()));
  }
  if (run.short_step_lists > 0)
    warnings.push_back(JpxWarning::note(cat(run.short_step_lists,
                                            " tile-component(s) signal fewer QCD/QCC sub-band entries than their "
                                            "decomposition describes; missing step sizes derived from the first "
                                            "entry via Equation (E-5)")));
  // finish takes the assembler as an rvalue, so it comes after the last tile and the assembler is
  // not used again.
  DecodedImage out = std::move(assembler).finish(std::move(warnings));
  out.reduction = reduce;
  // Tiles without tile-parts are listed relative to the output's corner: with the area starting at
  // x 100, a tile spanning 512 to 1024 is given as 412 to 924. Clipping first keeps the
  // subtractions from wrapping, and a tile reduced to nothing is left out.
  for (uint32_t t = 0; t < tiles; ++t) {
    if (!groups[t].empty()) continue;
    const geometry::Rect r = reduced(geometry::tile_rect(siz, t, grid->first), reduce);
    const uint32_t x0 = std::max(r.x0, area.x0), y0 = std::max(r.y0, area.y0);
    const uint32_t x1 = std::min(r.x1, area.x1), y1 = std::min(r.y1, area.y1);
    if (x0 < x1 && y0 < y1) out.absent_tiles.push_back({x0 - area.x0, y0 - area.y0, x1 - area.x0, y1 - area.y0});
  }
  return out;
}

}  // namespace quorvel::jpx
