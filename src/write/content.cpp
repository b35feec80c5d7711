/*
 * Appends operations to a byte buffer as operands followed by an operator. The payload's type
 * decides how operands are written, while the operation's kind selects the operator from a table,
 * so the two must fit each other. Inline images take a separate path because their dictionary and
 * data stand between BI and EI.
 */
#include "write/content.h"

#include <variant>

namespace quorvel::write {
namespace {

using core::OpKind;
using ser::Buffer;
using ser::put;

// The operator text of each kind, in OpKind order; InlineImage is written apart.
constexpr std::string_view kOperators[core::kOpKindCount] = {
    "q",  "Q",  "cm", "w",  "J",  "j",  "M",  "d",   "ri",  "i",  "gs", "m",  "l",  "c",  "v",  "y",  "h",  "re",
    "S",  "s",  "f",  "f*", "B",  "B*", "b",  "b*",  "n",   "W",  "W*", "CS", "cs", "SC", "SCN", "sc", "scn", "G",
    "g",  "RG", "rg", "K",  "k",  "BT", "ET", "Tc",  "Tw",  "Tz", "TL", "Tf", "d0", "d1", "Tr", "Ts", "Td", "TD",
    "Tm", "T*", "Tj", "TJ", "'",  "\"", "Do", "BI",  "sh",  "MP", "DP", "BMC", "BDC", "EMC", "BX", "EX",
};
// A list that is too short leaves its last entry empty and fails to compile here. Two entries
// swapped would still pass, so a new kind must go in at its own position.
static_assert(kOperators[core::kOpKindCount - 1] == "EX", "one operator text per kind");

void real(float v, Buffer& out) {
  ser::write_real_f32(v, out);
  out.push_back(' ');
}

void name(const core::Name& n, Buffer& out) {
  ser::write_name(core::as_bytes(n.str()), out);
  out.push_back(' ');
}

template <size_t N>
void reals(const std::array<float, N>& a, Buffer& out) {
  for (float v : a) real(v, out);
}

// A payload type without a branch, such as std::monostate, writes nothing, which leaves operators
// like BT and ET bare.
void operands(const core::Op& op, Buffer& out) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, float>) {
          real(p, out);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          ser::put_int(out, p);
          out.push_back(' ');
        } else if constexpr (std::is_same_v<T, core::Matrix>) {
          for (float v : {p.a, p.b, p.c, p.d, p.e, p.f}) real(v, out);
        } else if constexpr (std::is_same_v<T, core::Name>) {
          name(p, out);
        } else if constexpr (std::is_same_v<T, std::array<float, 2>> || std::is_same_v<T, std::array<float, 3>> ||
                             std::is_same_v<T, std::array<float, 4>> || std::is_same_v<T, std::array<float, 6>>) {
          reals(p, out);
        } else if constexpr (std::is_same_v<T, core::op::Dash>) {
          // Array {3, 2} with phase 0 gives "[3 2] 0 ": spaces go between the elements, and one
          // follows each operand.
          out.push_back('[');
          for (size_t i = 0; i < p.array.size(); ++i) {
            if (i) out.push_back(' ');
            ser::write_real_f32(p.array[i], out);
          }
          put(out, "] ");
          real(p.phase, out);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          for (float v : p) real(v, out);
        } else if constexpr (std::is_same_v<T, core::op::ColorN>) {
          for (float v : p.components) real(v, out);
          // The pattern name must come after any colour components, as SCN and scn expect.
          if (p.pattern) name(*p.pattern, out);
        } else if constexpr (std::is_same_v<T, core::op::Font>) {
          name(p.name, out);
          real(p.size, out);
        } else if constexpr (std::is_same_v<T, core::ByteVec>) {
          ser::write_string(p, out);
          out.push_back(' ');
        } else if constexpr (std::is_same_v<T, std::vector<core::TextItem>>) {
          out.push_back('[');
          for (size_t i = 0; i < p.size(); ++i) {
            if (i) out.push_back(' ');
            // An item without a string is taken to hold an offset, which is dereferenced untested.
            if (const auto* s = p[i].str()) {
              ser::write_string(*s, out);
            } else {
              ser::write_real_f32(*p[i].offset(), out);
            }
          }
          put(out, "] ");
        } else if constexpr (std::is_same_v<T, core::op::Spaced>) {
          // The " operator takes word spacing, then character spacing, then the string.
          real(p.aw, out);
          real(p.ac, out);
          ser::write_string(p.text, out);
          out.push_back(' ');
        } else if constexpr (std::is_same_v<T, core::op::TagProps>) {
          name(p.tag, out);
          push_object_or_null(p.props, out);
          out.push_back(' ');
        }
      },
      op.payload);
}

void inline_image(const core::ImageParams& image, Buffer& out) {
  put(out, "BI");
  std::vector<const core::DictEntry*> entries;
  ser::sorted_entries(image.dict, entries);
  for (const core::DictEntry* e : entries) {
    out.push_back(' ');
    ser::write_name(core::as_bytes(e->key.str()), out);
    out.push_back(' ');
    push_object_or_null(e->value, out);
  }
  // Exactly one white-space byte separates ID from the data; the bytes after it are image data and
  // are copied unchanged.
  put(out, " ID ");
  out.insert(out.end(), image.data.begin(), image.data.end());
  put(out, " EI\n");
}

}  // namespace

void push_object_or_null(const core::Object& obj, Buffer& out) {
  // Marks where this operand starts, so cutting back removes a half-written object but keeps the
  // operands before it. Writing null in its place keeps the operand count right.
  size_t mark = out.size();
  if (!ser::serialize_object(obj, out)) {
    out.resize(mark);
    put(out, "null");
  }
}

void serialize_ops_into(std::span<const core::Op> ops, Buffer& out) {
  for (const core::Op& op : ops) {
    if (op.kind == OpKind::InlineImage) {
      // A null pointer or another payload type is written as an empty image, "BI ID  EI", so the
      // operation still yields a line.
      if (auto p = std::get_if<std::shared_ptr<const core::ImageParams>>(&op.payload); p && *p) {
        inline_image(**p, out);
      } else {
        inline_image(core::ImageParams{}, out);
      }
      continue;
    }
    // Operands end in a space, so the operator can follow directly: SetFillRGB with 1, 0, 0 gives
    // "1 0 0 rg".
    operands(op, out);
    put(out, kOperators[static_cast<size_t>(op.kind)]);
    out.push_back('\n');
  }
}

core::ByteVec serialize_ops(std::span<const core::Op> ops) {
  Buffer out;
  serialize_ops_into(ops, out);
  return out;
}

}  // namespace quorvel::write
