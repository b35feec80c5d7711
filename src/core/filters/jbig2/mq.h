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

 private:
  std::vector<CtxState> ctx_;
};

namespace mq_detail {
struct QeRow {
  uint16_t qe;
  uint8_t nmps;
  uint8_t nlps;
};
extern const QeRow kQe[47];
// SWITCH is 1 in rows 0, 6 and 14 only.
inline constexpr uint64_t kSwitchRows = (1ull << 0) | (1ull << 6) | (1ull << 14);
}  // namespace mq_detail

class MqDecoder {
 public:
  explicit MqDecoder(std::span<const uint8_t> data);

  int decode(CtxState& cx) {
    using namespace mq_detail;
    const uint8_t i = cx.index > 46 ? 46 : cx.index;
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
  void byte_in();
  void renormalize() {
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
