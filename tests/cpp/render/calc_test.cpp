/*
 * Tests the calculator language from text to result: parsing into items, compiling those into a
 * flat list of instructions, and running that list on a stack. Two helpers carry most cases:
 * parse_error stops after compiling and returns the message, while run executes the program and
 * prints the final stack as text. The tables therefore compare strings, with no value meaning that
 * the run failed. Limits on nesting, program length, steps and stack depth are tested at the last
 * value that passes and just beyond it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "render/calc_test_util.h"
#include "render/function/ps_calc.h"

using namespace quorvel::render::calc;
using quorvel::core::as_bytes;

namespace {

// Goes through both stages and reports the first one to fail, so a parse error hides any compile
// error. The program is not run, so "ok" says nothing about operand types or stack depth.
std::string parse_error(std::string_view prog) {
  auto items = parse_calculator(as_bytes(prog));
  if (!items) return items.error().display();
  std::vector<Calc> code;
  auto r = compile_calculator(*items, code);
  return r ? "ok" : r.error().display();
}

using quorvel::render::calc::testing::compile;

// The stack after running prog on the given numbers, none when it fails;
// booleans show as "true"/"false", numbers in shortest form.
std::optional<std::string> run(std::string_view prog, std::vector<float> in = {}) {
  auto code = compile(prog);
  Stack s;
  // Inputs are pushed in order, so the last one ends on top: {1, 2} with exch gives "2 1".
  for (float v : in) s.v[s.size++] = Value::number(v);
  if (!run_calculator(code, s)) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size; ++i) {
    if (i) out += ' ';
    if (s.v[i].is_bool) {
      out += s.v[i].flag ? "true" : "false";
    } else {
      char buf[32];
      // Nine significant digits are enough to tell any two floats apart, so comparing text does
      // not hide a small difference. Large values show an exponent, as in -2.14748365e+09.
      snprintf(buf, sizeof buf, "%.9g", s.v[i].num);
      out += buf;
    }
  }
  return out;
}

}  // namespace

// A token that starts like a number is reported as a bad number, so "-" and "." fail that way,
// while a bare "inf" is an unknown operator. In "{ { 1 } { 2 } if }" the if takes only the nearest
// procedure and the first is left over. "{1{2}if}" passes because the condition's type is checked
// only when the program runs.
TEST(CalcParse, ShapeAndTokenErrors) {
  struct Case {
    std::string prog, want;
  } cases[] = {
      {"{ 2 3 add }", "ok"},
      {"{ 1 2 3 }\n% trailing comment", "ok"},
      {"{ 1 } 2", "calculator program continues after its closing brace"},
      {"{ 1 } { 2 }", "calculator program continues after its closing brace"},
      {"1 { }", "calculator program has tokens outside the braces"},
      {"{ 1", "calculator program has unbalanced braces"},
      {"", "calculator program has unbalanced braces"},
      {"   % only a comment", "calculator program has unbalanced braces"},
      {"}", "calculator program has unbalanced braces"},
      {"{ \xff }", "calculator program holds a non-ASCII token"},
      {"{ 16#FF }", "calculator number 16#FF unusable"},
      {"{ 1e }", "calculator number 1e unusable"},
      {"{ - }", "calculator number - unusable"},
      {"{ . }", "calculator number . unusable"},
      {"{ foo }", "calculator operator foo unknown"},
      {"{ inf }", "calculator operator inf unknown"},
      {"{ Add }", "calculator operator Add unknown"},
      {"{ { 1 } }", "calculator procedure without if or ifelse"},
      {"{ if }", "calculator conditional lacks its procedure"},
      {"{ 1 ifelse }", "calculator conditional lacks its procedure"},
      {"{ { 1 } { 2 } if }", "calculator procedure without if or ifelse"},
      {"{ true { 1 } if }", "ok"},
      {"{1 2 add}", "ok"},
      {"{1{2}if}", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.prog), c.want) << c.prog;
}

// The outermost braces count as a level: 32 are accepted and 33 refused.
TEST(CalcParse, NestingLimit) {
  std::string ok, bad;
  for (int i = 0; i < 32; ++i) ok += "{ ";
  for (int i = 0; i < 32; ++i) ok += "} ";
  for (int i = 0; i < 33; ++i) bad += "{ ";
  for (int i = 0; i < 33; ++i) bad += "} ";
  // The nested procedures lack an if, but parsing alone must pass.
  EXPECT_TRUE(parse_calculator(as_bytes(ok)));
  auto r = parse_calculator(as_bytes(bad));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "calculator program nests too deeply");
}

// Out-of-range literals are not errors: 1e39 becomes infinity and 1e-50 becomes zero. 16777217 is
// 2^24 + 1, which a float cannot hold, so it rounds to 16777216. Infinity and NaN are numbers only
// with a sign in front.
TEST(CalcParse, Numbers) {
  struct Case {
    std::string tok;
    float want;
  } cases[] = {
      {"-.5", -0.5f}, {"1e2", 100.0f}, {"5.", 5.0f}, {"+3", 3.0f}, {"1E-2", 0.01f}, {"0.1", 0.1f},
      {"-inf", -std::numeric_limits<float>::infinity()}, {"+Infinity", std::numeric_limits<float>::infinity()},
      {"1e39", std::numeric_limits<float>::infinity()}, {"1e-50", 0.0f}, {"16777217", 16777216.0f},
  };
  for (const auto& c : cases) {
    auto code = compile("{ " + c.tok + " }");
    ASSERT_EQ(code.size(), 1u) << c.tok;
    EXPECT_EQ(code[0].op, Push);
    EXPECT_EQ(code[0].value.num, c.want) << c.tok;
  }
  auto nan = compile("{ -NaN }");
  ASSERT_EQ(nan.size(), 1u);
  // NaN compares unequal even to itself, so it cannot sit in the table above.
  EXPECT_TRUE(std::isnan(nan[0].value.num));
}

TEST(CalcCompile, ConditionalsBecomeForwardJumps) {
  auto a = compile("{ { 1 } if }");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].op, JumpUnless);
  // Targets are absolute instruction indexes. Here 2 is one past the last instruction, so a jump
  // to the end of the code is valid and simply finishes the run.
  EXPECT_EQ(a[0].target, 2u);
  EXPECT_EQ(a[1].op, Push);
  auto b = compile("{ { 1 } { 2 } ifelse }");
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].op, JumpUnless);
  // The layout is JumpUnless, push 1, Jump, push 2. A false condition goes to index 3, the second
  // procedure; a true one runs the first and then jumps over the second to 4.
  EXPECT_EQ(b[0].target, 3u);
  EXPECT_EQ(b[2].op, Jump);
  EXPECT_EQ(b[2].target, 4u);
  EXPECT_EQ(b[3].value.num, 2.0f);
  EXPECT_EQ(run("{ 0.5 0.25 gt { 1 } { 2 } ifelse }"), "1");
  EXPECT_EQ(run("{ 0.5 0.25 lt { 1 } { 2 } ifelse 7 }"), "2 7");
  // An empty string is a successful run that leaves nothing on the stack, unlike no value, which
  // means failure.
  EXPECT_EQ(run("{ false { 1 } if }"), "");
  EXPECT_EQ(run("{ 1 { 1 } if }"), std::nullopt);  // the condition must be a boolean
}

TEST(CalcCompile, ProgramAndStepLimits) {
  // Each pair is two instructions and leaves the stack as it was, so a long program meets the step
  // or length limit and not the stack limit.
  auto pops = [](size_t n) {
    std::string p = "{";
    for (size_t i = 0; i < n; ++i) p += " 1 pop";
    return p + " }";
  };
  // 5,000 pairs are 10,000 instructions: they run; one more push fails.
  EXPECT_EQ(run(pops(5000)), "");
  // Inserting after the opening brace adds one push, making 10,001 instructions with at most two
  // values on the stack.
  EXPECT_EQ(run(pops(5000) .insert(1, " 1"), {}), std::nullopt);
  EXPECT_EQ(parse_error(pops(32768)), "ok");  // exactly 65,536
  // One push more makes 65,537 instructions, which is refused when compiling.
  EXPECT_EQ(parse_error(pops(32768).insert(1, " 1")), "calculator program too long");
}

// Integer operators truncate their operands first, so 1 0.5 idiv divides by zero and fails. mod
// takes the dividend's sign. Right shifts fill with zeros: -8 shifted by 28 keeps its top four
// bits, 15. Halves round upwards, so -2.5 gives -2. A roll of 4 over three values equals a roll of
// 1. Mixed types compare as unequal under eq but fail under lt.
TEST(CalcRun, Operators) {
  struct Case {
    std::string prog;
    std::optional<std::string> want;
  } cases[] = {
      {"0.5 true add", std::nullopt},
      {"1 2 eq", "false"},
      {"true 1 eq", "false"},
      {"true 1 ne", "true"},
      {"0 -0 eq", "true"},
      {"-7 2 idiv", "-3"},
      {"-7 2 mod", "-1"},
      {"7 -1 mod", "0"},
      {"-2147483648 -1 idiv", "-2.14748365e+09"},
      {"1 0 idiv", std::nullopt},
      {"1 0.5 idiv", std::nullopt},
      {"1e30 3 idiv", "715827904"},  // 2147483647 / 3 after saturation
      {"1 31 bitshift", "-2.14748365e+09"},
      {"-8 -28 bitshift", "15"},
      {"1 32 bitshift", "0"},
      {"1 -32 bitshift", "0"},
      {"-1 0 atan", "270"},
      {"0 -1 atan", "180"},
      {"0 0 atan", "0"},
      {"1 0 div", std::nullopt},
      {"-1 sqrt", std::nullopt},
      {"0 ln", std::nullopt},
      {"100 log", "2"},
      {"2 10 exp", "1024"},
      {"-2.5 round", "-2"},
      {"2.5 round", "3"},
      {"-2.5 truncate -2.5 floor -2.5 ceiling", "-2 -3 -2"},
      {"-3 abs 3 neg", "3 -3"},
      {"3.7 cvi", "3"},
      {"-3.7 cvi", "-3"},
      {"true cvr", std::nullopt},
      {"12 10 and 12 10 or 12 10 xor", "8 14 6"},
      {"true false and true false or true true xor", "false true false"},
      {"true 1 and", std::nullopt},
      {"0 not true not", "-1 false"},
      {"1 2 lt 2 2 le 1 2 gt 2 2 ge", "true true false true"},
      {"true 1 lt", std::nullopt},
      {"1 2 3 3 1 roll", "3 1 2"},
      {"1 2 3 3 -1 roll", "2 3 1"},
      {"1 2 3 3 4 roll", "3 1 2"},
      {"1 2 3 0 5 roll", "1 2 3"},
      {"1 2 3 4 1 roll", std::nullopt},
      {"1 2 3 2 copy", "1 2 3 2 3"},
      {"1 2 3 0 copy", "1 2 3"},
      {"1 2 3 4 copy", std::nullopt},
      {"1 2 3 0 index", "1 2 3 3"},
      {"1 2 3 2 index", "1 2 3 1"},
      {"1 2 3 3 index", std::nullopt},
      {"1 2 3 -1 index", std::nullopt},
      {"1 2 exch", "2 1"},
      {"pop", std::nullopt},
      {"dup", std::nullopt},
      {"add", std::nullopt},
      {"1 add", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(run("{ " + c.prog + " }"), c.want) << c.prog;
  // Angles are in degrees. The sine goes through a conversion to radians and gets a tolerance,
  // while the cosine of 0 must be exactly 1.
  auto s = run("{ 90 sin 0 cos }");
  ASSERT_TRUE(s);
  float a = 0, b = 0;
  ASSERT_EQ(sscanf(s->c_str(), "%f %f", &a, &b), 2);
  EXPECT_NEAR(a, 1.0f, 1e-6f);
  EXPECT_EQ(b, 1.0f);
}

TEST(CalcRun, StackLimit) {
  std::string fill = "{";
  for (int i = 0; i < 100; ++i) fill += " 1";
  EXPECT_TRUE(run(fill + " }"));
  EXPECT_EQ(run(fill + " 1 }"), std::nullopt);
  EXPECT_EQ(run(fill + " dup }"), std::nullopt);
  // Cutting four characters drops two pushes and leaves 98 ones. The 49 is the count, which copy
  // takes off before adding 49 values, so the stack would need 147 places.
  EXPECT_EQ(run(fill.substr(0, fill.size() - 4) + " 49 copy }"), std::nullopt);  // 99 + 49 values
  EXPECT_TRUE(run("{ 1 2 3 4 5 5 copy }", {}));
  EXPECT_EQ(run("{ exch }", {1.0f, 2.0f}), "2 1");
}
