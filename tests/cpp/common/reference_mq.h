// The MQ decoder as the flowcharts of ITU-T T.800 C.3 (and T.88 E.3) draw it, one decision at a
// time: a 32-bit C, a bit-at-a-time RENORMD and BYTEIN feeding 1-bits at a marker or past the
// end. The JBIG2 and JPEG 2000 decoders' fast forms are both held to it.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/filters/mq_states.h"

namespace quorvel::test {

class ReferenceMq {
 public:
  explicit ReferenceMq(std::span<const uint8_t> d) : d_(d) {
    c_ = uint32_t{at(0)} << 16;
    byte_in();
    c_ <<= 7;
    ct_ -= 7;
    a_ = 0x8000;
  }
  // cx holds state * 2 + mps.
  uint32_t decode(uint8_t& cx) {
    const auto& row = quorvel::core::filters::mq::kQe[cx >> 1];
    uint32_t mps = cx & 1, d;
    const bool switches = (quorvel::core::filters::mq::kSwitchRows >> (cx >> 1)) & 1;
    auto lps = [&]() {
      d = 1 - mps;
      cx = static_cast<uint8_t>(2 * row.nlps + (switches ? 1 - mps : mps));
    };
    auto more = [&]() {
      d = mps;
      cx = static_cast<uint8_t>(2 * row.nmps + mps);
    };
    a_ -= row.qe;
    if ((c_ >> 16) < row.qe) {
      if (a_ < row.qe) more();
      else lps();
      a_ = row.qe;
      renorm();
    } else {
      c_ -= uint32_t{row.qe} << 16;
      if ((a_ & 0x8000) != 0) return mps;
      if (a_ < row.qe) lps();
      else more();
      renorm();
    }
    return d;
  }

 private:
  uint8_t at(size_t i) const { return i < d_.size() ? d_[i] : 0xFF; }
  void byte_in() {
    if (at(bp_) == 0xFF && at(bp_ + 1) > 0x8F) {
      c_ += 0xFF00;
      ct_ = 8;
    } else if (at(bp_) == 0xFF) {
      ++bp_;
      c_ += uint32_t{at(bp_)} << 9;
      ct_ = 7;
    } else {
      ++bp_;
      c_ += uint32_t{at(bp_)} << 8;
      ct_ = 8;
    }
  }
  void renorm() {
    do {
      if (ct_ == 0) byte_in();
      a_ <<= 1;
      c_ <<= 1;
      --ct_;
    } while ((a_ & 0x8000) == 0);
  }
  std::span<const uint8_t> d_;
  size_t bp_ = 0;
  uint32_t c_ = 0, a_ = 0;
  int ct_ = 0;
};

// Codewords to hold a decoder to the reference with: random bytes, runs of zeros, bytes mostly
// 0xFF (stuffing after each), markers (0xFF above 0x8F) midway, a last byte of 0xFF, none at all.
inline std::vector<std::vector<uint8_t>> mq_test_streams() {
  uint64_t s = 0x2545F4914F6CDD1Dull;
  auto rnd = [&]() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  };
  std::vector<std::vector<uint8_t>> out;
  for (int kind = 0; kind < 4; ++kind)
    for (size_t n : {size_t{1}, size_t{2}, size_t{7}, size_t{300}, size_t{2000}}) {
      std::vector<uint8_t> b(n);
      for (uint8_t& x : b) {
        const uint64_t r = rnd();
        x = static_cast<uint8_t>(kind == 0 ? r : kind == 1 ? ((r & 7) ? 0 : r >> 8) : ((r & 3) ? 0xFF : r >> 8));
      }
      if (kind == 3 && n > 2) {
        b[n / 2] = 0xFF;
        b[n / 2 + 1] = static_cast<uint8_t>(0x90 + rnd() % 0x70);
      }
      out.push_back(b);
      b.back() = 0xFF;
      out.push_back(std::move(b));
    }
  out.emplace_back();
  return out;
}

// Holds a decoder to the reference over every stream of mq_test_streams(), decision by decision,
// on eight contexts whose states (2 * state + MPS) start at random: `start(bytes, states)` makes
// the decoder under test, `decide(decoder, k, i)` gives decision i on context k and `state(k)` a
// context's state after it.
template <class Start, class Decide, class State>
void expect_reference_decisions(Start&& start, Decide&& decide, State&& state) {
  uint32_t seed = 5;
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const std::vector<uint8_t>& bytes : mq_test_streams()) {
    SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes");
    uint8_t ref_cx[8];
    for (uint8_t& cx : ref_cx) cx = static_cast<uint8_t>(next() % 94);
    auto decoder = start(bytes, ref_cx);
    ReferenceMq ref(bytes);
    for (size_t i = 0; i < 8 * bytes.size() + 200; ++i) {
      const size_t k = next() % 8;
      const uint32_t got = decide(decoder, k, i);
      ASSERT_EQ(got, ref.decode(ref_cx[k])) << "decision " << i;
      ASSERT_EQ(state(decoder, k), ref_cx[k]) << "state after decision " << i;
    }
  }
}

}  // namespace quorvel::test
