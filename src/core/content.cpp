/*
 * Splits a PDF content stream into operations. Operands gather on a stack until a keyword arrives,
 * which picks a row in the operator table and with it the shape its operands must have; build then
 * turns the stack into a typed payload. An operator that is unknown or whose operands do not fit
 * is dropped, and next_op_into reads on. Inline images take their own path, as raw bytes stand
 * between ID and EI. The lexer, one scratch token, the operand stack and the start of the current
 * operation carry over between calls. The write_debug overloads print the outcome.
 */
#include "core/content.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/numeric.h"

namespace quorvel::core {
namespace {

// Depth counts from 0 for a container standing directly among the operands, so 128 levels open and
// the next one is a syntax error that ends the parse.
constexpr unsigned kMaxOperandDepth = 128;

// Indexed by the numeric value of OpKind, so the order must follow the enum. A name left out at
// the end would compile and print as empty text.
constexpr std::string_view kKindNames[kOpKindCount] = {
    "Save", "Restore", "Concat", "SetLineWidth", "SetLineCap", "SetLineJoin", "SetMiterLimit", "SetDash",
    "SetRenderingIntent", "SetFlatness", "SetExtGState", "MoveTo", "LineTo", "CurveTo", "CurveToV", "CurveToY",
    "ClosePath", "Rect", "Stroke", "CloseStroke", "Fill", "FillEvenOdd", "FillStroke", "FillStrokeEvenOdd",
    "CloseFillStroke", "CloseFillStrokeEvenOdd", "EndPath", "ClipNonZero", "ClipEvenOdd",
    "SetStrokeColorSpace", "SetFillColorSpace", "SetStrokeColor", "SetStrokeColorN", "SetFillColor",
    "SetFillColorN", "SetStrokeGray", "SetFillGray", "SetStrokeRGB", "SetFillRGB", "SetStrokeCMYK",
    "SetFillCMYK", "BeginText", "EndText", "SetCharSpacing", "SetWordSpacing", "SetHorizScaling",
    "SetLeading", "SetFont", "SetGlyphWidth", "SetGlyphWidthBBox", "SetTextRender", "SetTextRise",
    "TextMove", "TextMoveSetLeading", "SetTextMatrix", "TextNextLine", "ShowText", "ShowTextAdjusted",
    "NextLineShowText", "NextLineShowTextSpaced", "XObject", "InlineImage", "Shading", "MarkedContentPoint",
    "MarkedContentPointProps", "BeginMarkedContent", "BeginMarkedContentProps", "EndMarkedContent",
    "BeginCompat", "EndCompat",
};

// How an operator's operands are read.
enum class Shape : uint8_t {
  // The Num shapes and Matrix take the last operands and ignore extra ones before them, while
  // Colors and ColorN take the whole stack, as their count depends on the colour space.
  None, Num1, Int1, Num2, Num3, Num4, Num6, Matrix, Name1, Dash, Colors, ColorN, Font, Str, Array, Spaced, TagProps
};

struct OperatorInfo {
  std::string_view keyword;
  OpKind kind;
  Shape shape;
};

// Rows are referred to by a one-byte index in which 0xFF means empty, which limits the table to
// 255 rows. BI, ID and EI are absent because next_op_into and read_inline_image deal with them. f
// and F share one kind.
constexpr OperatorInfo kOperators[] = {
    {"q", OpKind::Save, Shape::None},
    {"Q", OpKind::Restore, Shape::None},
    {"cm", OpKind::Concat, Shape::Matrix},
    {"w", OpKind::SetLineWidth, Shape::Num1},
    {"J", OpKind::SetLineCap, Shape::Int1},
    {"j", OpKind::SetLineJoin, Shape::Int1},
    {"M", OpKind::SetMiterLimit, Shape::Num1},
    {"d", OpKind::SetDash, Shape::Dash},
    {"ri", OpKind::SetRenderingIntent, Shape::Name1},
    {"i", OpKind::SetFlatness, Shape::Num1},
    {"gs", OpKind::SetExtGState, Shape::Name1},
    {"m", OpKind::MoveTo, Shape::Num2},
    {"l", OpKind::LineTo, Shape::Num2},
    {"c", OpKind::CurveTo, Shape::Num6},
    {"v", OpKind::CurveToV, Shape::Num4},
    {"y", OpKind::CurveToY, Shape::Num4},
    {"h", OpKind::ClosePath, Shape::None},
    {"re", OpKind::Rect, Shape::Num4},
    {"S", OpKind::Stroke, Shape::None},
    {"s", OpKind::CloseStroke, Shape::None},
    {"f", OpKind::Fill, Shape::None},
    {"F", OpKind::Fill, Shape::None},
    {"f*", OpKind::FillEvenOdd, Shape::None},
    {"B", OpKind::FillStroke, Shape::None},
    {"B*", OpKind::FillStrokeEvenOdd, Shape::None},
    {"b", OpKind::CloseFillStroke, Shape::None},
    {"b*", OpKind::CloseFillStrokeEvenOdd, Shape::None},
    {"n", OpKind::EndPath, Shape::None},
    {"W", OpKind::ClipNonZero, Shape::None},
    {"W*", OpKind::ClipEvenOdd, Shape::None},
    {"CS", OpKind::SetStrokeColorSpace, Shape::Name1},
    {"cs", OpKind::SetFillColorSpace, Shape::Name1},
    {"SC", OpKind::SetStrokeColor, Shape::Colors},
    {"SCN", OpKind::SetStrokeColorN, Shape::ColorN},
    {"sc", OpKind::SetFillColor, Shape::Colors},
    {"scn", OpKind::SetFillColorN, Shape::ColorN},
    {"G", OpKind::SetStrokeGray, Shape::Num1},
    {"g", OpKind::SetFillGray, Shape::Num1},
    {"RG", OpKind::SetStrokeRGB, Shape::Num3},
    {"rg", OpKind::SetFillRGB, Shape::Num3},
    {"K", OpKind::SetStrokeCMYK, Shape::Num4},
    {"k", OpKind::SetFillCMYK, Shape::Num4},
    {"BT", OpKind::BeginText, Shape::None},
    {"ET", OpKind::EndText, Shape::None},
    {"Tc", OpKind::SetCharSpacing, Shape::Num1},
    {"Tw", OpKind::SetWordSpacing, Shape::Num1},
    {"Tz", OpKind::SetHorizScaling, Shape::Num1},
    {"TL", OpKind::SetLeading, Shape::Num1},
    {"Tf", OpKind::SetFont, Shape::Font},
    {"d0", OpKind::SetGlyphWidth, Shape::Num2},
    {"d1", OpKind::SetGlyphWidthBBox, Shape::Num6},
    {"Tr", OpKind::SetTextRender, Shape::Int1},
    {"Ts", OpKind::SetTextRise, Shape::Num1},
    {"Td", OpKind::TextMove, Shape::Num2},
    {"TD", OpKind::TextMoveSetLeading, Shape::Num2},
    {"Tm", OpKind::SetTextMatrix, Shape::Matrix},
    {"T*", OpKind::TextNextLine, Shape::None},
    {"Tj", OpKind::ShowText, Shape::Str},
    {"TJ", OpKind::ShowTextAdjusted, Shape::Array},
    {"'", OpKind::NextLineShowText, Shape::Str},
    {"\"", OpKind::NextLineShowTextSpaced, Shape::Spaced},
    {"Do", OpKind::XObject, Shape::Name1},
    {"sh", OpKind::Shading, Shape::Name1},
    {"MP", OpKind::MarkedContentPoint, Shape::Name1},
    {"DP", OpKind::MarkedContentPointProps, Shape::TagProps},
    {"BMC", OpKind::BeginMarkedContent, Shape::Name1},
    {"BDC", OpKind::BeginMarkedContentProps, Shape::TagProps},
    {"EMC", OpKind::EndMarkedContent, Shape::None},
    {"BX", OpKind::BeginCompat, Shape::None},
    {"EX", OpKind::EndCompat, Shape::None},
};

// Operators are at most three bytes, none of them NUL: packed into one word
// they are found by binary search instead of string comparisons.
constexpr uint32_t pack(std::string_view k) {
  // The first byte goes lowest: BT is 0x42 and 0x54, packed as 0x5442. find_operator builds its
  // key the same way, and the two must agree.
  uint32_t v = 0;
  for (size_t i = 0; i < k.size(); ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(k[i])) << (8 * i);
  return v;
}

struct PackedOperator {
  uint32_t key;
  uint8_t index;  // into kOperators
};

constexpr size_t kOperatorCount = std::size(kOperators);

constexpr std::array<PackedOperator, kOperatorCount> make_packed() {
  std::array<PackedOperator, kOperatorCount> t{};
  for (size_t i = 0; i < kOperatorCount; ++i) t[i] = {pack(kOperators[i].keyword), static_cast<uint8_t>(i)};
  for (size_t i = 1; i < kOperatorCount; ++i) {  // insertion sort: constexpr-friendly
    for (size_t j = i; j > 0 && t[j - 1].key > t[j].key; --j) std::swap(t[j - 1], t[j]);
  }
  return t;
}
constexpr auto kPacked = make_packed();

// An open-addressed table over the packed keywords: one or two probes per
// operator instead of a binary search.
constexpr size_t kOperatorSlots = 256;
constexpr uint8_t kNoOperator = 0xFF;

// The product wraps at 32 bits and its top 8 bits give a slot from 0 to 255, so the shift is tied
// to kOperatorSlots. The key of q, 0x71, lands in slot 214.
constexpr size_t operator_slot(uint32_t key) { return (key * 0x9E3779B1u) >> 24; }

struct OperatorTable {
  std::array<uint32_t, kOperatorSlots> key{};
  std::array<uint8_t, kOperatorSlots> index{};
};

constexpr OperatorTable make_operator_table() {
  OperatorTable t;
  // Index 0 is a real row, so slots have to be marked empty before the first insertion.
  for (auto& i : t.index) i = kNoOperator;
  for (const PackedOperator& p : kPacked) {
    // A taken slot sends the key on to the next one, from 255 round to 0; find_operator walks the
    // same path.
    size_t s = operator_slot(p.key);
    while (t.index[s] != kNoOperator) s = (s + 1) % kOperatorSlots;
    t.key[s] = p.key;
    t.index[s] = p.index;
  }
  return t;
}
constexpr OperatorTable kOperatorTable = make_operator_table();

const OperatorInfo* find_operator(ByteSpan kw) {
  if (kw.empty() || kw.size() > 3) return nullptr;
  uint32_t key = 0;
  for (size_t i = 0; i < kw.size(); ++i) key |= static_cast<uint32_t>(kw[i]) << (8 * i);
  // An empty slot proves the keyword unknown. The loop ends because the table has more slots than
  // operators.
  for (size_t s = operator_slot(key);; s = (s + 1) % kOperatorSlots) {
    uint8_t i = kOperatorTable.index[s];
    if (i == kNoOperator) return nullptr;
    if (kOperatorTable.key[s] == key) return &kOperators[i];
  }
}

bool is_ws(uint8_t b) { return char_class(b) == CharClass::Whitespace; }

// A number operand as a 32-bit float (nearest), or none.
std::optional<float> num(const Object& o) {
  // Whole numbers beyond 24 bits may be rounded: 16777217 becomes 16777216.
  if (auto i = o.as_int()) return static_cast<float>(*i);
  if (auto d = o.as_real()) return static_cast<float>(*d);  // IEEE conversion: inf or nearest
  return std::nullopt;
}

std::optional<int32_t> int_of(const Object& o) {
  if (auto i = o.as_int()) return static_cast<int32_t>(static_cast<uint32_t>(*i));  // low 32 bits
  if (auto d = o.as_real()) return saturating_cast<int32_t>(*d);
  return std::nullopt;
}

using MaybeObject = Result<std::optional<Object>>;

// Operand containers read their tokens into one scratch token, reused all
// the way down: a token's text and bytes are moved out before the next read.
MaybeObject compose_raw_value(Token& tok, Lexer& lx, unsigned depth);

// Called once the opening bracket has been read, and takes the closing one with it. The end of the
// content closes the array too, so an unfinished one keeps the elements read so far.
Result<Object> parse_operand_array(Lexer& lx, Token& tok, unsigned depth) {
  if (depth >= kMaxOperandDepth) return fail(Error::syntax(lx.pos(), "operand nesting too deep"));
  Array items;
  items.reserve(8);  // TJ arrays: strings and offsets by the handful
  for (;;) {
    lx.next_raw_token_into(tok);
    if (tok.kind == TokenKind::ArrayClose || tok.kind == TokenKind::Eof) break;
    auto v = compose_raw_value(tok, lx, depth);
    if (!v) return fail(std::move(v.error()));
    if (*v) items.push_back(std::move(**v));
  }
  return Object(std::move(items));
}

Result<Object> parse_operand_dict(Lexer& lx, Token& tok, unsigned depth) {
  if (depth >= kMaxOperandDepth) return fail(Error::syntax(lx.pos(), "operand nesting too deep"));
  Dict dict;
  for (;;) {
    lx.next_raw_token_into(tok);
    if (tok.kind == TokenKind::DictClose || tok.kind == TokenKind::Eof) break;
    if (tok.kind != TokenKind::Name) continue;  // ill-placed tokens are read as keys and dropped
    // The key is moved out first because reading the value overwrites the shared token.
    Name key(std::move(tok.text));
    lx.next_raw_token_into(tok);
    if (tok.kind == TokenKind::DictClose || tok.kind == TokenKind::Eof) break;
    auto value = compose_raw_value(tok, lx, depth);
    if (!value) return fail(std::move(value.error()));
    // A token without a value takes its key with it: /A foo /B 1 leaves just B.
    if (*value) dict.insert(std::move(key), std::move(**value));
  }
  return Object(std::move(dict));
}

// A raw token as an operand value at depth d; containers open at d + 1.
// Keywords other than null, true and false, and stray closers, give nothing.
MaybeObject compose_raw_value(Token& tok, Lexer& lx, unsigned depth) {
  switch (tok.kind) {
    case TokenKind::Int: return Object(tok.int_value);
    case TokenKind::Real: return Object(tok.real_value);
    case TokenKind::String:
    case TokenKind::HexString: return Object(std::move(tok.bytes));
    case TokenKind::RawHexString: return Object(decode_hex(tok.raw));
    case TokenKind::Name: return Object(Name(std::move(tok.text)));
    case TokenKind::ArrayOpen: return parse_operand_array(lx, tok, depth + 1);
    case TokenKind::DictOpen: return parse_operand_dict(lx, tok, depth + 1);
    case TokenKind::Keyword:
    case TokenKind::RawKeyword:
      if (tok.is_keyword("null")) return Object();
      if (tok.is_keyword("true")) return Object(true);
      if (tok.is_keyword("false")) return Object(false);
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Works on the top of the stack and keeps the written order: with 9 1 2 on it, N = 2 gives {1, 2}.
// A non-number among the N gives none, while one below them does not matter.
template <size_t N>
std::optional<std::array<float, N>> last_nums(const std::vector<Object>& st) {
  if (st.size() < N) return std::nullopt;
  std::array<float, N> out;
  for (size_t i = 0; i < N; ++i) {
    auto v = num(st[st.size() - N + i]);
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

// The last N operands as the payload; false when they are not all numbers.
template <size_t N>
bool set_nums(Op& op, const std::vector<Object>& st) {
  auto v = last_nums<N>(st);
  if (!v) return false;
  // N also picks the alternative of the payload, since an array of N floats is a distinct type for
  // each N.
  op.payload = *v;
  return true;
}

// Reads from the bottom of the stack, and one non-number spoils the lot. A count of 0 gives an
// empty list, not none; count must not exceed the size of the stack.
std::optional<std::vector<float>> all_nums(const std::vector<Object>& st, size_t count) {
  std::vector<float> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto v = num(st[i]);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

// Nested arrays are worked through as well, so [/I /RGB 1 ...] becomes [/Indexed /DeviceRGB 1
// ...]. Names outside the four abbreviations pass unchanged.
Object expand_cs_value(Object o) {
  if (auto n = o.as_name()) {
    if (*n == "G") return Object::name("DeviceGray");
    if (*n == "RGB") return Object::name("DeviceRGB");
    if (*n == "CMYK") return Object::name("DeviceCMYK");
    if (*n == "I") return Object::name("Indexed");
    return o;
  }
  if (auto a = o.as_array()) {
    for (auto& e : *a) e = expand_cs_value(std::move(e));
  }
  return o;
}

// An unlisted key comes back as the caller's own view, so the text behind it must outlive the
// result. L is not listed; read_inline_image looks for it itself.
std::string_view full_key(std::string_view k) {
  static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"}, {"D", "Decode"},       {"DP", "DecodeParms"},
      {"F", "Filter"},             {"H", "Height"},      {"IM", "ImageMask"},   {"I", "Interpolate"},
      {"W", "Width"},
  };
  for (auto [abbr, full] : kKeys) {
    if (k == abbr) return full;
  }
  return k;
}

}  // namespace

std::string_view op_kind_name(OpKind k) { return kKindNames[static_cast<size_t>(k)]; }

Object expand_colorspace(Object obj) { return expand_cs_value(std::move(obj)); }

// Returns the offset of the E. The pair must stand at `from` or after whitespace, and be followed
// by the end of the data or a byte that is not a regular character: searching from 0, EI in "x EI
// Q" is found at 2, the one in "xEIy" is not.
std::optional<size_t> find_ei(ByteSpan d, size_t from) {
  size_t s = from;
  while (s < d.size()) {
    const void* hit = std::memchr(d.data() + s, 'E', d.size() - s);
    if (!hit) return std::nullopt;
    s = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d.data());
    bool ok = s + 1 < d.size() && d[s + 1] == 'I' && (s == from || is_ws(d[s - 1])) &&
              (s + 2 == d.size() || char_class(d[s + 2]) != CharClass::Regular);
    if (ok) return s;
    ++s;
  }
  return std::nullopt;
}

// The operation into `op`, built where it is stored. On false `op` is left
// as it was: payloads are assigned only once the operands are known good.
bool ContentOps::build(ByteSpan keyword, Op& op) {
  const OperatorInfo* info = find_operator(keyword);
  if (!info) return false;
  auto& st = stack_;
  switch (info->shape) {
    case Shape::None:
      // The caller may hand in an Op that was used before, so an old payload is removed.
      if (op.payload.index() != 0) op.payload = std::monostate{};
      break;
    case Shape::Num1: {
      auto v = last_nums<1>(st);
      if (!v) return false;
      op.payload = (*v)[0];
      break;
    }
    case Shape::Int1: {
      if (st.empty()) return false;
      auto v = int_of(st.back());
      if (!v) return false;
      op.payload = *v;
      break;
    }
    case Shape::Num2:
      if (!set_nums<2>(op, st)) return false;
      break;
    case Shape::Num3:
      if (!set_nums<3>(op, st)) return false;
      break;
    case Shape::Num4:
      if (!set_nums<4>(op, st)) return false;
      break;
    case Shape::Num6:
      if (!set_nums<6>(op, st)) return false;
      break;
    case Shape::Matrix: {
      auto v = last_nums<6>(st);
      if (!v) return false;
      op.payload = Matrix{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]};
      break;
    }
    case Shape::Name1: {
      if (st.empty() || !st.back().as_name()) return false;
      // Moving the name out of the stack is allowed because next_op_into clears the stack after
      // build, whatever the result. The same holds for the moves in the cases below.
      op.payload = std::move(*std::get_if<Name>(&st.back().value()));
      break;
    }
    case Shape::Dash: {
      // The order is array, then phase: [3 2] 0 d. A dash element that is not a number drops the
      // operator.
      if (st.size() < 2) return false;
      auto phase = num(st.back());
      auto* arr = st[st.size() - 2].as_array();
      if (!phase || !arr) return false;
      op::Dash dash;
      dash.phase = *phase;
      dash.array.reserve(arr->size());
      for (const auto& e : *arr) {
        auto v = num(e);
        if (!v) return false;
        dash.array.push_back(*v);
      }
      op.payload = std::move(dash);
      break;
    }
    case Shape::Colors: {
      auto v = all_nums(st, st.size());
      if (!v) return false;
      op.payload = std::move(*v);
      break;
    }
    case Shape::ColorN: {
      op::ColorN c;
      size_t count = st.size();
      // A name on top is the pattern and is left out of the count: 0.5 /P1 scn gives components
      // {0.5} and pattern P1. Without the lower count, all_nums would meet the name and fail.
      if (!st.empty() && st.back().as_name()) {
        c.pattern = std::move(*std::get_if<Name>(&st.back().value()));
        --count;
      }
      auto v = all_nums(st, count);
      if (!v) return false;
      c.components = std::move(*v);
      op.payload = std::move(c);
      break;
    }
    case Shape::Font: {
      if (st.size() < 2) return false;
      auto size = num(st.back());
      auto* name = st[st.size() - 2].as_name();
      if (!size || !name) return false;
      op.payload = op::Font{std::move(*const_cast<Name*>(name)), *size};
      break;
    }
    case Shape::Str: {
      if (st.empty() || !st.back().as_string()) return false;
      op.payload = std::move(*std::get_if<ByteVec>(&st.back().value()));
      break;
    }
    case Shape::Array: {
      if (st.empty() || !st.back().as_array()) return false;
      std::vector<TextItem> items;
      items.reserve(st.back().as_array()->size());
      // Elements that are neither number nor string are skipped without failing the operator: [(A)
      // -120 /X (B)] gives three items.
      for (auto& e : *st.back().as_array()) {
        if (auto v = num(e)) {
          items.push_back(TextItem{*v});
        } else if (auto* s = std::get_if<ByteVec>(&e.value())) {
          items.push_back(TextItem{std::move(*s)});
        }
      }
      op.payload = std::move(items);
      break;
    }
    case Shape::Spaced: {
      if (st.size() < 3 || !st.back().as_string()) return false;
      auto aw = num(st[st.size() - 3]);
      auto ac = num(st[st.size() - 2]);
      if (!aw || !ac) return false;
      op.payload = op::Spaced{*aw, *ac, std::move(*std::get_if<ByteVec>(&st.back().value()))};
      break;
    }
    case Shape::TagProps: {
      if (st.size() < 2) return false;
      Object& props = st.back();
      Object& tag = st[st.size() - 2];
      if (!(props.as_name() || props.as_dict()) || !tag.as_name()) return false;
      op.payload = op::TagProps{std::move(*std::get_if<Name>(&tag.value())), std::move(props)};
      break;
    }
  }
  // The kind is set after the payload, past the last return of false, so a rejected operator does
  // not change it.
  op.kind = info->kind;
  return true;
}

// Entered once BI has been read. Key and value pairs are gathered up to ID, then the data is
// measured by its stated length or, failing that, by a search for EI. On false the image is lost
// and the caller reads on from where the lexer stands.
bool ContentOps::read_inline_image(size_t range_start, Op& out, Span& span) {
  clear_operands();
  ByteSpan d = lexer_.data();
  Dict dict;
  Token& t = tok_;
  for (;;) {
    lexer_.next_raw_token_into(t);
    if (t.kind == TokenKind::Eof) return false;
    if (t.is_keyword("ID")) break;
    if (t.kind != TokenKind::Name) continue;
    // One token serves for both key and value, so the key text is moved out before the next read.
    // `name` also backs the view from full_key until the entry is stored.
    std::string name = std::move(t.text);
    lexer_.next_raw_token_into(t);
    if (t.kind == TokenKind::Eof) return false;
    auto value = compose_raw_value(t, lexer_, 0);
    if (!value) return false;  // too deep: the image is abandoned
    if (!*value) continue;
    std::string_view key = full_key(name);
    Object obj = std::move(**value);
    if (key == "ColorSpace") obj = expand_cs_value(std::move(obj));
    dict.insert(Name(key), std::move(obj));
  }
  size_t data_start = lexer_.pos();
  // One whitespace byte separates ID from the data. Further ones stay, as they may belong to the
  // image.
  if (data_start < d.size() && is_ws(d[data_start])) ++data_start;

  std::optional<int64_t> length;
  std::string_view length_key = "Length";
  // The key that supplied the length is remembered so that a corrected number goes under that same
  // key. Length wins over L when both are integers.
  if (const Object* l = dict.get("Length"); l && l->as_int()) {
    length = l->as_int();
  } else if (const Object* l2 = dict.get("L"); l2 && l2->as_int()) {
    length = l2->as_int();
    length_key = "L";
  }
  size_t data_end;
  // A negative length counts as absent and leads to the search. With 120 bytes left, a length of
  // 500 gives 120 bytes of data and a dictionary entry of 120.
  if (length && *length >= 0) {
    uint64_t avail = d.size() - data_start;
    data_end = data_start + static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(*length), avail));
    // A length past the end of the content is cut to the data held: the
    // image records what it has, so that writing it out and reading it
    // back takes exactly these bytes.
    if (static_cast<uint64_t>(*length) > avail)
      dict.insert(Name(length_key), Object(static_cast<int64_t>(data_end - data_start)));
    lexer_.set_pos(data_end);
  } else {
    auto s = find_ei(d, data_start);
    // With no EI left, the image and the rest of the content are given up.
    if (!s) {
      lexer_.set_pos(d.size());
      return false;
    }
    // One whitespace byte before EI is taken as a separator, not as data. The test against
    // data_start keeps an empty image from ending before it begins.
    data_end = (*s > data_start && is_ws(d[*s - 1])) ? *s - 1 : *s;
    lexer_.set_pos(*s);
  }
  ImageParams params{std::move(dict), ByteVec(d.begin() + static_cast<std::ptrdiff_t>(data_start),
                                              d.begin() + static_cast<std::ptrdiff_t>(data_end))};
  lexer_.next_raw_token_into(t);
  // With a stated length the next token may not be EI. Then the bytes up to the next EI are passed
  // over, or the whole rest if there is none, and the image still counts with the data measured
  // above.
  if (!t.is_keyword("EI")) {
    auto s = find_ei(d, data_end);
    lexer_.set_pos(s ? *s + 2 : d.size());
  }
  out.kind = OpKind::InlineImage;
  out.payload = std::make_shared<const ImageParams>(std::move(params));
  span = Span{range_start, lexer_.pos()};
  return true;
}

Result<std::optional<std::pair<Op, Span>>> ContentOps::next_op() {
  std::pair<Op, Span> out;
  auto more = next_op_into(out.first, out.second);
  if (!more) return fail(std::move(more.error()));
  if (!*more) return std::nullopt;
  return out;
}

// Returns false at the end of the content, where operands with no operator after them are dropped
// without notice. An operator that build rejects does not end the loop, so the caller gets the
// next good one. `span` is written only together with a true result.
Result<bool> ContentOps::next_op_into(Op& op, Span& span) {
  Token& tok = tok_;
  for (;;) {
    size_t tok_start = lexer_.next_raw_token_into(tok);
    if (tok.kind == TokenKind::Eof) return false;
    // The first token since the last operator marks the start, so the span of 1 0 0 RG begins at
    // the 1.
    if (!start_) start_ = tok_start;
    switch (tok.kind) {
      case TokenKind::Int: stack_.emplace_back(tok.int_value); break;
      case TokenKind::Real: stack_.emplace_back(tok.real_value); break;
      case TokenKind::String: stack_.emplace_back(std::move(tok.bytes)); break;
      case TokenKind::RawHexString: stack_.emplace_back(decode_hex(tok.raw)); break;
      case TokenKind::Name: stack_.emplace_back(Name(std::move(tok.text))); break;
      case TokenKind::ArrayOpen: {
        auto a = parse_operand_array(lexer_, tok, 0);
        if (!a) return fail(std::move(a.error()));
        stack_.push_back(std::move(*a));
        break;
      }
      case TokenKind::DictOpen: {
        auto dct = parse_operand_dict(lexer_, tok, 0);
        if (!dct) return fail(std::move(dct.error()));
        stack_.push_back(std::move(*dct));
        break;
      }
      case TokenKind::ArrayClose:
      case TokenKind::DictClose: clear_operands(); break;
      case TokenKind::RawKeyword: {
        // Operators are one to three bytes: null, true and false are longer.
        if (tok.raw.size() > 3) {
          if (tok.is_keyword("null")) {
            stack_.emplace_back();
            break;
          }
          if (tok.is_keyword("true") || tok.is_keyword("false")) {
            stack_.emplace_back(tok.is_keyword("true"));
            break;
          }
        }
        // Longer keywords other than the three above also come here: build finds no operator for
        // them, and their operands are dropped.
        size_t range_start = *start_;
        // BI is followed by data that is not made of tokens, so it must be caught before build.
        // After a failure, reading goes on without the operands gathered so far.
        if (tok.raw.size() == 2 && tok.raw[0] == 'B' && tok.raw[1] == 'I') {
          if (read_inline_image(range_start, op, span)) return true;
          clear_operands();
          break;
        }
        start_.reset();
        bool built = build(tok.raw, op);
        // The stack is emptied for rejected operators too: their operands must not reach the next
        // one, and build may have moved values out of it.
        stack_.clear();
        if (built) {
          span = Span{range_start, lexer_.pos()};
          return true;
        }
        break;
      }
      default: break;
    }
  }
}

namespace {
// Content streams run about nine bytes per operation: one allocation for most.
size_t reserve_for(size_t len) { return len < 16 ? 0 : std::min<size_t>(len / 8, 131072); }
}  // namespace

// Each operation is built in its place in the list; the slot past the last
// one is dropped at the end.
Result<std::vector<Op>> parse_content(ByteSpan data) {
  std::vector<Op> ops;
  ops.reserve(reserve_for(data.size()));
  ContentOps reader(data);
  Span span;
  for (;;) {
    Op& op = ops.emplace_back();
    auto more = reader.next_op_into(op, span);
    // An error throws away the operations read before it; there is no partial list.
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      ops.pop_back();
      return ops;
    }
  }
}

