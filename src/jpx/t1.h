// Tier-1 of ITU-T T.800 Annexes C and D: the MQ arithmetic decoder, the raw
// (bypass) decoder and the three coding passes that rebuild one code-block's
// coefficient magnitudes and signs.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jpx/geometry.h"
#include "jpx/packet.h"
#include "jpx/records.h"

namespace quorvel::jpx {

struct MqContext {
  uint8_t state = 0;
  uint8_t mps = 0;
};

namespace mq {
struct QeRow {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
  uint8_t switch_mps;
};
// T.800 Table C.2; the MPS switches on an LPS in states 0, 6 and 14.
inline constexpr QeRow kQe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};
}  // namespace mq

// The decoder of T.800 C.3, with the interval register A, the code register C
// and the count CT of bits left before the next byte is read.
class MqDecoder {
 public:
  explicit MqDecoder(ByteSpan data);
  [[gnu::always_inline]] uint32_t decode(MqContext& cx) {
    const mq::QeRow& row = mq::kQe[cx.state];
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
        cx.mps ^= row.switch_mps;
        cx.state = row.nlps;
      }
      a_ = qe;
    } else {
      c_ -= qe << 16;
      if (a_ & 0x8000) return cx.mps;
      if (a_ < qe) {
        d = 1u - cx.mps;
        cx.mps ^= row.switch_mps;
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
