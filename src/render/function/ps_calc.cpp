/*
 * Turns calculator program text into nested items, flattens those into instructions with jumps,
 * and executes the instructions on a stack. parse_calculator yields a Procedure, which
 * compile_calculator must lower before either machine can run it. run_calculator handles one set
 * of inputs and supports the full opcode range. run_calculator_lanes carries 32 sets through one
 * shared program counter and gives up with false when it can't do so, leaving the caller to use
 * run_calculator per lane. Both machines work in place on the caller's stack, so inputs go in
 * before the call and results are read from it afterwards.
 */
#include "render/function/ps_calc.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/numeric.h"
#include "render/function/calc_kernel.h"
#include "render/function/simd.h"

namespace quorvel::render::calc {

using core::ByteSpan;
using core::Error;
using core::fail;
using core::Result;

namespace {

// The position in this table gives the opcode, as the parser adds it to Abs. "div" is at index 7
// and Abs is 3, so it becomes 10, which is Div. The order must therefore match the Op enum from
// Abs on.
constexpr std::string_view kOperators[] = {
    "abs", "add", "atan", "ceiling", "cos", "cvi", "cvr", "div", "exp", "floor", "idiv", "ln", "log", "mod",
    "mul", "neg", "round", "sin", "sqrt", "sub", "truncate", "and", "bitshift", "eq", "ge", "gt", "le", "lt",
    "ne", "not", "or", "xor", "copy", "dup", "exch", "index", "pop", "roll",
};
// Only the number of names is checked here; two swapped names would still compile and run the
// wrong operators.
static_assert(std::size(kOperators) == Roll - Abs + 1);

// NUL and form feed separate tokens too, as in PDF syntax, so the locale-dependent isspace
// wouldn't give the same set.
bool is_space(uint8_t c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes each sequence and then checks its value, because a correct pattern of lead and
// continuation bytes can still encode something forbidden.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      // Lead bytes C0 and C1 fall through to the failure branch: they could only start overlong
      // forms of ASCII characters.
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07;
    } else {
      return false;
    }
    // Written as a subtraction from the remaining length, so a sequence cut off at the end of the
    // token is refused before its bytes are read.
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      auto d = static_cast<uint8_t>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses overlong forms, UTF-16 surrogates and values above 10FFFF. For example E0 80 80
    // decodes to 0, which is below 0x800, so it fails.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// Folds only a, so b must already be lower case, as the literals passed by parse_number are.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A decimal number as PostScript writes one; radix forms are not numbers.
std::optional<float> parse_number(std::string_view tok) {
  bool neg = false;
  size_t i = 0;
  bool sign = !tok.empty() && (tok[0] == '+' || tok[0] == '-');
  if (sign) neg = tok[i++] == '-';
  std::string_view rest = tok.substr(i);
  // Infinity and NaN are accepted only with a sign: "+inf" is a number, while a bare "inf" has no
  // digits and is refused further down. Pushed values can therefore be non-finite, which is why
  // the integer operators test for that.
  if (sign) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (iequals(rest, "inf") || iequals(rest, "infinity")) return neg ? -inf : inf;
    if (iequals(rest, "nan")) return neg ? -std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::quiet_NaN();
  }
  size_t digits = 0;
  size_t j = 0;
  while (j < rest.size() && is_digit(rest[j])) ++j, ++digits;
  if (j < rest.size() && rest[j] == '.') {
    ++j;
    while (j < rest.size() && is_digit(rest[j])) ++j, ++digits;
  }
  // Digits before and after the point count together, so "5." and ".5" pass while "." and a lone
  // sign do not.
  if (digits == 0) return std::nullopt;
  if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
    ++j;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
    size_t exp_digits = 0;
    while (j < rest.size() && is_digit(rest[j])) ++j, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // Leftover characters refuse the token. "16#FF" stops at the '#' with j at 2, which is how radix
  // forms are turned away.
  if (j != rest.size()) return std::nullopt;
  // from_chars takes no '+' and rounds to nearest; it reports overflow and
  // underflow without a value, which the double parse then settles.
  float f = 0.0f;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), f);
  if (ec == std::errc::result_out_of_range) {
    double d = 0.0;
    auto r = std::from_chars(rest.data(), rest.data() + rest.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      size_t e = rest.find_first_of("eE");
      bool big = e != std::string_view::npos && (e + 1 >= rest.size() || rest[e + 1] != '-');
      f = big ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
      // "1e39" fits a double but lies beyond the largest float, about 3.4e38. It is set to
      // infinity explicitly, as converting an out-of-range double to float is undefined.
      f = std::numeric_limits<float>::infinity();
    } else {
      // Reached by magnitudes too small for a float: "1e-50" parses as a double and becomes zero
      // here.
      f = static_cast<float>(d);
    }
  } else if (ec != std::errc() || p != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return neg ? -f : f;
}

