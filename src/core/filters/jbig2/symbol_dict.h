// Symbol dictionary segments (ITU-T T.88 6.5, 7.4.2).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/filters/jbig2/bitmap.h"
#include "core/filters/jbig2/huffman.h"
#include "core/filters/jbig2/mq.h"
#include "core/filters/jbig2/text_region.h"

namespace quorvel::core::filters::jbig2 {

// The generic and refinement contexts a dictionary leaves when it sets
// "bitmap coding context retained"; a later dictionary that sets "bitmap
// coding context used" starts from those of the last dictionary it refers
// to (T.88 7.4.2.2).
struct SymbolContexts {
  MqContexts generic{65536};
  MqContexts refinement{8192};
};
// What a retained set costs against the work budget: its bytes.
inline constexpr uint64_t kSymbolContextsCost = (65536 + 8192) * sizeof(CtxState);

struct SymbolDictionary {
  std::vector<Bitmap> exported;
  std::optional<SymbolContexts> retained;
};

// One dictionary segment; `inherited` is what the last referred dictionary
// retained, if anything.
Jbig2Result<SymbolDictionary> decode_symbol_dictionary(std::span<const uint8_t> data, Symbols inputs,
                                                       std::span<const Table* const> tables, uint64_t& work,
                                                       const SymbolContexts* inherited = nullptr);

}  // namespace quorvel::core::filters::jbig2
