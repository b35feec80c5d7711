/*
 * Assembles font files in memory as byte vectors, so a test can state exactly which tables and
 * glyphs a parser sees. Glyph builders return program bytes that font_with concatenates and
 * indexes, then hands with the other tables to directory, which lays out the final file. Character
 * map subtables are wrapped by cmap_table first and, like post data, enter as extra tables. The
 * builders share no state and check no input, which lets tests build malformed fonts too.
 */
#pragma once
// Builders of small TrueType programs for tests: table directory, head,
// maxp, loca/glyf from glyph programs, cmap subtables and post names.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "font_test_util.h"

namespace quorvel::render::test::ttf {

// The tag must be exactly four characters: directory writes it unpadded into a 16-byte record, so
// another length would shift every later field.
struct Table {
  std::string tag;
  Bytes body;
};

inline Bytes directory(const std::vector<Table>& tables) {
  Bytes out;
  put32(out, 0x00010000);
  put16(out, static_cast<std::uint32_t>(tables.size()));
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  // Bodies start after the 12-byte header and one 16-byte record per table. With two tables the
  // first body is at 44; if it has 54 bytes it is padded to 56, so the second is at 100.
  std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(tables.size());
  for (const Table& t : tables) {
    for (char c : t.tag) out.push_back(static_cast<std::uint8_t>(c));
    put32(out, 0);
    put32(out, offset);
    // The recorded length excludes the padding, while the offset step below includes it to match
    // the padding loop.
    put32(out, static_cast<std::uint32_t>(t.body.size()));
    offset += static_cast<std::uint32_t>((t.body.size() + 3) & ~3u);
  }
  for (const Table& t : tables) {
    out.insert(out.end(), t.body.begin(), t.body.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

inline Bytes head(std::uint16_t upem) {
  Bytes b(54, 0);
  b[18] = static_cast<std::uint8_t>(upem >> 8);
  b[19] = static_cast<std::uint8_t>(upem);
  b[51] = 1;  // long loca
  return b;
}

inline Bytes maxp(std::uint16_t n) {
  Bytes b;
  put32(b, 0x00005000);
  put16(b, n);
  return b;
}

// A font holding the given glyph programs, long loca, optional extra tables.
inline Bytes font_with(const std::vector<Bytes>& glyphs, std::vector<Table> extra = {},
                std::uint16_t upem = 1000) {
  Bytes glyf, loca;
  for (const Bytes& g : glyphs) {
    put32(loca, static_cast<std::uint32_t>(glyf.size()));
    glyf.insert(glyf.end(), g.begin(), g.end());
  }
  // The extra final entry closes the last glyph, since a glyph's length is the difference between
  // neighbouring offsets. An empty program gives two equal offsets.
  put32(loca, static_cast<std::uint32_t>(glyf.size()));
  std::vector<Table> tables = {{"head", head(upem)},
                               {"maxp", maxp(static_cast<std::uint16_t>(glyphs.size()))},
                               {"loca", loca},
                               {"glyf", glyf}};
  for (auto& t : extra) tables.push_back(std::move(t));
  return directory(tables);
}

// Simple glyph: contours of (x, y, on) points, long coordinates.
struct Pt {
  int x, y;
  bool on;
};
inline Bytes simple(const std::vector<std::vector<Pt>>& contours) {
  Bytes b;
  put16(b, static_cast<std::uint32_t>(contours.size()));
  put(b, {0, 0, 0, 0, 0, 0, 0, 0});
  // Starting at -1 turns running point counts into inclusive last indices: contours of 3 and 4
  // points give 2 and 6.
  int end = -1;
  for (const auto& c : contours) {
    end += static_cast<int>(c.size());
    put16(b, static_cast<std::uint32_t>(end));
  }
  put16(b, 0);
  for (const auto& c : contours)
    for (const Pt& p : c) b.push_back(p.on ? 1 : 0);
  int last = 0;
  for (const auto& c : contours)
    for (const Pt& p : c) {
      // Deltas run on across contours, so last is not reset between them. Going from 100 to 0
      // stores -100 as 0xFF9C.
      put16(b, static_cast<std::uint16_t>(p.x - last));
      last = p.x;
    }
  last = 0;
  for (const auto& c : contours)
    for (const Pt& p : c) {
      put16(b, static_cast<std::uint16_t>(p.y - last));
      last = p.y;
    }
  return b;
}

struct Component {
  std::uint16_t glyph;
  // An x, y shift when offsets is true, otherwise a pair of point numbers to match.
  int dx, dy;
  bool offsets = true;
  bool more = false;
};
inline Bytes composite(const std::vector<Component>& parts) {
  Bytes b;
  put16(b, 0xFFFF);
  put(b, {0, 0, 0, 0, 0, 0, 0, 0});
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Bit 1 marks 16-bit arguments, 2 marks them as offsets and 32 announces another component. An
    // offset part followed by a final point-matched one gets 35, then 1.
    std::uint16_t flags = 1 | (parts[i].offsets ? 2 : 0) | (i + 1 < parts.size() ? 32 : 0);
    put16(b, flags);
    put16(b, parts[i].glyph);
    put16(b, static_cast<std::uint16_t>(parts[i].dx));
    put16(b, static_cast<std::uint16_t>(parts[i].dy));
  }
  return b;
}

inline Bytes cmap_table(const std::vector<std::pair<std::pair<int, int>, Bytes>>& subs) {
  Bytes b;
  put16(b, 0);
  put16(b, static_cast<std::uint32_t>(subs.size()));
  // Offsets count from the start of the cmap table: two 262-byte format 0 bodies land at 20 and
  // 282.
  std::uint32_t off = 4 + 8 * static_cast<std::uint32_t>(subs.size());
  for (const auto& [ids, body] : subs) {
    put16(b, ids.first);
    put16(b, ids.second);
    put32(b, off);
    off += static_cast<std::uint32_t>(body.size());
  }
  for (const auto& s : subs) b.insert(b.end(), s.second.begin(), s.second.end());
  return b;
}

inline Bytes format0(int glyph_for_a) {
  Bytes b;
  put16(b, 0);
  put16(b, 262);
  put16(b, 0);
  Bytes map(256, 0);
  map['A'] = static_cast<std::uint8_t>(glyph_for_a);
  b.insert(b.end(), map.begin(), map.end());
  return b;
}

// Format 4 with segments (start, end, delta, rangeOffset) and a glyph array.
inline Bytes format4(const std::vector<std::array<int, 4>>& segs, const std::vector<int>& glyphs = {}) {
  Bytes b;
  put16(b, 4);
  put16(b, 0);
  put16(b, 0);
  put16(b, 2 * static_cast<std::uint32_t>(segs.size()));
  put(b, {0, 0, 0, 0, 0, 0});
  for (auto& s : segs) put16(b, s[1]);
  put16(b, 0);
  for (auto& s : segs) put16(b, s[0]);
  for (auto& s : segs) put16(b, static_cast<std::uint16_t>(s[2]));
  // A nonzero range offset counts bytes from its own word. In the second of three segments, 4
  // skips two words and reaches glyphs[0].
  for (auto& s : segs) put16(b, s[3]);
  for (int g : glyphs) put16(b, g);
  return b;
}

// Indices from 258 upward select names[index - 258]; lower ones mean the standard Macintosh names.
inline Bytes post_v2(const std::vector<int>& index, const std::vector<std::string>& names) {
  Bytes b;
  put32(b, 0x00020000);
  b.resize(32, 0);
  put16(b, static_cast<std::uint32_t>(index.size()));
  for (int i : index) put16(b, i);
  for (const auto& n : names) {
    b.push_back(static_cast<std::uint8_t>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}

}  // namespace quorvel::render::test::ttf