Error shape(std::string_view reason) { return Error::other("calculator program " + std::string(reason)); }

}  // namespace

// Keeps one Procedure per unclosed brace in open, innermost last, so tokens go to open.back().
// When the outermost brace closes, its contents move to done, after which only white space and
// comments may follow.
Result<Procedure> parse_calculator(ByteSpan data) {
  std::vector<Procedure> open;
  std::optional<Procedure> done;
  size_t i = 0;
  const size_t n = data.size();
  while (i < n) {
    uint8_t c = data[i];
    if (is_space(c)) {
      ++i;
    } else if (c == '%') {
      while (i < n && data[i] != '\r' && data[i] != '\n') ++i;
    } else if (c == '{') {
      if (done) return fail(shape("continues after its closing brace"));
      // The limit also bounds the recursion of compile_calculator, which descends one call per
      // level of nesting.
      if (open.size() >= kMaxNesting) return fail(shape("nests too deeply"));
      open.emplace_back();
      ++i;
    } else if (c == '}') {
      if (open.empty()) return fail(shape("has unbalanced braces"));
      // The procedure is moved out before pop_back destroys its element, and only then handed to
      // the parent that is now at the back.
      Procedure p = std::move(open.back());
      open.pop_back();
      if (open.empty()) {
        done = std::move(p);
      } else {
        // A nested procedure becomes an item of its parent in text order. The if or ifelse that
        // uses it comes later in the list, and compile_calculator pairs them up.
        open.back().push_back(CalcItem{std::move(p)});
      }
      ++i;
    } else {
      if (done) return fail(shape("continues after its closing brace"));
      size_t start = i;
      while (i < n && !is_space(data[i]) && data[i] != '%' && data[i] != '{' && data[i] != '}') ++i;
      std::string_view tok(reinterpret_cast<const char*>(data.data()) + start, i - start);
      // Stops malformed UTF-8 only. A well-formed non-ASCII token goes on and ends as an unknown
      // operator or unusable number, so the messages that quote a token hold well-formed text.
      if (!valid_utf8(tok)) return fail(shape("holds a non-ASCII token"));
      if (open.empty()) return fail(shape("has tokens outside the braces"));
      Procedure& cur = open.back();
      auto op = std::find(std::begin(kOperators), std::end(kOperators), tok);
      if (op != std::end(kOperators)) {
        cur.push_back(CalcItem{Calc{static_cast<uint32_t>(Abs + (op - std::begin(kOperators))), 0, {}}});
      } else if (tok == "true" || tok == "false") {
        cur.push_back(CalcItem{Calc{Push, 0, Value::boolean(tok == "true")}});
      } else if (tok == "if") {
        cur.push_back(CalcItem{If{}});
      } else if (tok == "ifelse") {
        // Reading tok[0] needs no length check: the character that led to this branch is not a
        // delimiter, so the token has at least one byte.
        cur.push_back(CalcItem{IfElse{}});
      } else if (is_digit(tok[0]) || tok[0] == '+' || tok[0] == '-' || tok[0] == '.') {
        auto v = parse_number(tok);
        if (!v) return fail(Error::other("calculator number " + std::string(tok) + " unusable"));
        cur.push_back(CalcItem{Calc{Push, 0, Value::number(*v)}});
      } else {
        return fail(Error::other("calculator operator " + std::string(tok) + " unknown"));
      }
    }
  }
  // Catches empty input, where done was never set, as well as a program whose outer brace is still
  // open.
  if (!done || !open.empty()) return fail(shape("has unbalanced braces"));
  return std::move(*done);
}

