// The processor's level asked once, and the test override that forces a lower one.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/cpu.h"

using namespace quorvel::core;

TEST(CpuLevel, RunnableLevelsClimbFromScalarToTheDetectedOne) {
  const auto levels = runnable_isas();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), Isa::Scalar);
  EXPECT_EQ(levels.back(), detected_isa());
  EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
  EXPECT_EQ(levels.size(), static_cast<size_t>(detected_isa()) + 1);
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2.
  EXPECT_GE(detected_isa(), Isa::Sse2);
#endif
}

TEST(CpuLevel, ScopedLevelsNestAndRestore) {
  const Isa top = detected_isa();
  EXPECT_EQ(chosen_isa(), top);
  {
    const ScopedIsa scalar(Isa::Scalar);
    EXPECT_EQ(chosen_isa(), Isa::Scalar);
    {
      // A level above the processor's is never chosen: its kernels would fault.
      const ScopedIsa wider(Isa::Avx512);
      EXPECT_EQ(chosen_isa(), top);
    }
    EXPECT_EQ(chosen_isa(), Isa::Scalar);
  }
  EXPECT_EQ(chosen_isa(), top);
}
