// Type 1 charstrings (Adobe Type 1 Font Format, chapter 6), including the
// flex and hint-replacement other-subroutine protocol and seac.

#include <cmath>

#include "core/numeric.h"
#include "encoding/encodings.h"
#include "render/font/type1.h"

namespace quorvel::render::type1 {

void Type1Interpreter::moveto(float dx, float dy) {
  current_point.x += dx;
  current_point.y += dy;
  // During flex, movetos supply curve points instead of starting paths. They are stored without
  // the origin, which callothersubr adds when it draws them.
  if (in_flex) {
    flex_points.push_back(current_point);
    return;
  }
  if (open_path) glyph_segments.push_back(Seg::close());
  glyph_segments.push_back(Seg::move(abs(current_point)));
  open_path = true;
}

void Type1Interpreter::lineto(float dx, float dy) {
  current_point.x += dx;
  current_point.y += dy;
  glyph_segments.push_back(Seg::line(abs(current_point)));
}

// Each point is relative to the one before it: from (10, 10) the deltas (5, 0), (5, 5), (0, 5)
// give (15, 10), (20, 15), (20, 20). current_point stays free of the origin; adding it there would
// apply the shift again on the next segment.
void Type1Interpreter::curveto(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
  SegPoint p1{current_point.x + dx1, current_point.y + dy1};
  SegPoint p2{p1.x + dx2, p1.y + dy2};
  SegPoint p3{p2.x + dx3, p2.y + dy3};
  glyph_segments.push_back(Seg::cubic(abs(p1), abs(p2), abs(p3)));
  current_point = p3;
}

namespace {

// An empty stack yields 0, so a charstring short of operands keeps running.
float pop(std::vector<float>& s) {
  if (s.empty()) return 0.0f;
  float v = s.back();
  s.pop_back();
  return v;
}

void push_limited(std::vector<float>& s, float v) {
  if (s.size() < Type1Interpreter::kMaxStack) s.push_back(v);
}

std::int32_t trunc_i32(float v) { return core::saturating_cast<std::int32_t>(std::trunc(v)); }

}  // namespace

// The operands lie as arguments, count, number, with the number on top. In "7 1 3 callothersubr
// pop callsubr" the default case moves 7 to ps_stack, pop brings it back, and subroutine 7 runs.
void Type1Interpreter::callothersubr() {
  std::int32_t number = trunc_i32(pop(stack));
  std::int32_t count = std::max(trunc_i32(pop(stack)), 0);
  // The clamp bounds the loop below by the values really present, whatever count the charstring
  // claims.
  count = std::min<std::int32_t>(count, static_cast<std::int32_t>(stack.size()));
  switch (number) {
    case 1:
      in_flex = true;
      flex_points.clear();
      return;
    case 2: return;
    case 0: {
      float y = pop(stack);
      float x = pop(stack);
      pop(stack);
      in_flex = false;
      // Point 0 is the flex reference point and lies on neither curve, so the curves use points 1
      // to 3 and 4 to 6.
      if (open_path && flex_points.size() >= 7) {
        const auto& f = flex_points;
        glyph_segments.push_back(Seg::cubic(abs(f[1]), abs(f[2]), abs(f[3])));
        glyph_segments.push_back(Seg::cubic(abs(f[4]), abs(f[5]), abs(f[6])));
        current_point = f[6];
      }
      flex_points.clear();
      // y goes in first, so two pop operators return x and then y, the order in which
      // setcurrentpoint reads them.
      push_limited(ps_stack, y);
      push_limited(ps_stack, x);
      return;
    }
    default:
      // This reverses the arguments and the later pops reverse them again, so 1 2 comes back as 1
      // 2.
      for (std::int32_t i = 0; i < count; ++i) push_limited(ps_stack, pop(stack));
      return;
  }
}

// The base is drawn unshifted and the accent moved by adx - asb: with asb 50 and adx 120 the shift
// is 70, and an accent whose hsbw sets x to 50 starts at 120. The arguments are copied out first
// because the stack is cleared.
void Type1Interpreter::seac() {
  float asb = arg(0), adx = arg(1), ady = arg(2), bchar = arg(3), achar = arg(4);
  stack.clear();
  if (depth >= kMaxDepth) return;
  ++depth;
  run_component(bchar, 0.0f, 0.0f);
  run_component(achar, adx - asb, ady);
  --depth;
}

// Maps the code through its StandardEncoding name to a gid; a failed lookup draws nothing. Drawing
// state is reset so nothing leaks from the composite or the base, while op_count and depth carry
// on, keeping all components within one budget.
void Type1Interpreter::run_component(float code, float dx, float dy) {
  std::int32_t c = trunc_i32(code);
  if (c < 0 || c > 255) return;
  auto name = encoding::standard_encoding_name(static_cast<std::uint8_t>(c));
  if (!name) return;
  auto gid = font.gid_for_name(*name);
  if (!gid || *gid >= font.charstrings.size()) return;
  if (open_path) {
    glyph_segments.push_back(Seg::close());
    open_path = false;
  }
  stack.clear();
  ps_stack.clear();
  flex_points.clear();
  in_flex = false;
  current_point = {};
  origin = {dx, dy};
  // A component normally finishes with endchar and returns Stop; that result is not passed on, so
  // the accent still runs after the base.
  exec(font.charstrings[*gid]);
  if (open_path) {
    glyph_segments.push_back(Seg::close());
    open_path = false;
  }
}

// Stop unwinds through every nested subroutine, while Continue only returns to the caller.
// Operators that use break reach the stack.clear() at the bottom of the loop; those that must
// leave operands for the next operator use continue.
Outcome Type1Interpreter::exec(ByteSpan code) {
  std::size_t p = 0, n = code.size();
  while (p < n) {
    // Numbers count as well as operators, and the count is not reset for subroutines.
    if (++op_count > kMaxOps) return Outcome::Stop;
    std::uint8_t b0 = code[p++];
    if (b0 >= 32) {
      if (b0 <= 246) {
        push_limited(stack, static_cast<float>(b0 - 139));
      } else if (b0 <= 254) {
        if (p >= n) return Outcome::Stop;
        int b1 = code[p++];
        // Two-byte numbers carry on where the one-byte range of -107 to 107 ends: 247 0 is 108,
        // 250 255 is 1131 and 251 0 is -108.
        push_limited(stack, static_cast<float>(b0 <= 250 ? (b0 - 247) * 256 + b1 + 108
                                                         : -(b0 - 251) * 256 - b1 - 108));
      } else {
        if (n - p < 4) return Outcome::Stop;
        std::uint32_t v = (std::uint32_t{code[p]} << 24) | (std::uint32_t{code[p + 1]} << 16) |
                          (std::uint32_t{code[p + 2]} << 8) | code[p + 3];
        p += 4;
        push_limited(stack, static_cast<float>(static_cast<std::int32_t>(v)));
      }
      continue;
    }
    switch (b0) {
      case 1:
      case 3: break;
      case 4: moveto(0.0f, arg(0)); break;
      case 5:
        if (open_path) lineto(arg(0), arg(1));
        break;
      case 6:
        if (open_path) lineto(arg(0), 0.0f);
        break;
      case 7:
        if (open_path) lineto(0.0f, arg(0));
        break;
      case 8:
        if (open_path) curveto(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
        break;
      case 9:
        if (open_path) {
          glyph_segments.push_back(Seg::close());
          open_path = false;
        }
        break;
      case 10: {
        // Operands beneath the number stay for the subroutine to use. A missing or unknown number
        // is ignored and the charstring goes on.
        if (stack.empty()) continue;
        std::int32_t number = trunc_i32(pop(stack));
        if (number < 0 || static_cast<std::size_t>(number) >= font.subrs.size()) continue;
        if (depth > kMaxDepth - 1) return Outcome::Stop;
        ++depth;
        Outcome r = exec(font.subrs[static_cast<std::size_t>(number)]);
        --depth;
        if (r == Outcome::Stop) return Outcome::Stop;
        continue;
      }
      case 11: return Outcome::Continue;
      case 12: {
        if (p >= n) return Outcome::Stop;
        std::uint8_t b1 = code[p++];
        switch (b1) {
          case 6: seac(); return Outcome::Stop;
          case 7:
            if (!width) width = arg(2);
            current_point = {arg(0), arg(1)};
            break;
          case 12: {
            float b = stack.empty() ? 1.0f : pop(stack);
            float a = pop(stack);
            // A zero divisor gives 0, which keeps an infinity out of the coordinates.
            push_limited(stack, b == 0.0f ? 0.0f : a / b);
            continue;
          }
          case 16: callothersubr(); continue;
          case 17: {
            if (stack.size() < kMaxStack) stack.push_back(pop(ps_stack));
            continue;
          }
          case 33: current_point = {arg(0), arg(1)}; break;
          default: break;
        }
        break;
      }
      case 13:
        if (!width) width = arg(1);
        current_point = {arg(0), 0.0f};
        break;
      case 14:
        if (open_path) {
          glyph_segments.push_back(Seg::close());
          open_path = false;
        }
        stack.clear();
        return Outcome::Stop;
      case 21: moveto(arg(0), arg(1)); break;
      case 22: moveto(arg(0), 0.0f); break;
      case 30:
        if (open_path) curveto(0.0f, arg(0), arg(1), arg(2), arg(3), 0.0f);
        break;
      case 31:
        if (open_path) curveto(arg(0), 0.0f, arg(1), arg(2), 0.0f, arg(3));
        break;
      default:  // 0, 2, 15-20, 23-29: reserved
        return Outcome::Stop;
    }
    stack.clear();
  }
  return Outcome::Continue;
}

// The caller's segments are moved in, extended and moved back, so earlier content stays in front.
// An unknown gid leaves out untouched.
void glyph_outline(const Type1Font& font, std::uint32_t gid, Segs& out) {
  if (gid >= font.charstrings.size()) return;
  Type1Interpreter t1(font);
  t1.glyph_segments = std::move(out);
  t1.exec(font.charstrings[gid]);
  if (t1.open_path) t1.glyph_segments.push_back(Seg::close());
  out = std::move(t1.glyph_segments);
}

std::optional<float> glyph_width(const Type1Font& font, std::uint32_t gid) {
  if (gid >= font.charstrings.size()) return std::nullopt;
  Type1Interpreter t1(font);
  // The charstring is run in full and its outline discarded; a run that ends early still reports a
  // width it had already met.
  t1.exec(font.charstrings[gid]);
  return t1.width;
}

}  // namespace quorvel::render::type1