// Walks the items left to right and calls itself for the bodies of conditionals. Jump targets are
// absolute indices into code, so the finished vector must be run from its start and not be spliced
// into another one. On failure code keeps what was appended so far.
Result<void> compile_calculator(const Procedure& items, std::vector<Calc>& code) {
  auto too_long = [&] { return code.size() > kMaxInstructions; };
  auto long_error = [] { return Error::other("calculator program too long"); };
  size_t i = 0;
  while (i < items.size()) {
    // Checked before each item and again at the end of each call, so growth is caught inside
    // nested bodies as well. Exactly kMaxInstructions instructions are still accepted.
    if (too_long()) return fail(long_error());
    const auto& item = items[i].v;
    if (auto c = std::get_if<Calc>(&item)) {
      code.push_back(*c);
      ++i;
      continue;
    }
    auto proc = std::get_if<Procedure>(&item);
    // A conditional consumes its procedures and its marker together, so an If or IfElse met here
    // has no procedure in front of it.
    if (!proc) return fail(Error::other("calculator conditional lacks its procedure"));
    // Gives null past the end, so a procedure that closes the list ends in the error below and not
    // in a read out of bounds.
    auto at = [&](size_t k) { return k < items.size() ? &items[k].v : nullptr; };
    auto second = at(i + 1) ? std::get_if<Procedure>(at(i + 1)) : nullptr;
    if (second && at(i + 2) && std::holds_alternative<IfElse>(*at(i + 2))) {
      // With one-instruction bodies A and B and code empty, the layout is 0 JumpUnless to 3, 1 A,
      // 2 Jump to 4, 3 B. Positions are kept as indices, not references, because compiling the
      // bodies can reallocate code.
      size_t jump_unless = code.size();
      code.push_back(Calc{JumpUnless, 0, {}});
      if (auto r = compile_calculator(*proc, code); !r) return r;
      size_t jump = code.size();
      code.push_back(Calc{Jump, 0, {}});
      // Taken after the Jump has been appended, so a false condition lands on the first
      // instruction of the second body and not on the Jump that skips it.
      code[jump_unless].target = static_cast<uint32_t>(code.size());
      if (auto r = compile_calculator(*second, code); !r) return r;
      code[jump].target = static_cast<uint32_t>(code.size());
      i += 3;
    } else if (at(i + 1) && std::holds_alternative<If>(*at(i + 1))) {
      size_t jump_unless = code.size();
      code.push_back(Calc{JumpUnless, 0, {}});
      if (auto r = compile_calculator(*proc, code); !r) return r;
      // The target may equal code.size() when the conditional ends the program; both machines
      // treat that as normal completion.
      code[jump_unless].target = static_cast<uint32_t>(code.size());
      i += 2;
    } else {
      return fail(Error::other("calculator procedure without if or ifelse"));
    }
  }
  if (too_long()) return fail(long_error());
  return {};
}

namespace {

using scalar::from32;
using scalar::trunc32;
bool finite_num(const Value& v) { return !v.is_bool && std::isfinite(v.num); }
// Works on the sign bit alone, so negating 0 gives -0 and NaN or infinity keep their remaining
// bits. The mask is flipped for neg and cleared for abs.
float bits_sign(float x, uint32_t mask, bool flip) {
  uint32_t b = std::bit_cast<uint32_t>(x);
  return std::bit_cast<float>(flip ? b ^ mask : b & ~mask);
}

}  // namespace

