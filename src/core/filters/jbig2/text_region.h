// Text regions (ITU-T T.88 6.4, 7.4.3): symbol instances placed strip by
// strip, optionally refined; the same walk builds the aggregate symbols of
// symbol dictionaries.
#pragma once

#include <cstdint>
#include <span>
#include <utility>

#include "core/filters/jbig2/arith_int.h"
#include "core/filters/jbig2/bitmap.h"
#include "core/filters/jbig2/huffman.h"
#include "core/filters/jbig2/refinement.h"
#include "core/filters/jbig2/segment.h"

namespace quorvel::core::filters::jbig2 {

using Symbols = std::span<const Bitmap* const>;

struct TextParams {
  uint32_t log_strips = 0;
  int32_t ds_offset = 0;
  uint32_t num_instances = 0;
  bool refine = false;
  RefineParams refine_params{};
  CombineOp op = CombineOp::Or;
  uint8_t ref_corner = 1;
  bool transposed = false;
  uint8_t def_pixel = 0;
};

// The coding state an aggregate shares with its symbol dictionary.
struct ArithAggregate {
  MqDecoder& mq;
  IntCtxSet& ints;
  IaidCtx& iaid;
  MqContexts& refine_cx;
};
struct HuffmanAggregate {
  BitReader& reader;
  MqContexts& refine_cx;
  uint32_t symcode_len;
};

Jbig2Result<std::pair<RegionInfo, Bitmap>> decode_text_region(std::span<const uint8_t> data, Symbols symbols,
                                                              std::span<const Table* const> tables, uint64_t& work);
Jbig2Result<Table> decode_symbol_id_codes(BitReader& reader, uint32_t num_symbols, uint64_t& work);

template <class Coding>
Jbig2Result<Bitmap> decode_aggregate_region(Coding coding, Symbols symbols, uint32_t width, uint32_t height,
                                            uint32_t instances, const RefineParams& refine, uint64_t& work);

}  // namespace quorvel::core::filters::jbig2
