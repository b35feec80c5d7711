// Font::decode_into: one shown code to Unicode. ToUnicode overrides
// everything; then a composite font's character collection or embedded
// program, a simple font's encoding table, StandardEncoding, the Latin-1 /
// Windows-1252 fallback, and at last U+FFFD so that an unmapped code still
// leaves a trace.

#include "encoding/encodings.h"
#include "encoding/glyph_names.h"
#include "text/font.h"

namespace quorvel::text {
namespace {

constexpr char32_t kReplacement = U'\uFFFD';

// Windows-1252 at 0x80..0x9F; 0 where the code page leaves a code undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char32_t latin_fallback_char(uint32_t code) {
  if (code >= 0x80 && code <= 0x9F) {
    char16_t c = kCp1252High[code - 0x80];
    return c ? char32_t{c} : kReplacement;
  }
  if (code >= 0xA0 && code <= 0xFF) return code;
  return kReplacement;
}

// A chain of CMaps is a handful long; this bounds a pathological one.
constexpr size_t kMaxChain = 64;

}  // namespace

std::optional<char32_t> Font::collection_unicode(uint32_t code, uint8_t len) const {
  if (!collection_map) return std::nullopt;
  auto find = [&](uint32_t cid) -> std::optional<char32_t> {
    auto it = collection_map->find(cid);
    if (it == collection_map->end()) return std::nullopt;
    return it->second;
  };
  if (!encoding_cmap) return find(code);
  // The font's own CMap first: its CID is the glyph that is drawn. Only
  // when the collection does not know that CID do the CMaps it builds on
  // get their say, nearest first.
  size_t n = 0;
  for (const core::cmap::CidCmap* m = encoding_cmap.get(); m && n < kMaxChain; m = m->parent().get(), ++n) {
    if (auto cid = m->cid(code, len)) {
      if (auto c = find(*cid)) return c;
    }
  }
  return std::nullopt;
}

void Font::decode_into(uint32_t code, uint8_t len, std::string& out) const {
  if (to_unicode && to_unicode->lookup_into(code, out)) return;
  if (!simple) {
    if (auto c = collection_unicode(code, len)) {
      encoding::append_utf8(out, *c);
      return;
    }
    if (program_text) {
      const uint32_t cid = encoding_cmap ? encoding_cmap->cid(code, len).value_or(0) : code;
      if (program_text->append(cid, out)) return;
    }
    encoding::append_utf8(out, kReplacement);
    return;
  }
  if (code > 255) {
    encoding::append_utf8(out, kReplacement);
    return;
  }
  if (decoded) {
    if (const auto& entry = (*decoded)[code]) {
      entry->append_to(out);
      return;
    }
  }
  if (auto c = encoding::standard(static_cast<uint8_t>(code))) {
    encoding::append_utf8(out, *c);
    return;
  }
  encoding::append_utf8(out, latin_fallback ? latin_fallback_char(code) : kReplacement);
}

}  // namespace quorvel::text