// Each handler checks operand count and types before it touches the stack. Entries at sp and above
// may be unset and must not be read.
bool run_calculator(std::span<const Calc> code, Stack& stack) {
  auto& s = stack.v;
  size_t& sp = stack.size;
  size_t pc = 0;
  size_t steps = 0;
  const size_t len = code.size();
  // Threaded dispatch: every handler ends by jumping straight to the next
  // instruction's handler, which predicts far better than one shared switch.
  static const void* const kHandlers[] = {
      &&op_Push, &&op_Jump, &&op_JumpUnless, &&op_Abs, &&op_Add, &&op_Atan, &&op_Ceiling, &&op_Cos, &&op_Cvi,
      &&op_Cvr, &&op_Div, &&op_Exp, &&op_Floor, &&op_Idiv, &&op_Ln, &&op_Log, &&op_Mod, &&op_Mul, &&op_Neg,
      &&op_Round, &&op_Sin, &&op_Sqrt, &&op_Sub, &&op_Truncate, &&op_And, &&op_Bitshift, &&op_Eq, &&op_Ge, &&op_Gt,
      &&op_Le, &&op_Lt, &&op_Ne, &&op_Not, &&op_Or, &&op_Xor, &&op_Copy, &&op_Dup, &&op_Exch, &&op_Index, &&op_Pop,
      &&op_Roll};
  // Guards the length of the table, not its order: entry i has to be the handler of the Op with
  // value i.
  static_assert(sizeof kHandlers / sizeof kHandlers[0] == Roll + 1);
  const Calc* ins = nullptr;
  // Operand checks: one number on top, or two numbers on top.
  auto num1 = [&]() { return sp >= 1 && !s[sp - 1].is_bool; };
  auto num2 = [&]() { return sp >= 2 && !s[sp - 1].is_bool && !s[sp - 2].is_bool; };
// The end test comes before the step limit, so a program that finishes in exactly kMaxSteps steps
// succeeds. The opcode test must come before the table lookup, since a larger value would index
// past kHandlers.
#define NEXT                              \
  do {                                    \
    if (pc >= len) return true;           \
    if (steps == kMaxSteps) return false; \
    ++steps;                              \
    ins = &code[pc++];                    \
    if (ins->op > Roll) goto bad_op;      \
    goto* kHandlers[ins->op];             \
  } while (0)
  NEXT;
  op_Push:
    if (sp >= kMaxStack) return false;
    s[sp++] = ins->value;
    NEXT;
  op_Jump:
    pc = ins->target;
    NEXT;
  // Handlers that declare initialized locals have their own braces, as C++ forbids a jump into the
  // scope of such a variable past its initialization.
  op_JumpUnless: {
    if (sp == 0 || !s[sp - 1].is_bool) return false;
    bool b = s[--sp].flag;
    if (!b) pc = ins->target;
    NEXT;
  }
  op_Abs:
  op_Neg:
    if (!num1()) return false;
    s[sp - 1].num = bits_sign(s[sp - 1].num, 0x80000000u, ins->op == Neg);
    NEXT;
  // The commonest operators get handlers of their own.
  op_Add:
    if (!num2()) return false;
    s[sp - 2].num = s[sp - 2].num + s[sp - 1].num;
    --sp;
    NEXT;
  op_Sub:
    if (!num2()) return false;
    s[sp - 2].num = s[sp - 2].num - s[sp - 1].num;
    --sp;
    NEXT;
  op_Mul:
    if (!num2()) return false;
    s[sp - 2].num = s[sp - 2].num * s[sp - 1].num;
    --sp;
    NEXT;
  op_Div:
  op_Exp: {
    if (!num2()) return false;
    float a = s[sp - 2].num, b = s[sp - 1].num;
    float r;
    if (ins->op == Div) {
      // Negative zero compares equal to zero and fails as well, so division never produces an
      // infinity from a zero divisor.
      if (b == 0.0f) return false;
      r = a / b;
    } else {
      r = std::pow(a, b);
    }
    // The decrement takes effect before the index is used: with sp at 5 the operands are entries 3
    // and 4, sp becomes 4 and the result goes to entry 3.
    s[--sp - 1] = Value::number(r);
    NEXT;
  }
  op_Sqrt:
  op_Ln:
  op_Log:
  op_Sin:
  op_Cos:
  op_Ceiling:
  op_Floor:
  op_Truncate:
  op_Round:
  op_Cvi:
  op_Cvr: {
    if (!num1()) return false;
    float& x = s[sp - 1].num;
    switch (ins->op) {
      case Sqrt:
        // Negated comparisons make NaN fail too; x < 0 would let it through. The logarithms use
        // the same form and also refuse zero.
        if (!(x >= 0.0f)) return false;
        x = std::sqrt(x);
        break;
      case Ln:
      case Log:
        if (!(x > 0.0f)) return false;
        x = ins->op == Ln ? std::log(x) : std::log10(x);
        break;
      case Sin: x = scalar::sin_deg(x); break;
      case Cos: x = scalar::cos_deg(x); break;
      case Ceiling: x = std::ceil(x); break;
      case Floor: x = std::floor(x); break;
      case Truncate: x = std::trunc(x); break;
      case Round: x = scalar::round_half_up(x); break;
      case Cvi:
        if (!std::isfinite(x)) return false;
        x = from32(trunc32(x));
        break;
      default: break;  // cvr: a number stays as it is
    }
    NEXT;
  }
  op_Atan: {
    if (!num2()) return false;
    const float r = scalar::atan_deg(s[sp - 2].num, s[sp - 1].num);
    s[--sp - 1] = Value::number(r);
    NEXT;
  }
  op_Idiv:
  op_Mod: {
    if (sp < 2 || !finite_num(s[sp - 1]) || !finite_num(s[sp - 2])) return false;
    int32_t a = trunc32(s[sp - 2].num), b = trunc32(s[sp - 1].num);
    // Tested after trunc32, so the check sees the very integer that would be divided by.
    if (b == 0) return false;
    const int32_t r = ins->op == Idiv ? scalar::idiv(a, b) : scalar::mod(a, b);
    s[--sp - 1] = Value::number(from32(r));
    NEXT;
  }
  op_And:
  op_Or:
  op_Xor: {
    if (sp < 2) return false;
    Value& a = s[sp - 2];
    const Value& b = s[sp - 1];
    // Two booleans or two numbers are accepted, a mixture is not. Numbers are combined as 32-bit
    // integers and converted back.
    if (a.is_bool != b.is_bool) return false;
    if (a.is_bool) {
      a.flag = ins->op == And ? (a.flag && b.flag) : ins->op == Or ? (a.flag || b.flag) : (a.flag != b.flag);
    } else {
      if (!std::isfinite(a.num) || !std::isfinite(b.num)) return false;
      int32_t x = trunc32(a.num), y = trunc32(b.num);
      a.num = from32(ins->op == And ? (x & y) : ins->op == Or ? (x | y) : (x ^ y));
    }
    --sp;
    NEXT;
  }
  op_Not: {
    if (sp < 1) return false;
    Value& a = s[sp - 1];
    if (a.is_bool) {
      a.flag = !a.flag;
    } else {
      if (!std::isfinite(a.num)) return false;
      a.num = from32(~trunc32(a.num));
    }
    NEXT;
  }
  op_Bitshift: {
    if (sp < 2 || !finite_num(s[sp - 1]) || !finite_num(s[sp - 2])) return false;
    const int32_t r = scalar::bitshift(trunc32(s[sp - 2].num), trunc32(s[sp - 1].num));
    s[--sp - 1] = Value::number(from32(r));
    NEXT;
  }
  op_Eq:
  op_Ne: {
    if (sp < 2) return false;
    const Value& a = s[sp - 2];
    const Value& b = s[sp - 1];
    // Unlike the ordering operators, a boolean compared with a number is no failure: eq gives
    // false and ne gives true. NaN is unequal to itself, as usual.
    bool eq = a.is_bool == b.is_bool && (a.is_bool ? a.flag == b.flag : a.num == b.num);
    s[--sp - 1] = Value::boolean(ins->op == Eq ? eq : !eq);
    NEXT;
  }
  op_Ge:
  op_Gt:
  op_Le:
  op_Lt: {
    if (!num2()) return false;
    float a = s[sp - 2].num, b = s[sp - 1].num;
    bool r = ins->op == Ge ? a >= b : ins->op == Gt ? a > b : ins->op == Le ? a <= b : a < b;
    s[--sp - 1] = Value::boolean(r);
    NEXT;
  }
  op_Dup:
    if (sp == 0 || sp >= kMaxStack) return false;
    s[sp] = s[sp - 1];
    ++sp;
    NEXT;
  op_Exch:
    if (sp < 2) return false;
    std::swap(s[sp - 1], s[sp - 2]);
    NEXT;
  op_Pop:
    if (sp == 0) return false;
    --sp;
    NEXT;
  op_Copy: {
    if (sp < 1 || !finite_num(s[sp - 1])) return false;
    int32_t k = trunc32(s[sp - 1].num);
    size_t below = sp - 1;
    if (k < 0 || static_cast<size_t>(k) > below) return false;
    auto n = static_cast<size_t>(k);
    // The count itself is popped, so the final size is below + n. That may equal kMaxStack but not
    // pass it.
    if (below + n > kMaxStack) return false;
    --sp;
    // For "a b 2 copy" sp drops to 2, then entries 2 and 3 take entries 0 and 1. Since n is at
    // most sp, source and destination don't overlap.
    for (size_t j = 0; j < n; ++j) s[sp + j] = s[sp - n + j];
    sp += n;
    NEXT;
  }
  op_Index: {
    if (sp < 1 || !finite_num(s[sp - 1])) return false;
    int32_t k = trunc32(s[sp - 1].num);
    size_t below = sp - 1;
    if (k < 0 || static_cast<size_t>(k) >= below) return false;
    // The count's own entry is overwritten, so the depth doesn't change. For "a b c 1 index" below
    // is 3 and entry 3 takes entry 1, which is b; a count of 0 would take c.
    s[sp - 1] = s[below - 1 - static_cast<size_t>(k)];
    NEXT;
  }
  op_Roll: {
    if (sp < 2 || !finite_num(s[sp - 1]) || !finite_num(s[sp - 2])) return false;
    int64_t j = trunc32(s[sp - 1].num);
    int32_t nn = trunc32(s[sp - 2].num);
    size_t below = sp - 2;
    if (nn < 0 || static_cast<size_t>(nn) > below) return false;
    sp -= 2;
    // Must leave before the shift is worked out, as the general form divides by nn.
    if (nn == 0) NEXT;
    // j modulo n into 0..n-1; the shifts programs use need no division.
    int64_t k = j >= 0 && j < nn ? j : j < 0 && j >= -nn ? j + nn : ((j % nn) + nn) % nn;
    auto first = s.begin() + static_cast<ptrdiff_t>(sp - static_cast<size_t>(nn));
    auto last = s.begin() + static_cast<ptrdiff_t>(sp);
    // Moves the top k entries beneath the other nn - k. "a b c 3 1 roll" has k = 1 and leaves c a
    // b; with -1, k becomes 2 and leaves b c a.
    std::rotate(first, last - k, last);
    NEXT;
  }
  bad_op:
  return false;
#undef NEXT
}

