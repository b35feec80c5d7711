// Calculator programs: parse, compile and run on a few input stacks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "render/ps_calc.h"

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
  }
  return 0;
}