Result<std::vector<std::pair<Op, Span>>> parse_content_spanned(ByteSpan data) {
  std::vector<std::pair<Op, Span>> ops;
  ops.reserve(reserve_for(data.size()));
  ContentOps reader(data);
  for (;;) {
    // The binding refers to the new element itself, so next_op_into fills operation and span in
    // place. The reference is good until the next emplace_back, which may move the list.
    auto& [op, span] = ops.emplace_back();
    auto more = reader.next_op_into(op, span);
    if (!more) return fail(std::move(more.error()));
    if (!*more) {
      ops.pop_back();
      return ops;
    }
  }
}

// ---------------------------------------------------------------- Debug

namespace {

void write_floats(std::string& out, std::span<const float> v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    write_float(out, v[i]);
  }
  out += ']';
}

}  // namespace

void write_debug(DebugWriter& w, const TextItem& item) {
  w.begin(DebugWriter::Form::Tuple, item.is_str() ? "Str" : "Offset");
  w.item();
  if (auto s = item.str()) {
    write_byte_list(w.out(), *s);
  } else {
    write_float(w.out(), *item.offset());
  }
  w.item_end();
  w.end();
}

void write_debug(DebugWriter& w, const ImageParams& image) {
  w.begin(DebugWriter::Form::Record, "ImageParams");
  w.field("dict");
  write_debug(w, image.dict);
  w.item_end();
  w.field("data");
  write_byte_list(w.out(), image.data);
  w.item_end();
  w.end();
}

