// The integer decoding procedures of ITU-T T.88 Annex A over the MQ decoder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/filters/jbig2/mq.h"

namespace quorvel::core::filters::jbig2 {

// One 512-context array for each IAx procedure the decoders use.
struct IntCtxSet {
  IntCtxSet() : iadh(512), iadw(512), iaex(512), iaai(512), iadt(512), iafs(512), iads(512), iait(512), iari(512),
                iardw(512), iardh(512), iardx(512), iardy(512) {}
  MqContexts iadh, iadw, iaex, iaai, iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
};

struct IaidCtx {
  explicit IaidCtx(uint32_t code_len) : code_len(code_len > 16 ? 16 : code_len), ctx(size_t{2} << this->code_len) {}
  uint32_t code_len;
  MqContexts ctx;
};

// ceil(log2(n)): the bits of a symbol ID among n symbols (0 for one).
inline uint32_t symbol_code_length(uint64_t n) {
  uint32_t bits = 0;
  while ((uint64_t{1} << bits) < n) ++bits;
  return bits;
}

// T.88 A.2; nullopt is OOB. After 32 bits fed past the end of the data every
// call is OOB, so a truncated stream cannot keep a caller looping.
std::optional<int32_t> decode_int(MqDecoder& mq, MqContexts& cx);

// T.88 A.3: the symbol ID in the low code_len bits.
uint32_t decode_iaid(MqDecoder& mq, IaidCtx& cx);

}  // namespace quorvel::core::filters::jbig2
