// ICC profiles: parse, then evaluate the pipeline on a small grid of inputs.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "icc/profile.h"

using namespace quorvel::icc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = parse({data, size});
  if (!p) return 0;
  const float probes[] = {0.0f, 0.3f, 1.0f, NAN, -2.0f};
  for (float a : probes) {
    float in[15];
    for (size_t i = 0; i < 15; ++i) in[i] = i % 2 ? a : 1.0f - a;
    auto rgb = p->pipeline.eval({in, static_cast<size_t>(p->channels < 15 ? p->channels : 15)});
    for (float c : rgb)
      if (!(c >= 0.0f && c <= 1.0f)) __builtin_trap();
  }
  return 0;
}
