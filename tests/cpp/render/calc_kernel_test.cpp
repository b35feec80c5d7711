// Straight-line calculator programs compiled for lanes: every lane of a
// kernel must end as the single machine ends on that lane's inputs alone,
// failing where it fails and holding the same values bit for bit where it
// finishes; programs beyond a kernel must be refused, not half compiled.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/each_isa.h"
#include "render/function/calc_kernel.h"
#include "render/calc_test_util.h"

using namespace quorvel::render;
using namespace quorvel::render::calc;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using quorvel::render::calc::testing::compile;

// Inputs that reach every failing operand test: zeros of both signs,
// negatives, NaN, infinities, huge and fractional values.
float input(size_t lane, size_t j) {
  static const float kValues[] = {0.0f, -0.0f, 1.0f,  -1.0f,  0.5f,  -2.5f, 3.0f,   7.0f,  -7.0f, 2.0f,  kNaN,
                                  kInf, -kInf, 1e30f, -3e9f, 0.25f, 90.0f, 31.0f, -28.0f, 1e-40f, 0.75f, 2147483648.0f};
  return kValues[(lane * 7 + j * (5 + lane / 4) + lane / 3) % std::size(kValues)];
}

bool same(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// Runs the kernel at both vector widths and holds each lane to the single
// machine; returns whether any lane finished, so a table row shows it means
// something.
void check_lanes(const std::string& prog, size_t m, const std::vector<Calc>& code, const LaneKernel& k,
                 bool& finished, bool& failed) {
  quorvel::test::for_each_isa([&](quorvel::core::Isa isa) {
    if (::testing::Test::HasFatalFailure()) return;
    Slots r;
    load_constants(k, r);
    for (size_t j = 0; j < m; ++j)
      for (size_t i = 0; i < kLanes; ++i) r[j][i] = input(i, j);
    const uint32_t fail = run_lanes(k, r);
    for (size_t i = 0; i < kLanes; ++i) {
      Stack one;
      for (size_t j = 0; j < m; ++j) one.v[one.size++] = Value::number(input(i, j));
      const bool ok = run_calculator(code, one);
      ASSERT_EQ(ok, !(fail >> i & 1)) << prog << " lane " << i << " " << quorvel::core::isa_name(isa);
      if (!ok) {
        failed = true;
        continue;
      }
      finished = true;
      ASSERT_EQ(one.size, k.stack.size()) << prog;
      for (size_t q = 0; q < one.size; ++q) {
        ASSERT_FALSE(one.v[q].is_bool) << prog;
        ASSERT_TRUE(same(one.v[q].num, r[k.stack[q]][i]))
            << prog << " lane " << i << " entry " << q << ": " << one.v[q].num << " vs " << r[k.stack[q]][i];
      }
    }
  });
}

enum class Expect { Runs, Fails, Refused };

TEST(CalcKernel, LanesEndAsEachLaneAlone) {
  struct Case {
    std::string prog;
    size_t inputs;
    Expect expect;
  };
  const std::string deep = [] {
    std::string s = "{";
    for (int i = 0; i < 99; ++i) s += " 1";
    return s + " }";
  }();
  const std::string too_deep = [] {
    std::string s = "{";
    for (int i = 0; i < 100; ++i) s += " 1";
    return s + " }";
  }();
  const Case cases[] = {
      {"{2 copy mul 3 1 roll}", 2, Expect::Runs},
      {"{}", 2, Expect::Runs},
      {"{abs exch neg}", 2, Expect::Runs},
      {"{add}", 2, Expect::Runs},
      {"{sub 0.5 mul 0.25 add}", 2, Expect::Runs},
      {"{div}", 2, Expect::Runs},  // zero divisors fail their lanes
      {"{exp}", 2, Expect::Runs},
      {"{sqrt exch ln}", 2, Expect::Runs},
      {"{log exch sqrt}", 2, Expect::Runs},
      {"{sin exch cos}", 2, Expect::Runs},
      {"{atan}", 2, Expect::Runs},
      {"{ceiling exch floor}", 2, Expect::Runs},
      {"{truncate exch round}", 2, Expect::Runs},
      {"{cvi exch cvr}", 2, Expect::Runs},
      {"{idiv}", 2, Expect::Runs},
      {"{mod}", 2, Expect::Runs},
      {"{and 1 exch or 3 xor}", 2, Expect::Runs},
      {"{not exch not}", 2, Expect::Runs},
      {"{bitshift}", 2, Expect::Runs},
      {"{exch 28 bitshift}", 2, Expect::Runs},
      {"{dup dup mul exch pop 2 copy 2 index 4 -1 roll 5 2 roll pop}", 2, Expect::Runs},
      {"{dup dup mul exch pop 3 copy}", 2, Expect::Fails},
      {"{0 copy 0 index 0 0 roll 2 0 roll 2 2 roll 2 -3 roll}", 2, Expect::Runs},
      {"{2 1.9 roll 1.5 copy 0.9 index}", 2, Expect::Runs},  // counts truncate
      {"{1 2 3 add mul add}", 1, Expect::Runs},
      {"{0.1 0.1 0.1 add add mul}", 1, Expect::Runs},  // one constant, one slot
      {"{dup mul dup mul dup mul dup mul sqrt sqrt sqrt}", 1, Expect::Runs},
      // Static failures: every run fails.
      {"{add}", 1, Expect::Fails},
      {"{pop pop pop}", 2, Expect::Fails},
      {"{exch}", 1, Expect::Fails},
      {"{3 copy}", 2, Expect::Fails},
      {"{-1 copy}", 2, Expect::Fails},
      {"{2 index}", 2, Expect::Fails},
      {"{-1 index}", 2, Expect::Fails},
      {"{3 1 roll}", 2, Expect::Fails},
      {"{-1 1 roll}", 2, Expect::Fails},
      {"{2 -1e30 roll}", 2, Expect::Runs},  // a huge shift truncates to a valid one
      {"{2 +inf roll}", 2, Expect::Fails},
      {"{+nan copy}", 2, Expect::Fails},
      {"{1 2 mul +inf index}", 2, Expect::Fails},
      {too_deep, 1, Expect::Fails},
      {deep, 1, Expect::Runs},
      {"{dup dup}", 0, Expect::Fails},
      // Beyond a kernel: the lane machine takes these.
      {"{true}", 1, Expect::Refused},
      {"{1 2 lt pop}", 1, Expect::Refused},
      {"{dup 0.5 gt {1 exch sub} if}", 1, Expect::Refused},
      {"{{1} {2} ifelse}", 1, Expect::Refused},
      {"{2 copy add cvi index}", 2, Expect::Refused},
      {"{cvi copy}", 2, Expect::Refused},
      {"{exch roll}", 2, Expect::Refused},
      {"{eq}", 2, Expect::Refused},
  };
  for (const Case& c : cases) {
    const auto code = compile(c.prog);
    const auto k = compile_lanes(code, c.inputs);
    if (c.expect == Expect::Refused) {
      EXPECT_FALSE(k) << c.prog;
      continue;
    }
    ASSERT_TRUE(k) << c.prog;
    ASSERT_EQ(k->fails, c.expect == Expect::Fails) << c.prog;
    bool finished = false, failed = false;
    check_lanes(c.prog, c.inputs, code, *k, finished, failed);
    if (HasFatalFailure()) return;
    EXPECT_EQ(finished, c.expect == Expect::Runs) << c.prog;
  }
}

TEST(CalcKernel, StepLimitFailsEveryRun) {
  // 10,000 instructions run; one more fails on every run.
  for (size_t n : {size_t{10000}, size_t{10001}}) {
    std::string prog = "{";
    for (size_t i = 0; i < n; ++i) prog += i % 2 ? " pop" : " 1";
    const auto code = compile(prog + "}");
    ASSERT_EQ(code.size(), n);
    const auto k = compile_lanes(code, 1);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->fails, n > kMaxSteps);
    bool finished = false, failed = false;
    check_lanes(prog, 1, code, *k, finished, failed);
    EXPECT_EQ(finished, n <= kMaxSteps);
  }
}

TEST(CalcKernel, SlotsAreReusedAndLimited) {
  // A long chain keeps two values alive at a time, so it fits however long
  // it is; more live values than slots are refused.
  std::string chain = "{";
  for (int i = 0; i < 500; ++i) chain += " dup mul 0.5 add";
  chain += "}";
  auto code = compile(chain);
  auto k = compile_lanes(code, 1);
  ASSERT_TRUE(k);
  EXPECT_LE(k->slots, 4u);
  bool finished = false, failed = false;
  check_lanes("chain", 1, code, *k, finished, failed);
  EXPECT_TRUE(finished);

  std::string wide = "{";
  for (size_t i = 0; i < LaneKernel::kMaxSlots; ++i) wide += " dup 1 add";
  code = compile(wide + "}");
  EXPECT_FALSE(compile_lanes(code, 1));
}

}  // namespace
