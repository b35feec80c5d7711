#include "core/cpu.h"

#include <algorithm>
#include <array>
#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#define QUORVEL_X86_64 1
#endif

namespace quorvel::core {

namespace {

constexpr std::array<Isa, 5> kLevels = {Isa::Scalar, Isa::Sse2, Isa::Ssse3, Isa::Avx2, Isa::Avx512};

#if defined(QUORVEL_X86_64)
// Whether the processor has every extension a level's target attributes name, beside the
// levels below it. __builtin_cpu_supports also asks the operating system for the wider
// registers' state.
bool offers(Isa level) {
  switch (level) {
    case Isa::Scalar:
    case Isa::Sse2: return true;
    case Isa::Ssse3: return __builtin_cpu_supports("ssse3");
    case Isa::Avx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("lzcnt") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2");
    case Isa::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  }
  return false;
}
#endif

struct Crypto {
  bool aes = false, sha = false;
  Crypto() {
#if defined(QUORVEL_X86_64)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return;
    const bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
    aes = sse41 && (c & (1u << 25));
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) sha = ssse3 && sse41 && (b & (1u << 29));
#endif
  }
};

const Crypto& crypto() {
  static const Crypto c;
  return c;
}

}  // namespace

std::atomic<std::uint8_t> cpu_detail::chosen{cpu_detail::kUnasked};

const char* isa_name(Isa isa) {
  switch (isa) {
    case Isa::Scalar: return "scalar";
    case Isa::Sse2: return "SSE2";
    case Isa::Ssse3: return "SSSE3";
    case Isa::Avx2: return "AVX2";
    case Isa::Avx512: return "AVX-512";
  }
  return "?";
}

namespace {

Isa detect() {
#if defined(QUORVEL_X86_64)
  Isa widest = Isa::Sse2;
  for (Isa level : kLevels) {
    if (level <= widest) continue;
    if (!offers(level)) break;
    widest = level;
  }
  return widest;
#else
  return Isa::Scalar;
#endif
}

}  // namespace

Isa detected_isa() {
  static const Isa isa = detect();
  return isa;
}

Isa cpu_detail::ask() {
  const Isa isa = detected_isa();
  std::uint8_t unasked = kUnasked;
  // A test's level, stored first, stays.
  chosen.compare_exchange_strong(unasked, static_cast<std::uint8_t>(isa), std::memory_order_relaxed);
  return static_cast<Isa>(chosen.load(std::memory_order_relaxed));
}

std::span<const Isa> runnable_isas() {
  return std::span<const Isa>(kLevels).first(static_cast<std::size_t>(detected_isa()) + 1);
}

bool has_aes() { return crypto().aes; }
bool has_sha() { return crypto().sha; }

#if defined(QUORVEL_ISA_OVERRIDE)
ScopedIsa::ScopedIsa(Isa isa) : previous_(static_cast<std::uint8_t>(chosen_isa())) {
  cpu_detail::chosen.store(static_cast<std::uint8_t>(std::min(isa, detected_isa())));
}

ScopedIsa::~ScopedIsa() { cpu_detail::chosen.store(previous_); }
#endif

}  // namespace quorvel::core
