// Calculator programs: parse, compile and run on a few input stacks, and on
// a block of lanes at once, by the lane machine and as a compiled kernel,
// which must agree with each lane run alone.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/function/calc_kernel.h"
#include "render/function/ps_calc.h"

using namespace quorvel::render::calc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto items = parse_calculator({data, size});
  if (!items) return 0;
  std::vector<Calc> code;
  if (!compile_calculator(*items, code)) return 0;
  if (code.size() > kMaxInstructions + 1) __builtin_trap();
  for (Calc& c : code) {
    if ((c.op == Jump || c.op == JumpUnless) && c.target > code.size()) __builtin_trap();
  }
  const float inputs[] = {0.0f, 0.5f, 1.0f, -3.75f};
  for (size_t m = 0; m <= 4; ++m) {
    Stack s;
    for (size_t i = 0; i < m; ++i) s.v[s.size++] = Value::number(inputs[i]);
    (void)run_calculator(code, s);
    if (s.size > kMaxStack) __builtin_trap();

    // Lanes mixing the inputs, so that branches and counts may part.
    LaneStack lanes;
    for (size_t j = 0; j < m; ++j) {
      auto& slot = lanes.v[j];
      for (size_t i = 0; i < kLanes; ++i) slot.num[i] = inputs[((i >> j) + j) & 3];
      slot.meta = 0;
    }
    lanes.size = m;

    // A straight-line program compiled for lanes: each lane fails or ends
    // as it does alone.
    if (auto k = compile_lanes(code, m)) {
      Slots r;
      load_constants(*k, r);
      for (size_t j = 0; j < m; ++j) r[j] = lanes.v[j].num;
      const uint32_t failed = run_lanes(*k, r);
      for (size_t i = 0; i < kLanes; ++i) {
        Stack one;
        for (size_t j = 0; j < m; ++j) one.v[one.size++] = Value::number(lanes.v[j].num[i]);
        const bool ok = run_calculator(code, one);
        if (ok != !(failed >> i & 1)) __builtin_trap();
        if (!ok) continue;
        if (one.size != k->stack.size()) __builtin_trap();
        for (size_t q = 0; q < one.size; ++q) {
          const float v = r[k->stack[q]][i];
          if (one.v[q].is_bool) __builtin_trap();
          if (!(std::isnan(v) && std::isnan(one.v[q].num)) &&
              std::bit_cast<uint32_t>(v) != std::bit_cast<uint32_t>(one.v[q].num))
            __builtin_trap();
        }
      }
    }

    if (!run_calculator_lanes(code, lanes)) continue;
    for (size_t i = 0; i < kLanes; ++i) {
      Stack one;
      for (size_t j = 0; j < m; ++j) one.v[one.size++] = Value::number(inputs[((i >> j) + j) & 3]);
      if (!run_calculator(code, one) || one.size != lanes.size) __builtin_trap();
      for (size_t k = 0; k < one.size; ++k) {
        const auto& slot = lanes.v[k];
        const Value& v = one.v[k];
        if (v.is_bool != slot.is_bool()) __builtin_trap();
        if (v.is_bool && v.flag != ((slot.flags() >> i & 1) != 0)) __builtin_trap();
        if (!v.is_bool && !(std::isnan(v.num) && std::isnan(slot.num[i])) &&
            std::bit_cast<uint32_t>(v.num) != std::bit_cast<uint32_t>(slot.num[i]))
          __builtin_trap();
      }
    }
  }
  return 0;
}
