#include "render/function/calc_kernel.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Block vectors stay inside the kernels that use them.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace quorvel::render::calc {

namespace {

// The compile-time stack: each entry a slot, or a constant not yet given one
// (a count for copy, index or roll needs none).
struct Entry {
  bool constant = false;
  float value = 0.0f;
  uint8_t slot = 0;
};

class Compiler {
 public:
  explicit Compiler(size_t inputs) {
    k_.inputs = inputs;
    refs_.fill(0);
    for (size_t j = 0; j < inputs; ++j) {
      stack_.push_back(Entry{false, 0.0f, static_cast<uint8_t>(j)});
      refs_[j] = 1;
    }
    next_ = inputs;
  }

  // False when the program is beyond a kernel; sets fails when it fails on
  // every run.
  bool compile(std::span<const Calc> code) {
    if (std::any_of(code.begin(), code.end(), [](const Calc& c) { return c.op == Jump || c.op == JumpUnless; }))
      return false;
    // A straight-line run executes every instruction once.
    if (code.size() > kMaxSteps) return failing();
    if (!assign_constants(code)) return false;
    for (const Calc& c : code) {
      const size_t sp = stack_.size();
      switch (c.op) {
        case Push:
          if (c.value.is_bool) return false;
          if (sp >= kMaxStack) return failing();
          stack_.push_back(Entry{true, c.value.num, 0});
          break;
        case Cvr:
          if (sp < 1) return failing();
          break;
        case Abs: case Neg: case Sqrt: case Ln: case Log: case Sin: case Cos: case Ceiling: case Floor:
        case Truncate: case Round: case Cvi: case Not:
          if (sp < 1) return failing();
          if (!emit(c.op, 1)) return false;
          break;
        case Add: case Sub: case Mul: case Div: case Exp: case Atan: case Idiv: case Mod: case And: case Or:
        case Xor: case Bitshift:
          if (sp < 2) return failing();
          if (!emit(c.op, 2)) return false;
          break;
        case Dup:
          if (sp == 0 || sp >= kMaxStack) return failing();
          push_copy(stack_.back());
          break;
        case Exch:
          if (sp < 2) return failing();
          std::swap(stack_[sp - 1], stack_[sp - 2]);
          break;
        case Pop:
          if (sp == 0) return failing();
          drop();
          break;
        case Copy: {
          if (sp < 1) return failing();
          auto n = count(stack_.back());
          if (!n) return false;
          const size_t below = sp - 1;
          if (*n < 0 || static_cast<size_t>(*n) > below || below + static_cast<size_t>(*n) > kMaxStack)
            return failing();
          drop();
          for (size_t j = 0; j < static_cast<size_t>(*n); ++j) push_copy(stack_[below - static_cast<size_t>(*n) + j]);
          break;
        }
        case Index: {
          if (sp < 1) return failing();
          auto n = count(stack_.back());
          if (!n) return false;
          const size_t below = sp - 1;
          if (*n < 0 || static_cast<size_t>(*n) >= below) return failing();
          drop();
          push_copy(stack_[below - 1 - static_cast<size_t>(*n)]);
          break;
        }
        case Roll: {
          if (sp < 2) return failing();
          auto j = count(stack_[sp - 1]);
          auto n = count(stack_[sp - 2]);
          if (!j || !n) return false;
          const size_t below = sp - 2;
          if (*j == kBadCount || *n < 0 || static_cast<size_t>(*n) > below) return failing();
          drop();
          drop();
          if (*n == 0) break;
          const int64_t nn = *n;
          const int64_t kk = ((*j % nn) + nn) % nn;
          auto last = stack_.end();
          std::rotate(last - nn, last - kk, last);
          break;
        }
        default: return false;  // jumps, comparisons and booleans
      }
    }
    for (const Entry& e : stack_) k_.stack.push_back(materialise(e).slot);
    k_.slots = next_;
    return true;
  }

  LaneKernel take() { return std::move(k_); }

 private:
  bool failing() {
    k_ = LaneKernel{};
    k_.fails = true;
    return true;
  }

