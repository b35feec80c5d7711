#pragma once
// Type 1 font programs (/FontFile, plain or PFB): eexec decryption, the
// font matrix, Subrs and CharStrings, and the Type 1 charstring interpreter
// that turns one glyph into segments. No hints, no widths, never an error.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/font/seg.h"

namespace quorvel::render::type1 {

using ByteSpan = std::span<const std::uint8_t>;
using ByteVec = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kEexecKey = 55665;
inline constexpr std::uint16_t kCharstringKey = 4330;

// Type 1 decryption; the first n plain bytes are dropped. None when the
// input is shorter than n.
std::optional<ByteVec> decrypt(ByteSpan cipher, std::uint16_t key, std::size_t n);

struct BlobRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// "<count> RD <binary>" (or -|) at pos: the binary's range and the position
// after it.
std::optional<std::pair<BlobRange, std::size_t>> read_rd_blob(ByteSpan text, std::size_t end,
                                                              std::size_t pos);

class Type1Font {
 public:
  static std::optional<Type1Font> parse(ByteVec data);

  std::optional<std::uint16_t> gid_for_name(std::string_view name) const;

  std::vector<ByteVec> charstrings;
  std::vector<std::string> glyph_names;
  std::vector<ByteVec> subrs;
  std::unordered_map<std::string, std::uint16_t> name_to_gid;
  std::array<std::optional<std::string>, 256> encoding;
  float units_per_em = 1000.0f;

  static constexpr std::size_t kMaxGlyphs = 65536;
};

enum class Outcome { Continue, Stop };

class Type1Interpreter {
 public:
  static constexpr std::size_t kMaxStack = 48;
  static constexpr std::uint32_t kMaxDepth = 10;
  static constexpr std::uint32_t kMaxOps = 50000;

  explicit Type1Interpreter(const Type1Font& f) : font(f) {
    stack.reserve(kMaxStack);
  }

  Outcome exec(ByteSpan code);
  void run_component(float code, float dx, float dy);
  void moveto(float dx, float dy);
  void lineto(float dx, float dy);
  void curveto(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3);

  std::vector<float> stack;
  std::vector<float> ps_stack;
  std::vector<SegPoint> flex_points;
  Segs glyph_segments;
  const Type1Font& font;
  SegPoint current_point;
  SegPoint origin;
  std::uint32_t depth = 0;
  std::uint32_t op_count = 0;
  bool in_flex = false;
  bool open_path = false;
  // The advance of the first hsbw or sbw run (an accent's own is ignored).
  std::optional<float> width;

 private:
  void callothersubr();
  void seac();
  float arg(std::size_t i) const { return i < stack.size() ? stack[i] : 0.0f; }
  SegPoint abs(SegPoint p) const { return {p.x + origin.x, p.y + origin.y}; }
};

// Appends glyph gid's outline and closes a path left open.
void glyph_outline(const Type1Font& font, std::uint32_t gid, Segs& out);

// Glyph gid's advance from its hsbw or sbw, in charstring units; none when
// the glyph is missing or sets no width.
std::optional<float> glyph_width(const Type1Font& font, std::uint32_t gid);

}  // namespace quorvel::render::type1
