// Tier-1 of ITU-T T.800 Annexes C and D: the MQ arithmetic decoder, the raw
// (bypass) decoder and the three coding passes that rebuild one code-block's
// coefficient magnitudes and signs.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/filters/jbig2/mq.h"
#include "jpx/geometry.h"
#include "jpx/packet.h"
#include "jpx/records.h"

namespace quorvel::jpx {

struct MqContext {
  uint8_t state = 0;
  uint8_t mps = 0;
};

// T.800 Annex C and T.88 Annex E share the MQ coder and its Table C.2 / E.1.
namespace mq = core::filters::jbig2::mq_detail;

// The decoder of T.800 C.3, with the interval register A, the code register C
// and the count CT of bits left before the next byte is read.
class MqDecoder {
 public:
  explicit MqDecoder(ByteSpan data);
  [[gnu::always_inline]] uint32_t decode(MqContext& cx) {
    const uint8_t state = cx.state;
    const mq::QeRow& row = mq::kQe[state];
    const uint32_t qe = row.qe;
    a_ -= qe;
    uint32_t d;
    if ((c_ >> 16) < qe) {
      // LPS or conditional exchange.
      if (a_ < qe) {
        d = cx.mps;
        cx.state = row.nmps;
      } else {
        d = 1u - cx.mps;
        cx.mps ^= static_cast<uint8_t>((mq::kSwitchRows >> state) & 1);
        cx.state = row.nlps;
      }
      a_ = qe;
    } else {
      c_ -= qe << 16;
      if (a_ & 0x8000) return cx.mps;
      if (a_ < qe) {
        d = 1u - cx.mps;
        cx.mps ^= static_cast<uint8_t>((mq::kSwitchRows >> state) & 1);
        cx.state = row.nlps;
      } else {
        d = cx.mps;
        cx.state = row.nmps;
      }
    }
    renormalize();
    return d;
  }

 private:
  [[gnu::always_inline]] void renormalize() {
    // A is nonzero and below 0x8000 here; shift it up to 0x8000, reading bytes as CT runs out.
    unsigned shift = static_cast<unsigned>(std::countl_zero(a_ << 16));
    while (shift > 0) {
      if (ct_ == 0) byte_in();
      const unsigned n = shift < ct_ ? shift : ct_;
      a_ <<= n;
      c_ <<= n;
      ct_ -= n;
      shift -= n;
    }
  }
  // T.800 C.3.4 BYTEIN; past the end, or at a marker, 1-bits are fed.
  void byte_in() {
    const size_t n = data_.size();
    if (pos_ < n && data_[pos_] != 0xFF) {
      ++pos_;
      c_ += pos_ < n ? uint32_t{data_[pos_]} << 8 : 0xFF00u;
      ct_ = 8;
    } else if (pos_ + 1 < n && data_[pos_ + 1] < 0x90) {
      ++pos_;
      c_ += uint32_t{data_[pos_]} << 9;
      ct_ = 7;
    } else {
      c_ += 0xFF00u;
      ct_ = 8;
    }
  }
  ByteSpan data_;
  size_t pos_ = 0;
  uint32_t c_ = 0;
  uint32_t a_ = 0;
  unsigned ct_ = 0;
};

class RawDecoder {
 public:
  explicit RawDecoder(ByteSpan data) : data_(data) {}
  // T.800 D.6: bits MSB first; after an 0xFF byte only seven bits are carried. Past the end, 1-bits.
  [[gnu::always_inline]] uint32_t decode() {
    if (left_ == 0) {
      const bool stuffed = after_ff_;
      byte_ = pos_ < data_.size() ? data_[pos_] : 0xFF;
      if (pos_ < data_.size()) ++pos_;
      after_ff_ = byte_ == 0xFF;
      left_ = stuffed ? 7 : 8;
    }
    --left_;
    return (byte_ >> left_) & 1u;
  }

 private:
  ByteSpan data_;
  size_t pos_ = 0;
  unsigned left_ = 0;
  uint8_t byte_ = 0;
  bool after_ff_ = false;
};

struct CodeBlockCoefficients {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates, end-exclusive
  std::vector<uint8_t> sign;                // 1 negative
  std::vector<uint32_t> magnitude;
  std::vector<uint8_t> planes;  // bit-planes accounted for, counted from the top with the missing ones
  bool partial = false;
  uint32_t width() const { return x1 > x0 ? x1 - x0 : 0; }
  uint32_t height() const { return y1 > y0 ? y1 - y0 : 0; }
};

struct BandCoefficients {
  std::vector<CodeBlockCoefficients> blocks;
  geometry::Rect rect;
  uint8_t orientation = 0;
  uint8_t nb = 0;
};

// Decodes one block from the tile body; a partly decoded block adds its loss to `warnings`.
JpxResult<CodeBlockCoefficients> decode_code_block(const CodeBlockInput& in, ByteSpan body, uint32_t tile,
                                                   uint16_t component, Warnings& warnings);

}  // namespace quorvel::jpx
