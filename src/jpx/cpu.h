// Which instruction sets the processor offers, asked once: the kernels built for them are
// chosen at run time, so one build serves every x86-64 processor.
#pragma once

namespace quorvel::jpx {

inline bool have_avx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

}  // namespace quorvel::jpx
