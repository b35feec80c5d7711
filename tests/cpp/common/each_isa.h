// Runs tests once per instruction-set level this processor can run, with the engine's kernels
// forced to that level, so every width is held to the same expectations on any machine.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "core/cpu.h"

namespace quorvel::test {

// Calls body(isa) with each level forced in turn.
template <class F>
void for_each_isa(F&& body) {
  for (const core::Isa isa : core::runnable_isas()) {
    const core::ScopedIsa forced(isa);
    SCOPED_TRACE(core::isa_name(isa));
    body(isa);
  }
}

// The fixture of a TEST_P whose whole body runs at its parameter's level; QUORVEL_EACH_ISA
// instantiates a suite over every runnable level.
class EachIsa : public ::testing::TestWithParam<core::Isa> {
 protected:
  void SetUp() override { forced_.emplace(GetParam()); }
  void TearDown() override { forced_.reset(); }

 private:
  std::optional<core::ScopedIsa> forced_;
};

inline std::string isa_test_name(const ::testing::TestParamInfo<core::Isa>& info) {
  std::string name;
  for (const char* p = core::isa_name(info.param); *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
  return name;
}

}  // namespace quorvel::test

#define QUORVEL_EACH_ISA(Suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(, Suite,                                                              \
                           ::testing::ValuesIn(::quorvel::core::runnable_isas().begin(),         \
                                               ::quorvel::core::runnable_isas().end()),          \
                           ::quorvel::test::isa_test_name)
