/*
 * Executes Type 2 charstrings from CFF fonts and turns them into path segments and advance widths.
 * exec decodes numbers onto a stack and hands them to operators, which draw through moveto, lineto
 * and curveto and then clear the stack; subroutine calls re-enter exec and share the stack, pen
 * position, hint count and operation count. The optional width operand has to be removed by the
 * first operator that may carry it, before any operand is read by index. Accented glyphs are only
 * noted by the interpreter: glyph_outline draws the base and accent afterwards, each in a fresh
 * interpreter.
 */
#include "render/font/type2.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "encoding/encodings.h"

namespace quorvel::render::cff {

// Stored subroutine numbers are offset so that small negative operands are useful too: with 100
// subroutines the bias is 107, so operand -107 calls entry 0 and -8 calls entry 99.
std::int32_t subr_bias(std::size_t count) {
  if (count < 1240) return 107;
  if (count < 33900) return 1131;
  return 32768;
}

// Each index has its own bias, as it depends on that index's count. With no local index the 107
// has no effect, because call_subr ignores a null index.
Type2Interpreter::Type2Interpreter(const Index& global, const Index* local)
    : global_subrs(global),
      local_subrs(local),
      global_bias(subr_bias(global.count())),
      local_bias(local ? subr_bias(local->count()) : 107) {
  stack.reserve(kMaxStack);
}

void Type2Interpreter::moveto(float dx, float dy) {
  // Charstrings have no closepath operator in Type 2, so a new subpath is what closes the previous
  // one; the last is closed by run_glyph.
  if (open_path) glyph_segments.push_back(Seg::close());
  current_point.x += dx;
  current_point.y += dy;
  glyph_segments.push_back(Seg::move(current_point));
  open_path = true;
}

void Type2Interpreter::lineto(float dx, float dy) {
  current_point.x += dx;
  current_point.y += dy;
  glyph_segments.push_back(Seg::line(current_point));
}

void Type2Interpreter::curveto(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3) {
  SegPoint p1{current_point.x + dx1, current_point.y + dy1};
  SegPoint p2{p1.x + dx2, p1.y + dy2};
  SegPoint p3{p2.x + dx3, p2.y + dy3};
  glyph_segments.push_back(Seg::cubic(p1, p2, p3));
  current_point = p3;
}

namespace {
float f(double v) { return static_cast<float>(v); }
}  // namespace

// hhcurveto and vvcurveto: curves starting and ending along one axis, with
// an optional leading delta across it for the first curve only.
void Type2Interpreter::exec_same_axis_curves(bool horizontal) {
  std::size_t n = stack.size(), i = 0;
  double across = 0;
  // One operand beyond a multiple of four is the cross-axis delta. With horizontal set, 3 10 20 30
  // 40 draws curveto(10, 3, 20, 30, 40, 0).
  if (n % 4 == 1) {
    if (n < 5) return;
    across = stack[0];
    i = 1;
  }
  for (; i + 4 <= n; i += 4) {
    float a = f(stack[i]), b = f(stack[i + 1]), c = f(stack[i + 2]), d = f(stack[i + 3]);
    if (horizontal) curveto(a, f(across), b, c, d, 0.0f);
    else curveto(f(across), a, b, c, 0.0f, d);
    // Later curves must start exactly along the axis, so the delta is used once.
    across = 0;
  }
}

void Type2Interpreter::exec_hhcurveto() { exec_same_axis_curves(true); }
void Type2Interpreter::exec_vvcurveto() { exec_same_axis_curves(false); }

// Curves start along x and y in turn, each ending along the other axis. Only the final curve may
// take a fifth operand, which frees its end from the axis. With 9 operands and horizontal set, the
// first curve takes 4 and ends vertically; the second starts vertically and uses the remaining 5.
void Type2Interpreter::exec_alternating_curve(bool horizontal) {
  std::size_t n = stack.size(), i = 0;
  while (i + 4 <= n) {
    bool last = n - i == 5;
    float a = f(stack[i]), b = f(stack[i + 1]), c = f(stack[i + 2]), d = f(stack[i + 3]);
    float e = last ? f(stack[i + 4]) : 0.0f;
    if (horizontal) curveto(a, 0.0f, b, c, e, d);
    else curveto(0.0f, a, b, c, d, e);
    i += last ? 5 : 4;
    horizontal = !horizontal;
  }
}

// Every form draws two joined curves. The flex depth, the 13th operand of flex, is not read, since
// both curves are drawn whatever the output size.
void Type2Interpreter::flex_op(std::uint8_t b1) {
  auto a = [&](std::size_t i) { return f(arg(i)); };
  switch (b1) {
    case 34:  // hflex
      curveto(a(0), 0.0f, a(1), a(2), a(3), 0.0f);
      // Negating a(2) undoes the only vertical move of the first curve, bringing the end back to
      // the starting y.
      curveto(a(4), 0.0f, a(5), -a(2), a(6), 0.0f);
      break;
    case 35:  // flex
      curveto(a(0), a(1), a(2), a(3), a(4), a(5));
      curveto(a(6), a(7), a(8), a(9), a(10), a(11));
      break;
    case 36:  // hflex1
      curveto(a(0), a(1), a(2), a(3), a(4), 0.0f);
      // The last y delta cancels a(1), a(3) and a(7), the other vertical moves, so this form also
      // ends at its starting y.
      curveto(a(5), 0.0f, a(6), a(7), a(8), -(a(1) + a(3) + a(7)));
      break;
    case 37: {  // flex1
      // The sums cover the first five points. The larger one names the main direction, along which
      // a(10) is applied, while the other coordinate returns to its start: sums of 100 and 5 give
      // a last delta of (a(10), -5).
      float dx = a(0) + a(2) + a(4) + a(6) + a(8);
      float dy = a(1) + a(3) + a(5) + a(7) + a(9);
      curveto(a(0), a(1), a(2), a(3), a(4), a(5));
      if (std::fabs(dx) > std::fabs(dy)) curveto(a(6), a(7), a(8), a(9), a(10), -dy);
      else curveto(a(6), a(7), a(8), a(9), -dx, a(10));
      break;
    }
  }
}

// The caller says whether the operand count leaves one to spare; rmoveto with 3 operands has a
// width in front. Erasing it moves the real operands to index 0. width_seen is set even when no
// width is found, so a spare operand on a later operator is not mistaken for one.
void Type2Interpreter::width_check(bool has_width) {
  if (width_seen) return;
  width_seen = true;
  if (has_width && !stack.empty()) {
    width_arg = stack.front();
    stack.erase(stack.begin());
  }
}

// An absent subroutine is skipped and the caller goes on, whereas nesting too deep ends the glyph.
// The Stop of an endchar inside the subroutine is handed up the same way.
Outcome Type2Interpreter::call_subr(const Index* subrs, std::int32_t number) {
  if (!subrs || number < 0) return Outcome::Continue;
  auto code = subrs->entry(static_cast<std::size_t>(number));
  if (!code) return Outcome::Continue;
  if (depth > kMaxDepth - 1) return Outcome::Stop;
  ++depth;
  Outcome r = exec(*code);
  --depth;
  return r;
}

// Operators that finish with break have their operands cleared at the bottom of the loop; numbers
// and subroutine calls use continue to keep the stack.
Outcome Type2Interpreter::exec(std::span<const std::uint8_t> code) {
  std::size_t p = 0, n = code.size();
  auto push = [&](double v) {
    if (stack.size() < kMaxStack) stack.push_back(v);
  };
  while (p < n) {
    if (++op_count > kMaxOps) return Outcome::Stop;
    std::uint8_t b0 = code[p++];
    if (b0 >= 32) {
      if (b0 <= 246) {
        push(b0 - 139);
      } else if (b0 <= 254) {
        if (p >= n) return Outcome::Stop;
        int b1 = code[p++];
        push(b0 <= 250 ? (b0 - 247) * 256 + b1 + 108 : -(b0 - 251) * 256 - b1 - 108);
      } else {
        if (n - p < 4) return Outcome::Stop;
        std::uint32_t v = (std::uint32_t{code[p]} << 24) | (std::uint32_t{code[p + 1]} << 16) |
                          (std::uint32_t{code[p + 2]} << 8) | code[p + 3];
        p += 4;
        // The four bytes are 16.16 fixed point: 0x00018000 gives 1.5.
        push(static_cast<std::int32_t>(v) / 65536.0);
      }
      continue;
    }
    switch (b0) {
      case 28: {
        if (n - p < 2) return Outcome::Stop;
        // The cast to 16 bits restores the sign: bytes FF 38 give -200.
        push(static_cast<std::int16_t>((code[p] << 8) | code[p + 1]));
        p += 2;
        continue;
      }
      case 1:
      case 3:
      case 18:
      case 23:
        width_check(stack.size() % 2 == 1);
        // Each stem hint takes two operands. The total is needed later, as it fixes the length of
        // the mask bytes.
        hint_count += static_cast<std::uint32_t>(stack.size() / 2);
        break;
      case 19:
      case 20: {
        width_check(stack.size() % 2 == 1);
        // Operands still waiting here are stem hints whose own operator was left out, so they must
        // be counted before the mask is sized.
        hint_count += static_cast<std::uint32_t>(stack.size() / 2);
        // One bit per hint, rounded up to whole bytes: 9 hints need 2. The mask has to be skipped,
        // or its bytes would run as operators.
        std::size_t mask = (std::size_t{hint_count} + 7) / 8;
        if (mask > n - p) return Outcome::Stop;
        p += mask;
        break;
      }
      case 4:
        width_check(stack.size() > 1);
        moveto(0.0f, f(arg(0)));
        break;
      case 21:
        width_check(stack.size() > 2);
        moveto(f(arg(0)), f(arg(1)));
        break;
      case 22:
        width_check(stack.size() > 1);
        moveto(f(arg(0)), 0.0f);
        break;
      case 5:
        for (std::size_t i = 0; i + 2 <= stack.size(); i += 2) lineto(f(stack[i]), f(stack[i + 1]));
        break;
      case 6:
      case 7: {
        bool horizontal = b0 == 6;
        // A single operator can draw a staircase: operands 10 20 30 after hlineto go 10 across, 20
        // up and 30 across.
        for (double v : stack) {
          if (horizontal) lineto(f(v), 0.0f);
          else lineto(0.0f, f(v));
          horizontal = !horizontal;
        }
        break;
      }
      case 8:
        for (std::size_t i = 0; i + 6 <= stack.size(); i += 6) {
          curveto(f(stack[i]), f(stack[i + 1]), f(stack[i + 2]), f(stack[i + 3]),
                  f(stack[i + 4]), f(stack[i + 5]));
        }
        break;
      case 24: {
        std::size_t m = stack.size();
        if (m < 2) break;
        if (m >= 8) {
          // The last two operands are held back for the closing line: with 14 there are two curves
          // and then the line.
          for (std::size_t i = 0; i + 6 <= m - 2; i += 6) {
            curveto(f(stack[i]), f(stack[i + 1]), f(stack[i + 2]), f(stack[i + 3]),
                    f(stack[i + 4]), f(stack[i + 5]));
          }
        }
        lineto(f(stack[m - 2]), f(stack[m - 1]));
        break;
      }
      case 25: {
        std::size_t m = stack.size();
        // Fewer than six operands cannot form the curve, and m - 6 would wrap around in the loop
        // below.
        if (m < 6) break;
        for (std::size_t i = 0; i + 2 <= m - 6; i += 2) lineto(f(stack[i]), f(stack[i + 1]));
        std::size_t c = m - 6;
        curveto(f(stack[c]), f(stack[c + 1]), f(stack[c + 2]), f(stack[c + 3]), f(stack[c + 4]),
                f(stack[c + 5]));
        break;
      }
      case 26: exec_vvcurveto(); break;
      case 27: exec_hhcurveto(); break;
      case 30:
      case 31: exec_alternating_curve(b0 == 31); break;
      case 10:
      case 29: {
        if (stack.empty()) continue;
        std::int32_t number = core::saturating_cast<std::int32_t>(std::trunc(stack.back()));
        stack.pop_back();
        bool local = b0 == 10;
        // Unsigned addition avoids signed overflow. An operand saturated at the largest 32-bit
        // value wraps to a negative number, which call_subr ignores.
        std::int32_t biased = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(number) +
            static_cast<std::uint32_t>(local ? local_bias : global_bias));
        if (call_subr(local ? local_subrs : &global_subrs, biased) == Outcome::Stop) {
          return Outcome::Stop;
        }
        continue;
      }
      case 11: return Outcome::Continue;
      case 12: {
        if (p >= n) return Outcome::Stop;
        std::uint8_t b1 = code[p++];
        if (b1 >= 34 && b1 <= 37) flex_op(b1);
        break;
      }
      case 14:
        // endchar takes either no operands or four, so a count of 1 or 5 means a width comes
        // first.
        width_check(stack.size() == 1 || stack.size() == 5);
        // Four operands ask for an accented glyph: accent offset x and y, then the base and accent
        // character codes. They are only recorded here, as this class has no access to glyph
        // names.
        if (stack.size() == 4) {
          seac = Seac{f(stack[0]), f(stack[1]), core::saturating_cast<std::int32_t>(std::trunc(stack[2])),
                      core::saturating_cast<std::int32_t>(std::trunc(stack[3]))};
        }
        stack.clear();
        return Outcome::Stop;
      default:  // 0, 2, 9, 13, 15, 16, 17: reserved
        return Outcome::Stop;
    }
    stack.clear();
  }
  return Outcome::Continue;
}

