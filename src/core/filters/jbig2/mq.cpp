#include "core/filters/jbig2/mq.h"

namespace quorvel::core::filters::jbig2 {

namespace mq_detail {
// T.88 Table E.1.
const QeRow kQe[47] = {
    {0x5601, 1, 1},   {0x3401, 2, 6},   {0x1801, 3, 9},   {0x0AC1, 4, 12},  {0x0521, 5, 29},  {0x0221, 38, 33},
    {0x5601, 7, 6},   {0x5401, 8, 14},  {0x4801, 9, 14},  {0x3801, 10, 14}, {0x3001, 11, 17}, {0x2401, 12, 18},
    {0x1C01, 13, 20}, {0x1601, 29, 21}, {0x5601, 15, 14}, {0x5401, 16, 14}, {0x5101, 17, 15}, {0x4801, 18, 16},
    {0x3801, 19, 17}, {0x3401, 20, 18}, {0x3001, 21, 19}, {0x2801, 22, 19}, {0x2401, 23, 20}, {0x2201, 24, 21},
    {0x1C01, 25, 22}, {0x1801, 26, 23}, {0x1601, 27, 24}, {0x1401, 28, 25}, {0x1201, 29, 26}, {0x1101, 30, 27},
    {0x0AC1, 31, 28}, {0x09C1, 32, 29}, {0x08A1, 33, 30}, {0x0521, 34, 31}, {0x0441, 35, 32}, {0x02A1, 36, 33},
    {0x0221, 37, 34}, {0x0141, 38, 35}, {0x0111, 39, 36}, {0x0085, 40, 37}, {0x0049, 41, 38}, {0x0025, 42, 39},
    {0x0015, 43, 40}, {0x0009, 44, 41}, {0x0005, 45, 42}, {0x0001, 45, 43}, {0x5601, 46, 46},
};
}  // namespace mq_detail

MqDecoder::MqDecoder(std::span<const uint8_t> data) : data_(data) {
  c_ = static_cast<uint32_t>(byte_at(0)) << 16;
  byte_in();
  c_ <<= 7;
  ct_ -= 7;
  a_ = 0x8000;
}

// T.88 E.3.4: a 0xFF followed by a byte above 0x8F is a marker; from there on
// the decoder feeds 1 bits without moving, as it does past the end.
void MqDecoder::byte_in() {
  const uint8_t b = byte_at(bp_);
  if (b == 0xFF) {
    const bool at_end = bp_ + 1 >= data_.size();
    const uint8_t b1 = byte_at(bp_ + 1);
    if (at_end || b1 > 0x8F) {
      c_ += 0xFF00;
      ct_ = 8;
      ended_ = true;
    } else {
      ++bp_;
      c_ += static_cast<uint32_t>(b1) << 9;
      ct_ = 7;
    }
  } else {
    ++bp_;
    c_ += static_cast<uint32_t>(byte_at(bp_)) << 8;
    ct_ = 8;
  }
}

}  // namespace quorvel::core::filters::jbig2
