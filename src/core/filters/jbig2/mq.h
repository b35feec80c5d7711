// The adaptive binary arithmetic decoder of ITU-T T.88 Annex E (the MQ
// decoder), with the end-of-data handling PDF streams need.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quorvel::core::filters::jbig2 {

// One adaptive context: probability state index and MPS sense.
struct CtxState {
  uint8_t index = 0;
  uint8_t mps = 0;
};

class MqContexts {
 public:
  explicit MqContexts(size_t n) : ctx_(n == 0 ? 1 : n) {}
  CtxState& operator[](size_t i) { return ctx_[i]; }
  size_t size() const { return ctx_.size(); }
  // For loops that index by masked contexts, having checked size() first.
  CtxState* data() { return ctx_.data(); }

 private:
  std::vector<CtxState> ctx_;
};

namespace mq_detail {
struct QeRow {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
};
// T.88 Table E.1.
inline constexpr QeRow kQe[47] = {
    {0x5601, 1, 1},   {0x3401, 2, 6},   {0x1801, 3, 9},   {0x0AC1, 4, 12},  {0x0521, 5, 29},  {0x0221, 38, 33},
    {0x5601, 7, 6},   {0x5401, 8, 14},  {0x4801, 9, 14},  {0x3801, 10, 14}, {0x3001, 11, 17}, {0x2401, 12, 18},
    {0x1C01, 13, 20}, {0x1601, 29, 21}, {0x5601, 15, 14}, {0x5401, 16, 14}, {0x5101, 17, 15}, {0x4801, 18, 16},
    {0x3801, 19, 17}, {0x3401, 20, 18}, {0x3001, 21, 19}, {0x2801, 22, 19}, {0x2401, 23, 20}, {0x2201, 24, 21},
    {0x1C01, 25, 22}, {0x1801, 26, 23}, {0x1601, 27, 24}, {0x1401, 28, 25}, {0x1201, 29, 26}, {0x1101, 30, 27},
    {0x0AC1, 31, 28}, {0x09C1, 32, 29}, {0x08A1, 33, 30}, {0x0521, 34, 31}, {0x0441, 35, 32}, {0x02A1, 36, 33},
    {0x0221, 37, 34}, {0x0141, 38, 35}, {0x0111, 39, 36}, {0x0085, 40, 37}, {0x0049, 41, 38}, {0x0025, 42, 39},
    {0x0015, 43, 40}, {0x0009, 44, 41}, {0x0005, 45, 42}, {0x0001, 45, 43}, {0x5601, 46, 46},
};
// A context's index starts at 0 and only ever takes NMPS/NLPS values, so it
// stays a row of the table without a clamp.
consteval bool rows_stay_in_table() {
  for (const QeRow& r : kQe)
    if (r.nmps >= 47 || r.nlps >= 47) return false;
  return true;
}
static_assert(rows_stay_in_table());
// SWITCH is 1 in rows 0, 6 and 14 only.
inline constexpr uint64_t kSwitchRows = (1ull << 0) | (1ull << 6) | (1ull << 14);
}  // namespace mq_detail

class MqDecoder {
 public:
  explicit MqDecoder(std::span<const uint8_t> data);

  [[gnu::always_inline]] int decode(CtxState& cx) {
    using namespace mq_detail;
    const uint8_t i = cx.index;
    const QeRow& row = kQe[i];
    const uint32_t qe = row.qe;
    int d;
    a_ -= qe;
    if ((c_ >> 16) < qe) {
      if (a_ < qe) {
        d = cx.mps;
        cx.index = row.nmps;
      } else {
        d = 1 - cx.mps;
        if ((kSwitchRows >> i) & 1) cx.mps = static_cast<uint8_t>(1 - cx.mps);
        cx.index = row.nlps;
      }
      a_ = qe;
    } else {
      c_ -= qe << 16;
      if (a_ & 0x8000) return cx.mps;
      if (a_ < qe) {
        d = 1 - cx.mps;
        if ((kSwitchRows >> i) & 1) cx.mps = static_cast<uint8_t>(1 - cx.mps);
        cx.index = row.nlps;
      } else {
        d = cx.mps;
        cx.index = row.nmps;
      }
    }
    renormalize();
    return d;
  }

  bool ended() const { return ended_; }
  uint32_t past_end_bits() const { return past_end_; }
  size_t position() const { return bp_; }

 private:
  uint8_t byte_at(size_t i) const { return i < data_.size() ? data_[i] : 0xFF; }
  // T.88 E.3.4: a 0xFF followed by a byte above 0x8F is a marker; from there
  // on the decoder feeds 1 bits without moving, as it does past the end.
  // Inline, so that a decoder copied into a loop's locals stays in registers.
  [[gnu::always_inline]] void byte_in() {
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
  [[gnu::always_inline]] void renormalize() {
    do {
      if (ct_ == 0) byte_in();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
      if (ended_ && past_end_ != UINT32_MAX) ++past_end_;
    } while ((a_ & 0x8000) == 0);
  }

  std::span<const uint8_t> data_;
  size_t bp_ = 0;
  uint32_t c_ = 0;
  uint32_t a_ = 0;
  uint32_t ct_ = 0;
  bool ended_ = false;
  uint32_t past_end_ = 0;
};

}  // namespace quorvel::core::filters::jbig2