// Prints Save alone for an operation with no payload and, where there is one, the name with the
// values in parentheses. The pieces go straight to the output string, not through begin and end,
// so separators are written by hand.
void write_debug(DebugWriter& w, const Op& op) {
  std::string_view name = op_kind_name(op.kind);
  if (std::holds_alternative<std::monostate>(op.payload)) {
    w.out() += name;
    return;
  }
  std::string& out = w.out();
  out += name;
  out += '(';
  // The chain has no final else: a payload type added without a branch would compile and print
  // nothing between the parentheses.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, float>) {
          write_float(out, p);
        } else if constexpr (std::is_same_v<T, int32_t>) {
          out += std::to_string(p);
        } else if constexpr (std::is_same_v<T, Matrix> || std::is_same_v<T, Name>) {
          write_debug(w, p);
        } else if constexpr (std::is_same_v<T, std::array<float, 2>> || std::is_same_v<T, std::array<float, 3>> ||
                             std::is_same_v<T, std::array<float, 4>> || std::is_same_v<T, std::array<float, 6>>) {
          for (size_t i = 0; i < p.size(); ++i) {
            if (i) out += ", ";
            write_float(out, p[i]);
          }
        } else if constexpr (std::is_same_v<T, op::Dash>) {
          write_floats(out, p.array);
          out += ", ";
          write_float(out, p.phase);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          write_floats(out, p);
        } else if constexpr (std::is_same_v<T, op::ColorN>) {
          write_floats(out, p.components);
          out += ", ";
          write_debug(w, p.pattern);
        } else if constexpr (std::is_same_v<T, op::Font>) {
          write_debug(w, p.name);
          out += ", ";
          write_float(out, p.size);
        } else if constexpr (std::is_same_v<T, ByteVec>) {
          write_byte_list(out, p);
        } else if constexpr (std::is_same_v<T, std::vector<TextItem>>) {
          out += '[';
          for (size_t i = 0; i < p.size(); ++i) {
            if (i) out += ", ";
            write_debug(w, p[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, op::Spaced>) {
          write_float(out, p.aw);
          out += ", ";
          write_float(out, p.ac);
          out += ", ";
          write_byte_list(out, p.text);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<const ImageParams>>) {
          // The image itself is printed, not its address, so the pointer must not be null.
          write_debug(w, *p);
        } else if constexpr (std::is_same_v<T, op::TagProps>) {
          write_debug(w, p.tag);
          out += ", ";
          write_debug(w, p.props);
        }
      },
      op.payload);
  out += ')';
}

}  // namespace quorvel::core
