// The JBIG2Decode entry point: segments of the embedded organisation (with
// the /JBIG2Globals sequence first) decoded and composed onto the page.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/filters/jbig2/bitmap.h"
#include "core/filters/jbig2/generic.h"
#include "core/filters/jbig2/huffman.h"
#include "core/filters/jbig2/segment.h"
#include "core/filters/jbig2/symbol_dict.h"
#include "core/object.h"
#include "core/parser.h"

namespace quorvel::core::filters::jbig2 {

struct Retained {
  RegionInfo info;
  Bitmap bitmap;
};

// What one call keeps by segment number.
struct DecoderMaps {
  std::map<uint32_t, std::vector<Bitmap>> symbols;
  std::map<uint32_t, SymbolContexts> symbol_contexts;  // of dictionaries that retain theirs
  std::map<uint32_t, Table> tables;
  std::map<uint32_t, std::vector<Bitmap>> patterns;
  std::map<uint32_t, Retained> retained;
};

struct Referred {
  std::vector<const Bitmap*> symbols;
  std::optional<uint32_t> last_dictionary;  // the last symbol dictionary named
  std::vector<const Table*> tables;
  std::vector<const std::vector<Bitmap>*> patterns;
  std::vector<std::pair<uint32_t, const Retained*>> regions;
};

// The page as packed rows (PackedBitmap's form).
Jbig2Result<PackedBitmap> decode_embedded_within(std::span<const uint8_t> globals, std::span<const uint8_t> data,
                                                 uint32_t width, uint32_t height, uint64_t& work);

Jbig2Result<Referred> gather_referred_to(const DecoderMaps& maps, std::span<const uint32_t> referred, uint64_t& work);
Jbig2Result<void> retain_region(std::map<uint32_t, Retained>& retained, uint32_t number, Retained region,
                                uint64_t& work);
// A generic region segment's header: its region, coding and parameters.
struct GenericSegment {
  RegionInfo info;
  bool mmr = false;
  GenericParams params;
  uint32_t height = 0;  // the stored height, or the one after the data when unknown
  std::span<const uint8_t> coded;
};
Jbig2Result<GenericSegment> parse_generic_region_segment(const Segment& segment);

// A region's pixels as packed rows of stride bytes, 1 bits black.
struct PackedRegion {
  ByteVec rows;
  size_t stride = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};
Jbig2Result<PackedRegion> decode_generic_segment_packed(const GenericSegment& segment, uint64_t& work);

Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_generic_region_segment(const Segment& segment, uint64_t& work);
Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_refinement_region_segment(std::span<const uint8_t> data,
                                                                            const Bitmap* reference, uint64_t& work);

// /Width or /Height of the image dictionary as a pixel count.
Result<uint32_t> dimension(const Dict& dict, std::string_view key, Resolve& resolver);

}  // namespace quorvel::core::filters::jbig2
