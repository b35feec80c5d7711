/*
 * Recovers text from an embedded font program when the PDF itself does not say what its codes
 * mean. For a simple font it turns a bare CFF program's encoding into glyph names by code, which
 * Font::load_encoding then maps to text. For a composite font ProgramText::load builds two
 * relations, glyph to text and CID to glyph, and joins them into a table by CID. Font::decode_into
 * queries that table through append, after ToUnicode and the character collection have given
 * nothing. The table is filled once, during load, and handed out as const.
 */
#include "text/font_program.h"

#include <algorithm>

#include "core/stream_data.h"
#include "core/utf8.h"
#include "encoding/glyph_names.h"
#include "render/font/cff.h"
#include "render/font/truetype.h"
#include "text/font.h"
#include "text/sfnt.h"

namespace quorvel::text {
namespace {

using font::rv;
namespace cff = render::cff;
namespace truetype = render::truetype;

std::optional<cff::Names> parse_cff(core::ByteSpan d) { return cff::parse_names(d); }

// Glyph id to text, as the program gives it.
using GlyphText = std::unordered_map<uint16_t, std::string, core::FxHash>;

// Through the Unicode subtable of the program's cmap: for each glyph the
// lowest code that maps to it.
GlyphText cmap_text(core::ByteSpan d) {
  GlyphText out;
  auto table = sfnt::find_table(d, "cmap");
  if (!table) return out;
  auto cm = truetype::Cmap::parse(d, table->offset);
  if (!cm || !cm->unicode_table) return out;
  std::unordered_map<uint16_t, char32_t, core::FxHash> lowest;
  truetype::Subtable::each(cm->unicode_table->offset, cm->unicode_table->format, d, [&](uint32_t code, uint16_t gid) {
    // Code 0 carries no text, and surrogates or values above U+10FFFF are not scalars that UTF-8
    // can hold.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return;
    // Keeping the lowest code makes the result independent of the order of the subtable. If U+0041
    // and U+0391 share a glyph, its text is "A".
    auto [it, fresh] = lowest.try_emplace(gid, code);
    if (!fresh && code < it->second) it->second = code;
  });
  for (auto [gid, c] : lowest) {
    std::string s;
    core::append_utf8(s, c);
    out.emplace(gid, std::move(s));
  }
  return out;
}

// Through the glyph list, by the names of a TrueType post table.
GlyphText post_text(core::ByteSpan d) {
  GlyphText out;
  auto table = sfnt::find_table(d, "post");
  if (!table) return out;
  auto names = truetype::Post::parse(d, table->offset, table->length);
  if (!names) return out;
  for (const auto& [name, gid] : *names) {
    // When several names lead to one glyph, the first that has text stays.
    if (auto t = encoding::glyph_to_text(name)) out.try_emplace(gid, std::move(*t));
  }
  return out;
}

// Through the glyph list, by the names of a CFF charset.
GlyphText cff_name_text(const cff::Names& f) {
  GlyphText out;
  // Glyph 0 is .notdef and has no text. The upper bound keeps the casts to 16 bits lossless.
  for (size_t gid = 1; gid < f.charset.size() && gid <= 0xFFFF; ++gid) {
    auto name = f.name_for_gid(static_cast<uint16_t>(gid));
    if (!name) continue;
    if (auto t = encoding::glyph_to_text(*name)) out.emplace(static_cast<uint16_t>(gid), std::move(*t));
  }
  return out;
}

// The CID of each glyph a CID-keyed CFF charset names.
std::vector<std::pair<uint32_t, uint16_t>> charset_cids(const cff::Names& f) {
  // In a CID-keyed font the charset holds a CID for each glyph, where a name-keyed one holds name
  // ids, so callers must check is_cid first.
  std::vector<std::pair<uint32_t, uint16_t>> out;
  for (size_t gid = 1; gid < f.charset.size() && gid <= 0xFFFF; ++gid) out.emplace_back(f.charset[gid], gid);
  return out;
}

}  // namespace

// CID-keyed programs have no encoding by code, and sfnt-wrapped ones are turned away before
// parsing. Codes that map to glyph 0 stay empty, and load_encoding leaves them out of its table.
std::optional<encoding::BuiltinEncoding> cff_builtin_encoding(core::ByteSpan program) {
  if (sfnt::is_sfnt(program)) return std::nullopt;
  auto f = parse_cff(program);
  if (!f || f->is_cid) return std::nullopt;
  encoding::BuiltinEncoding out;
  for (size_t code = 0; code < 256; ++code) {
    if (uint16_t gid = f->encoding[code]) out[code] = f->name_for_gid(gid);
  }
  return out;
}

std::shared_ptr<const ProgramText> ProgramText::load(core::ObjectSource& source, const core::Dict& descendant) {
  auto descriptor = rv(source, descendant, "FontDescriptor");
  if (!descriptor || !descriptor->dict_of()) return nullptr;
  std::optional<core::Bytes> program;
  for (std::string_view key : {"FontFile2", "FontFile3"}) {
    // The first key that decodes is used, so FontFile3 is read only when FontFile2 gives nothing.
    if ((program = Font::font_program(source, *descriptor->dict_of(), key))) break;
  }
  if (!program) return nullptr;
  const core::ByteSpan d(*program);

  GlyphText by_glyph;
  // CID to glyph: the identity, or a CIDToGIDMap stream, or a CID-keyed
  // CFF's charset.
  std::vector<std::pair<uint32_t, uint16_t>> cids;
  // Stays true until one of the branches below supplies a real CID to glyph relation.
  bool identity = true;
  std::optional<core::Bytes> cid_to_gid;
  if (sfnt::is_sfnt(d)) {
    by_glyph = cmap_text(d);
    if (sfnt::find_table(d, "CFF ")) {
      auto f = parse_cff(d);
      // The cmap still gives the text here; the charset only relates CIDs to glyphs. A name-keyed
      // table keeps the identity and uses its glyph names only if the cmap gave no text.
      if (f && f->is_cid) {
        cids = charset_cids(*f);
        identity = false;
      } else if (f && by_glyph.empty()) {
        by_glyph = cff_name_text(*f);
      }
    } else {
      if (by_glyph.empty()) by_glyph = post_text(d);
      // A CIDToGIDMap that is a name, or a stream that fails to decode, leaves the identity in
      // force.
      if (auto m = rv(source, descendant, "CIDToGIDMap"); m && m->as_stream()) {
        if (auto bytes = core::decoded_stream_data_with(source, *m->as_stream())) {
          cid_to_gid = std::move(*bytes);
          identity = false;
        }
      }
    }
  } else if (auto f = parse_cff(d)) {
    // A bare CFF: a CID-keyed one names no glyph; a name-keyed one is
    // indexed by CID.
    if (f->is_cid) return nullptr;
    by_glyph = cff_name_text(*f);
  }
  if (by_glyph.empty()) return nullptr;

  if (cid_to_gid) {
    const core::ByteSpan m(*cid_to_gid);
    // Two bytes make one entry, so an odd last byte is ignored, and entries beyond kMaxCid are not
    // read.
    const size_t n = std::min<size_t>(m.size() / 2, size_t{kMaxCid} + 1);
    for (size_t cid = 0; cid < n; ++cid) {
      // Entries are big-endian: bytes 01 2C give glyph 300.
      cids.emplace_back(static_cast<uint32_t>(cid), static_cast<uint16_t>(m[2 * cid] << 8 | m[2 * cid + 1]));
    }
  } else if (identity) {
    // Walking by_glyph instead of a CID range lists just the glyphs that have text.
    for (const auto& entry : by_glyph) cids.emplace_back(entry.first, entry.first);
  }

  auto out = std::make_shared<ProgramText>();
  for (auto [cid, gid] : cids) {
    // The bound on the CID also bounds the resize below, since one large CID would otherwise size
    // the whole vector.
    if (gid == 0 || cid > kMaxCid) continue;
    auto it = by_glyph.find(gid);
    if (it == by_glyph.end()) continue;
    const std::string& text = it->second;
    size_t i = 0;
    const char32_t c = text.empty() ? 0 : core::next_code_point(text, i);
    // Zero marks an unused slot in chars_, so an empty text and U+0000 go to texts_, together with
    // texts of several scalars such as a ligature's.
    if (c != 0 && i == text.size()) {
      if (out->chars_.size() <= cid) out->chars_.resize(size_t{cid} + 1);
      out->chars_[cid] = c;
    } else {
      out->texts_.insert_or_assign(cid, text);
    }
  }
  if (out->chars_.empty() && out->texts_.empty()) return nullptr;
  return out;
}

// False tells decode_into to write U+FFFD. A CID stored with an empty text returns true and adds
// nothing.
bool ProgramText::append(uint32_t cid, std::string& out) const {
  if (cid < chars_.size() && chars_[cid] != 0) {
    core::append_utf8(out, chars_[cid]);
    return true;
  }
  if (texts_.empty()) return false;
  auto it = texts_.find(cid);
  if (it == texts_.end()) return false;
  out += it->second;
  return true;
}

}  // namespace quorvel::text
