// What a font's embedded program says about its codes, for fonts whose
// dictionary does not say it: the built-in encoding of a CFF program, and
// the text of each CID of a composite font from the program's cmap or glyph
// names. The programs are read with the renderer's parsers, so text and
// drawing agree on them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/bytes.h"
#include "core/hash.h"
#include "core/object.h"
#include "core/source.h"
#include "encoding/type1_encoding.h"

namespace quorvel::text {

// The code-to-glyph-name table of a bare CFF program (a /FontFile3 of
// subtype Type1C) that is not CID-keyed; none for anything else. An
// OpenType wrapper is left to its cmap.
std::optional<encoding::BuiltinEncoding> cff_builtin_encoding(core::ByteSpan program);

// CID to text from a CIDFont's embedded program: the Unicode value its cmap
// gives the CID's glyph (the lowest, when several do), else the glyph's name
// read through the glyph list. Immutable once loaded.
class ProgramText {
 public:
  // None when the descendant has no readable program or it names nothing.
  static std::shared_ptr<const ProgramText> load(core::ObjectSource& source, const core::Dict& descendant);

  // Appends the CID's text; false (and nothing appended) when it has none.
  bool append(uint32_t cid, std::string& out) const;

  // CIDs above this are not recorded: CIDToGIDMap and CFF charsets are
  // 16-bit.
  static constexpr uint32_t kMaxCid = 0xFFFF;

 private:
  std::vector<char32_t> chars_;  // by CID; 0 for none
  std::unordered_map<uint32_t, std::string, core::FxHash> texts_;  // CIDs whose name spells several scalars
};

}  // namespace quorvel::text