namespace {

using Slot = LaneStack::Slot;
constexpr uint32_t kAllLanes = simd::first_lanes(kLanes);

bool lanes_finite(const Slot& s) {
  if (s.is_bool()) return false;
  bool ok = true;
  for (size_t i = 0; i < kLanes; ++i) ok &= std::isfinite(s.num[i]);
  return ok;
}

// The integer operand of copy, index or roll, when every lane has the same.
bool uniform_int(const Slot& s, int32_t& out) {
  if (s.same() && !s.is_bool() && std::isfinite(s.num[0])) {
    out = trunc32(s.num[0]);
    return true;
  }
  if (!lanes_finite(s)) return false;
  out = trunc32(s.num[0]);
  for (size_t i = 1; i < kLanes; ++i)
    if (trunc32(s.num[i]) != out) return false;
  return true;
}

void set_number(Slot& r, float v) {
  r.num.fill(v);
  r.meta = Slot::kSame;
}

// Clears kSame along with the old contents. Truth lives in the flag bits alone, and num is filled
// merely so that it holds defined values.
void set_bool(Slot& r, uint32_t flags) {
  r.num.fill(0.0f);
  r.meta = Slot::kBool | flags;
}

template <class F>
void each(Slot& s, F f) {
  for (size_t i = 0; i < kLanes; ++i) s.num[i] = f(s.num[i]);
}

// a = op(a, b) lane by lane, four lanes to an SSE vector.
using V4 = simd::V<4>::F;
template <class Op>
void each2(Slot& a, const Slot& b, Op op) {
  for (size_t o = 0; o < kLanes; o += 4)
    simd::store(a.num, o, op(simd::load<V4>(a.num, o), simd::load<V4>(b.num, o)));
}

// Builds the flag word for set_bool, with lane i in bit i. Lanes holding NaN get 0 from the
// ordering and equality tests used here.
template <class F>
uint32_t compare(const Slot& a, const Slot& b, F f) {
  uint32_t m = 0;
  for (size_t i = 0; i < kLanes; ++i) m |= static_cast<uint32_t>(f(a.num[i], b.num[i])) << i;
  return m;
}

}  // namespace

