#pragma once
// Compact Font Format programs (/FontFile3 Type1C and CIDFontType0C, and the
// "CFF " table of OpenType): INDEXes, DICTs, charset, encoding, Private and
// local Subrs, CID-keyed FDArray/FDSelect. Charstrings are run by
// Type2Interpreter (type2.h). Reading is lenient: none, never an error.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::render::cff {

using ByteSpan = std::span<const std::uint8_t>;

// Escaped DICT operators (12 b) are keyed 3072 + b.
inline constexpr std::uint16_t kEscape = 3072;

struct Index {
  std::vector<std::uint8_t> object_data;
  std::vector<std::uint64_t> offsets;

  std::size_t count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
  std::optional<ByteSpan> entry(std::size_t i) const;

  // The INDEX at pos and its total size in bytes.
  static std::optional<std::pair<Index, std::uint64_t>> parse(ByteSpan data, std::uint64_t pos);
};

using Dict = std::map<std::uint16_t, std::vector<double>>;

std::optional<Dict> parse_dict(ByteSpan data);
std::optional<double> first_num(const Dict& dict, std::uint16_t key);
float units_per_em_from_top_dict(const Dict& top);

struct Private {
  Index subrs;
  // defaultWidthX and nominalWidthX: a glyph's advance is the first one, or
  // the second plus the width its charstring leads with.
  double default_width = 0.0;
  double nominal_width = 0.0;
};

std::optional<Private> parse_private(ByteSpan data, const Dict& dict);

struct Charset {
  static std::optional<std::vector<std::uint16_t>> parse(ByteSpan data, std::uint64_t offset,
                                                         std::size_t glyphs);
};

using EncodingTable = std::array<std::uint16_t, 256>;

struct Encoding {
  static EncodingTable parse(ByteSpan data, std::uint64_t offset,
                             const std::vector<std::uint16_t>& charset, std::size_t glyphs);
  static EncodingTable empty() { return {}; }
};

struct FdSelect {
  static std::optional<std::vector<std::uint8_t>> parse(ByteSpan data, std::uint64_t offset,
                                                        std::size_t glyphs);
};

class CffFont {
 public:
  static std::optional<CffFont> parse(std::vector<std::uint8_t> data);

  std::optional<std::uint16_t> gid_for_name(std::string_view name) const;
  std::optional<std::string> name_for_gid(std::uint16_t gid) const;

  // The local Subrs that glyph gid's charstring calls into, or null.
  const Index* local_subrs_for(std::uint32_t gid) const;
  // The Private DICT that governs glyph gid, or null.
  const Private* private_for(std::uint32_t gid) const;

  Index charstrings;
  Index global_subrs;
  Index strings;
  std::vector<std::uint16_t> charset;
  std::vector<Private> fd_privates;
  std::optional<Private> private_dict;  // `private` is a C++ keyword
  std::optional<std::vector<std::uint8_t>> fd_select;
  EncodingTable encoding = {};
  float units_per_em = 1000.0f;
  bool is_cid = false;

 private:
  std::optional<std::uint16_t> first_glyph_with(std::uint16_t sid) const;
};

// What naming a code's glyph needs, read without the charstrings or any
// subroutines: the charset, the encoding (all 0 when CID-keyed) and the
// String INDEX. For readers that want names, not outlines.
struct Names {
  std::vector<std::uint16_t> charset;
  EncodingTable encoding = {};
  Index strings;
  bool is_cid = false;

  std::optional<std::string> name_for_gid(std::uint16_t gid) const;
};

// None when the header, the Top DICT, the CharStrings count or the charset
// cannot be read.
std::optional<Names> parse_names(ByteSpan data);

// Offsets and sizes from DICT operands: truncated toward zero, saturating.
std::uint64_t dict_offset(double v);

}  // namespace quorvel::render::cff
