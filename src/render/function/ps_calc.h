// PostScript calculator functions (ISO 32000-1, 7.10.5): the program text is
// parsed and compiled once into flat instructions with forward jumps, then
// run by a small stack machine at every evaluation.
#pragma once

#include <array>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::render::calc {

// One stack entry: a 32-bit number or a boolean. Trivially constructible so
// that a machine stack costs nothing until values are pushed.
struct Value {
  float num;
  bool is_bool;
  bool flag;

  static constexpr Value number(float v) { return {v, false, false}; }
  static constexpr Value boolean(bool b) { return {0.0f, true, b}; }
};

// Opcodes in the order of the standard's operator tables.
enum Op : uint32_t {
  Push, Jump, JumpUnless,
  Abs, Add, Atan, Ceiling, Cos, Cvi, Cvr, Div, Exp, Floor, Idiv, Ln, Log, Mod, Mul, Neg, Round,
  Sin, Sqrt, Sub, Truncate,
  And, Bitshift, Eq, Ge, Gt, Le, Lt, Ne, Not, Or, Xor,
  Copy, Dup, Exch, Index, Pop, Roll,
};

// One compiled instruction: the value of a Push, the target of a jump.
struct Calc {
  uint32_t op = Push;
  uint32_t target = 0;
  Value value{};
};

struct CalcItem;
struct If {};
struct IfElse {};
using Procedure = std::vector<CalcItem>;
struct CalcItem {
  std::variant<Calc, If, IfElse, Procedure> v;
};

inline constexpr size_t kMaxNesting = 32;
inline constexpr size_t kMaxInstructions = 65536;
inline constexpr size_t kMaxStack = 100;
inline constexpr size_t kMaxSteps = 10000;

// The items of the outermost procedure of a program's decoded text.
core::Result<Procedure> parse_calculator(core::ByteSpan data);
// Appends the instructions for items to code.
core::Result<void> compile_calculator(const Procedure& items, std::vector<Calc>& code);

// Entries at and above size are unset.
struct Stack {
  std::array<Value, kMaxStack> v;
  size_t size = 0;
};

// Runs code on the stack; false when the program fails (the stack is then
// left in whatever state the failing instruction found it).
bool run_calculator(std::span<const Calc> code, Stack& stack);

// One program run on many inputs at once, one lane each (a block of pixels).
inline constexpr size_t kLanes = 32;
struct LaneStack {
  struct Slot {
    static constexpr uint64_t kBool = uint64_t{1} << 32;  // a boolean, lane i in flag bit i
    static constexpr uint64_t kSame = uint64_t{1} << 33;  // every lane holds the same number

    std::array<float, kLanes> num;
    // Flags and kinds in one word, written and read whole: a slot copied
    // soon after it was written then reads what one store wrote.
    uint64_t meta;

    bool is_bool() const { return (meta & kBool) != 0; }
    bool same() const { return (meta & kSame) != 0; }
    uint32_t flags() const { return static_cast<uint32_t>(meta); }
  };
  std::array<Slot, kMaxStack> v;
  size_t size = 0;
};

// Runs code on every lane together. True only when all lanes finish along
// the same path, each lane's stack then holding what run_calculator leaves
// for that lane alone; false when any lane would fail or the lanes would
// part (a branch or a count that differs between them), and the caller runs
// each lane by itself instead.
bool run_calculator_lanes(std::span<const Calc> code, LaneStack& stack);

// A branch-free program compiled for a block of lanes: the stack's layout
// is then known before running, so every stack operation is a renaming of
// slots and every operator one vector operation on fixed slots, with no
// dispatch on types and no bounds check per lane. A failure that depends on
// a lane's values (a zero divisor, a root of a negative number) marks that
// lane; a failure that every run meets (too few operands, a full stack)
// makes the whole kernel one that fails. Run by calc_kernel.h.
struct LaneKernel {
  static constexpr size_t kMaxSlots = 64;
  static constexpr size_t kMaxSteps = 1024;

  // dst = op(a, b); b unused by one-operand operators.
  struct Step {
    uint8_t op, dst, a, b;
  };
  std::vector<Step> steps;
  // Slots 0 to inputs - 1 hold the inputs; constants[i] sits in slot
  // inputs + i; the rest are temporaries.
  size_t inputs = 0;
  std::vector<float> constants;
  size_t slots = 0;
  // The slot of each stack entry after the run, bottom first.
  std::vector<uint8_t> stack;
  bool fails = false;  // every run fails
};

// The kernel for code started on a stack of `inputs` numbers; none when the
// program branches, uses booleans, takes a count for copy, index or roll
// that is not a constant, or needs more slots or steps than a kernel holds.
std::optional<LaneKernel> compile_lanes(std::span<const Calc> code, size_t inputs);

}  // namespace quorvel::render::calc