namespace {

// Runs glyph gid into out; returns its accented-glyph request, if any.
std::optional<Type2Interpreter::Seac> run_glyph(const CffFont& font, std::uint32_t gid, Segs& out,
                                                std::uint32_t& op_count) {
  auto code = font.charstrings.entry(gid);
  if (!code) return std::nullopt;
  Type2Interpreter t2(font.global_subrs, font.local_subrs_for(gid));
  // Carrying the count in, and out again below, puts a glyph and its two components under a single
  // kMaxOps limit, though stack, hints and pen start afresh each time.
  t2.op_count = op_count;
  t2.glyph_segments = std::move(out);
  t2.exec(*code);
  if (t2.open_path) t2.glyph_segments.push_back(Seg::close());
  out = std::move(t2.glyph_segments);
  op_count = t2.op_count;
  return t2.seac;
}

}  // namespace

// Draws the glyph's own segments first, then the base and the accent if requested. If one
// component cannot be found the other is still drawn.
void glyph_outline(const CffFont& font, std::uint32_t gid, Segs& out) {
  std::uint32_t ops = 0;
  auto seac = run_glyph(font, gid, out, ops);
  // CID-keyed fonts identify glyphs by number rather than name, so the name lookup below does not
  // apply to them.
  if (!seac || font.is_cid) return;
  // Components are looked up through StandardEncoding names, as the Type 1
  // seac operator does; a component's own accent request is not followed.
  auto component = [&](std::int32_t code) -> std::optional<std::uint16_t> {
    if (code < 0 || code > 255) return std::nullopt;
    auto name = encoding::standard_encoding_name(static_cast<std::uint8_t>(code));
    if (!name) return std::nullopt;
    auto g = font.gid_for_name(*name);
    if (!g || *g >= font.charstrings.count()) return std::nullopt;
    return g;
  };
  auto base = component(seac->bchar);
  auto accent = component(seac->achar);
  if (base) run_glyph(font, *base, out, ops);
  if (accent) {
    // The accent is drawn at its own origin and shifted afterwards. Starting from the size before
    // the run leaves the base and the caller's earlier segments in place.
    std::size_t first = out.size();
    run_glyph(font, *accent, out, ops);
    for (std::size_t i = first; i < out.size(); ++i) {
      for (int k = 0, m = out[i].point_count(); k < m; ++k) {
        out[i].p[k].x += seac->adx;
        out[i].p[k].y += seac->ady;
      }
    }
  }
}

std::optional<float> glyph_width(const CffFont& font, std::uint32_t gid) {
  auto code = font.charstrings.entry(gid);
  if (!code) return std::nullopt;
  Type2Interpreter t2(font.global_subrs, font.local_subrs_for(gid));
  t2.exec(*code);
  const Private* priv = font.private_for(gid);
  // The charstring stores the difference from nominal_width: with a nominal width of 500, an
  // operand of 20 means 520. A glyph without the operand uses default_width, and a missing private
  // dictionary counts as 0 for both.
  double w = t2.width_arg ? (priv ? priv->nominal_width : 0.0) + *t2.width_arg
                          : (priv ? priv->default_width : 0.0);
  // DICT numbers may be far outside float range.
  return static_cast<float>(std::clamp(w, -1.0e30, 1.0e30));
}

}  // namespace quorvel::render::cff