  // A constant operand of copy, index or roll as the machine truncates it;
  // none when it is computed (the layout would then depend on the lanes).
  // A non-finite constant, which always fails, gives kBadCount.
  static constexpr int64_t kBadCount = -(int64_t{1} << 40);
  std::optional<int64_t> count(const Entry& e) const {
    if (!e.constant) return std::nullopt;
    if (!std::isfinite(e.value)) return kBadCount;
    return scalar::trunc32(e.value);
  }

  void push_copy(const Entry& e) {
    if (!e.constant) ++refs_[e.slot];
    stack_.push_back(e);
  }

  void drop() {
    const Entry e = stack_.back();
    stack_.pop_back();
    if (!e.constant) --refs_[e.slot];
  }

  bool is_constant_slot(size_t s) const { return s >= k_.inputs && s < k_.inputs + k_.constants.size(); }

  // Every constant the program pushes gets a slot before the first
  // temporary, equal bit patterns sharing one; they are loaded only once.
  bool assign_constants(std::span<const Calc> code) {
    for (const Calc& c : code) {
      if (c.op != Push || c.value.is_bool) continue;
      const auto bits = std::bit_cast<uint32_t>(c.value.num);
      if (std::none_of(k_.constants.begin(), k_.constants.end(),
                       [&](float v) { return std::bit_cast<uint32_t>(v) == bits; })) {
        if (k_.inputs + k_.constants.size() >= LaneKernel::kMaxSlots) return false;
        k_.constants.push_back(c.value.num);
      }
    }
    next_ = k_.inputs + k_.constants.size();
    return true;
  }

  Entry materialise(const Entry& e) const {
    if (!e.constant) return e;
    const auto bits = std::bit_cast<uint32_t>(e.value);
    size_t i = 0;
    while (std::bit_cast<uint32_t>(k_.constants[i]) != bits) ++i;  // every pushed constant is there
    return Entry{false, 0.0f, static_cast<uint8_t>(k_.inputs + i)};
  }

  // An input or temporary slot no entry holds any more, or a new one.
  std::optional<uint8_t> free_slot() {
    for (size_t s = 0; s < next_; ++s)
      if (!is_constant_slot(s) && refs_[s] == 0) return static_cast<uint8_t>(s);
    if (next_ >= LaneKernel::kMaxSlots) return std::nullopt;
    return static_cast<uint8_t>(next_++);
  }

  // The operands leave the stack first, so the result may take one of their
  // slots: a step reads both operands before it writes.
  bool emit(uint32_t op, size_t operands) {
    const Entry a = materialise(stack_[stack_.size() - operands]), b = materialise(stack_.back());
    for (size_t i = 0; i < operands; ++i) drop();
    if (k_.steps.size() >= LaneKernel::kMaxSteps) return false;
    auto dst = free_slot();
    if (!dst) return false;
    k_.steps.push_back(LaneKernel::Step{static_cast<uint8_t>(op), *dst, a.slot, b.slot});
    push_copy(Entry{false, 0.0f, *dst});
    return true;
  }

  LaneKernel k_;
  std::vector<Entry> stack_;
  std::array<uint32_t, LaneKernel::kMaxSlots> refs_{};
  size_t next_ = 0;
};

}  // namespace

std::optional<LaneKernel> compile_lanes(std::span<const Calc> code, size_t inputs) {
  if (inputs > kMaxStack || inputs > LaneKernel::kMaxSlots) return std::nullopt;
  Compiler c(inputs);
  if (!c.compile(code)) return std::nullopt;
  return c.take();
}

namespace {
template <size_t W>
[[gnu::always_inline]] inline uint32_t run_block_w(const LaneKernel& k, Slots& r) {
  uint32_t failed = 0;
  for (size_t o = 0; o < kLanes; o += W) failed |= simd::bits(run_lanes_w<W>(k, r, o), W) << o;
  return failed;
}
QUORVEL_SIMD_KERNEL(uint32_t, run_block, (const LaneKernel& k, Slots& r), (k, r))
}  // namespace

uint32_t run_lanes(const LaneKernel& k, Slots& r) { return k.fails ? simd::first_lanes(kLanes) : run_block(k, r); }

}  // namespace quorvel::render::calc
