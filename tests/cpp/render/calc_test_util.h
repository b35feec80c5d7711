// A calculator program's text compiled, failing the test when it does not.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "render/function/ps_calc.h"

namespace quorvel::render::calc::testing {

inline std::vector<Calc> compile(std::string_view prog) {
  auto items = parse_calculator(core::as_bytes(prog));
  EXPECT_TRUE(items) << prog;
  std::vector<Calc> code;
  if (items) {
    EXPECT_TRUE(compile_calculator(*items, code)) << prog;
  }
  return code;
}

}  // namespace quorvel::render::calc::testing
