// Which instruction sets the processor offers, asked once for the whole engine. Builds target
// plain x86-64 (or any other processor); kernels for wider sets sit in functions with a target
// attribute, and each area picks its table of kernels from chosen_isa() once per job, so one
// build serves every processor and a test can hold every width to the plain rule.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace quorvel::core {

// Levels in order, each offering everything below it. A level is offered only when the
// processor has every extension that its kernels' target attributes name (the QUORVEL_TARGET_
// strings below): a processor with AVX2 but without BMI1 stays at Ssse3.
enum class Isa : std::uint8_t {
  Scalar,  // portable C++ only: the forms a build for any processor runs
  Sse2,    // the x86-64 baseline
  Ssse3,   // + SSSE3's byte shuffle
  Avx2,    // + AVX2, LZCNT, BMI1 and BMI2
  Avx512,  // + AVX-512 F, BW, VL and DQ
};

// The target attributes of each level's kernels, e.g. [[gnu::target(QUORVEL_TARGET_AVX2)]].
#define QUORVEL_TARGET_SSSE3 "ssse3"
#define QUORVEL_TARGET_AVX2 "avx2"
#define QUORVEL_TARGET_LZCNT "lzcnt,bmi,bmi2"
#define QUORVEL_TARGET_AVX512 "avx512f,avx512bw,avx512vl,avx512dq"

const char* isa_name(Isa isa);

namespace cpu_detail {
// The level kernels take, 0xFF until the processor is first asked.
inline constexpr std::uint8_t kUnasked = 0xFF;
extern std::atomic<std::uint8_t> chosen;
Isa ask();
}  // namespace cpu_detail

// The widest level both the processor and this build offer.
Isa detected_isa();

// The level kernels take: detected_isa(), unless a test build forces a lower one. One load
// once the processor has been asked.
inline Isa chosen_isa() {
  const std::uint8_t c = cpu_detail::chosen.load(std::memory_order_relaxed);
  if (c == cpu_detail::kUnasked) [[unlikely]] return cpu_detail::ask();
  return static_cast<Isa>(c);
}

// Every level from Scalar up to detected_isa(): those a test can run on this processor.
std::span<const Isa> runnable_isas();

// The cryptography extensions, outside the order of the levels.
bool has_aes();  // AES-NI with SSE4.1
bool has_sha();  // SHA with SSSE3 and SSE4.1

#if defined(QUORVEL_ISA_OVERRIDE)
// Test builds only: forces chosen_isa() to `isa` (at most detected_isa()) while it lives, on
// every thread. Scopes nest; set it before the work it governs starts.
class ScopedIsa {
 public:
  explicit ScopedIsa(Isa isa);
  ~ScopedIsa();
  ScopedIsa(const ScopedIsa&) = delete;
  ScopedIsa& operator=(const ScopedIsa&) = delete;

 private:
  std::uint8_t previous_;
};
#endif

}  // namespace quorvel::core
