// The adaptive binary arithmetic decoder of ITU-T T.88 Annex E (the MQ
// decoder), with the end-of-data handling PDF streams need.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/filters/mq_states.h"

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


class MqDecoder {
 public:
  explicit MqDecoder(std::span<const uint8_t> data);

  [[gnu::always_inline]] int decode(CtxState& cx) {
    using namespace filters::mq;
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