// Follows run_calculator instruction by instruction; every place where that
// one returns false, or where lanes would differ in control or stack
// layout, returns false here.
bool run_calculator_lanes(std::span<const Calc> code, LaneStack& stack) {
  auto& s = stack.v;
  size_t& sp = stack.size;
  size_t pc = 0;
  size_t steps = 0;
  auto num1 = [&]() { return sp >= 1 && !s[sp - 1].is_bool(); };
  auto num2 = [&]() { return sp >= 2 && !s[sp - 1].is_bool() && !s[sp - 2].is_bool(); };
  while (pc < code.size()) {
    if (steps == kMaxSteps) return false;
    ++steps;
    const Calc& ins = code[pc++];
    switch (ins.op) {
      case Push:
        if (sp >= kMaxStack) return false;
        if (ins.value.is_bool) {
          set_bool(s[sp++], ins.value.flag ? kAllLanes : 0);
        } else {
          set_number(s[sp++], ins.value.num);
        }
        break;
      case Jump: pc = ins.target; break;
      case JumpUnless: {
        if (sp == 0 || !s[sp - 1].is_bool()) return false;
        uint32_t f = s[--sp].flags();
        // A mixed word, such as 0x1 with only lane 0 true, would need two paths at once. Only all
        // zeros or all ones can go on.
        if (f != 0 && f != kAllLanes) return false;
        if (f == 0) pc = ins.target;
        break;
      }
      case Abs:
      case Neg: {
        if (!num1()) return false;
        bool flip = ins.op == Neg;
        each(s[sp - 1], [flip](float x) { return bits_sign(x, 0x80000000u, flip); });
        break;
      }
      case Add:
      case Sub:
      case Mul:
      case Div:
      case Exp:
      case Atan: {
        if (!num2()) return false;
        auto& a = s[sp - 2].num;
        const auto& b = s[sp - 1].num;
        switch (ins.op) {
          case Add: each2(s[sp - 2], s[sp - 1], [](V4 x, V4 y) { return x + y; }); break;
          case Sub: each2(s[sp - 2], s[sp - 1], [](V4 x, V4 y) { return x - y; }); break;
          case Mul: each2(s[sp - 2], s[sp - 1], [](V4 x, V4 y) { return x * y; }); break;
          case Div: {
            bool zero = false;
            for (size_t i = 0; i < kLanes; ++i) zero |= b[i] == 0.0f;
            // A single zero divisor ends the run for the whole block, before the dividends are
            // overwritten.
            if (zero) return false;
            each2(s[sp - 2], s[sp - 1], [](V4 x, V4 y) { return x / y; });
            break;
          }
          case Exp:
            for (size_t i = 0; i < kLanes; ++i) a[i] = std::pow(a[i], b[i]);
            break;
          default:
            for (size_t i = 0; i < kLanes; ++i) a[i] = scalar::atan_deg(a[i], b[i]);
            break;
        }
        // Equal operands in all lanes give equal results, so the mark survives only if both slots
        // carried it. Losing it costs uniform_int its shortcut but doesn't change results; keeping
        // it wrongly would make uniform_int trust lane 0 for the others.
        s[sp - 2].meta = s[sp - 2].same() && s[sp - 1].same() ? Slot::kSame : 0;
        --sp;
        break;
      }
      case Sqrt:
      case Ln:
      case Log:
      case Cvi: {
        if (!num1()) return false;
        auto& x = s[sp - 1].num;
        bool bad = false;
        for (size_t i = 0; i < kLanes; ++i)
          bad |= ins.op == Sqrt ? !(x[i] >= 0.0f) : ins.op == Cvi ? !std::isfinite(x[i]) : !(x[i] > 0.0f);
        // All lanes are examined first, with the same NaN-refusing tests as the scalar handlers,
        // so x is still unchanged when this returns.
        if (bad) return false;
        if (ins.op == Sqrt) each(s[sp - 1], [](float v) { return std::sqrt(v); });
        if (ins.op == Ln) each(s[sp - 1], [](float v) { return std::log(v); });
        if (ins.op == Log) each(s[sp - 1], [](float v) { return std::log10(v); });
        if (ins.op == Cvi) each(s[sp - 1], [](float v) { return from32(trunc32(v)); });
        break;
      }
      case Sin:
      case Cos:
      case Ceiling:
      case Floor:
      case Truncate:
      case Round:
      case Cvr: {
        if (!num1()) return false;
        Slot& x = s[sp - 1];
        switch (ins.op) {
          case Sin: each(x, scalar::sin_deg); break;
          case Cos: each(x, scalar::cos_deg); break;
          case Ceiling: each(x, [](float v) { return std::ceil(v); }); break;
          case Floor: each(x, [](float v) { return std::floor(v); }); break;
          case Truncate: each(x, [](float v) { return std::trunc(v); }); break;
          case Round: each(x, scalar::round_half_up); break;
          default: break;
        }
        break;
      }
      case And:
      case Or:
      case Xor: {
        // Integer forms are left to the single-lane machine.
        if (sp < 2 || !s[sp - 1].is_bool() || !s[sp - 2].is_bool()) return false;
        uint32_t a = s[sp - 2].flags(), b = s[sp - 1].flags();
        s[sp - 2].meta = Slot::kBool | (ins.op == And ? (a & b) : ins.op == Or ? (a | b) : (a ^ b));
        --sp;
        break;
      }
      case Not:
        if (sp < 1 || !s[sp - 1].is_bool()) return false;
        // Flips the 32 flag bits only; kBool sits at bit 32, above the mask, and stays set.
        s[sp - 1].meta ^= kAllLanes;
        break;
      case Eq:
      case Ne: {
        if (sp < 2) return false;
        const Slot& a = s[sp - 2];
        const Slot& b = s[sp - 1];
        uint32_t eq = 0;
        if (a.is_bool() && b.is_bool()) {
          eq = ~(a.flags() ^ b.flags()) & kAllLanes;
        } else if (!a.is_bool() && !b.is_bool()) {
          eq = compare(a, b, [](float x, float y) { return x == y; });
        }
        // eq must be complete before this line, since the result overwrites the slot a refers to.
        // For operands of different kinds it is still 0, which makes eq false and ne true in all
        // lanes.
        set_bool(s[--sp - 1], ins.op == Eq ? eq : eq ^ kAllLanes);
        break;
      }
      case Ge:
      case Gt:
      case Le:
      case Lt: {
        if (!num2()) return false;
        const Slot& a = s[sp - 2];
        const Slot& b = s[sp - 1];
        uint32_t r = ins.op == Ge   ? compare(a, b, [](float x, float y) { return x >= y; })
                     : ins.op == Gt ? compare(a, b, [](float x, float y) { return x > y; })
                     : ins.op == Le ? compare(a, b, [](float x, float y) { return x <= y; })
                                    : compare(a, b, [](float x, float y) { return x < y; });
        set_bool(s[--sp - 1], r);
        break;
      }
      case Dup:
        if (sp == 0 || sp >= kMaxStack) return false;
        s[sp] = s[sp - 1];
        ++sp;
        break;
      case Exch:
        if (sp < 2) return false;
        std::swap(s[sp - 1], s[sp - 2]);
        break;
      case Pop:
        if (sp == 0) return false;
        --sp;
        break;
      case Copy: {
        int32_t k;
        // The count has to match across lanes because sp is shared: different counts would leave
        // stacks of different heights.
        if (sp < 1 || !uniform_int(s[sp - 1], k)) return false;
        size_t below = sp - 1;
        if (k < 0 || static_cast<size_t>(k) > below) return false;
        auto n = static_cast<size_t>(k);
        if (below + n > kMaxStack) return false;
        --sp;
        for (size_t j = 0; j < n; ++j) s[sp + j] = s[sp - n + j];
        sp += n;
        break;
      }
      case Index: {
        int32_t k;
        if (sp < 1 || !uniform_int(s[sp - 1], k)) return false;
        size_t below = sp - 1;
        if (k < 0 || static_cast<size_t>(k) >= below) return false;
        s[sp - 1] = s[below - 1 - static_cast<size_t>(k)];
        break;
      }
      case Roll: {
        int32_t j32, nn;
        // Both the shift and the group size must be uniform, as whole slots are rotated and a slot
        // can't move differently in each lane.
        if (sp < 2 || !uniform_int(s[sp - 1], j32) || !uniform_int(s[sp - 2], nn)) return false;
        int64_t j = j32;
        size_t below = sp - 2;
        if (nn < 0 || static_cast<size_t>(nn) > below) return false;
        sp -= 2;
        if (nn == 0) break;
        int64_t k = j >= 0 && j < nn ? j : j < 0 && j >= -nn ? j + nn : ((j % nn) + nn) % nn;
        auto first = s.begin() + static_cast<ptrdiff_t>(sp - static_cast<size_t>(nn));
        auto last = s.begin() + static_cast<ptrdiff_t>(sp);
        std::rotate(first, last - k, last);
        break;
      }
      default: return false;  // idiv, mod, bitshift and unknown codes
    }
  }
  return true;
}

}  // namespace quorvel::render::calc
