/*
 * Reads a TrueType file held in memory and answers glyph ids, advances and outlines from it.
 * TrueType::parse walks the table directory once, choosing cmap subtables, reading glyph names and
 * turning loca into absolute glyph offsets. It keeps the bytes in font_data, and later lookups and
 * outlines read them again through those stored offsets, so the bytes must not change after
 * parsing. Outlines go from glyph_bytes to simple_glyph or, for composites, through a recursion
 * that appends each component and transforms it in place.
 */
#include "render/font/truetype.h"

#include <algorithm>
#include <cstring>

#include "render/font/be.h"
#include "render/font/utf8.h"

namespace quorvel::render::truetype {
namespace {

using namespace font_bytes;

// Both values come from 32-bit fields and are held in 64 bits, so adding an offset, a length and
// an index cannot wrap.
struct TableRecord {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Compares without a bounds check: the caller must already know that four bytes exist at pos.
bool tag_is(ByteSpan d, std::uint64_t pos, const char* tag) {
  return std::memcmp(d.data() + pos, tag, 4) == 0;
}

// The glyph of a code in segment i of a format 4 subtable whose segCountX2
// is x2: 0 below the segment's start.
std::optional<std::uint16_t> format4_glyph(std::uint64_t off, ByteSpan d, std::uint64_t x2, std::uint64_t i,
                                           std::uint16_t start, std::uint32_t code) {
  // The subtable holds four parallel arrays of x2 bytes each: ends at 14, then two bytes of
  // padding, then starts, deltas and range offsets. That is why the later three count from 16.
  auto delta = u16(d, off + 16 + 2 * x2 + 2 * i);
  std::uint64_t ro_pos = off + 16 + 3 * x2 + 2 * i;
  auto range_offset = u16(d, ro_pos);
  if (!delta || !range_offset) return std::nullopt;
  if (start > code) return 0;
  // The sum is meant to wrap at 65536, which lets a delta act as negative: code 65 with delta
  // 65506 gives 65571, cut to glyph 35.
  if (*range_offset == 0) return static_cast<std::uint16_t>(code + *delta);
  // The range offset counts bytes from its own position in the array. With offset 8, start 32 and
  // code 35 the entry lies at ro_pos + 8 + 6.
  auto g = u16(d, ro_pos + *range_offset + 2 * (code - start));
  if (!g) return std::nullopt;
  // A stored 0 means no glyph and must stay 0; adding the delta would turn it into some other
  // glyph.
  if (*g == 0) return 0;
  return static_cast<std::uint16_t>(*g + *delta);
}

std::optional<std::uint16_t> lookup_format4(std::uint64_t off, ByteSpan d, std::uint32_t code) {
  if (code > 0xFFFF) return std::nullopt;
  auto seg_x2 = u16(d, off + 6);
  if (!seg_x2) return std::nullopt;
  std::uint64_t segs = (*seg_x2 & ~1u) / 2;
  std::uint64_t x2 = *seg_x2;
  for (std::uint64_t i = 0; i < segs; ++i) {
    auto end = u16(d, off + 14 + 2 * i);
    if (!end) return std::nullopt;
    // Segments are ordered by their end, so the first one that reaches the code decides alone. If
    // it starts above the code, the code lies in a gap and the answer is 0.
    if (*end < code) continue;
    auto start = u16(d, off + 16 + x2 + 2 * i);
    if (!start) return std::nullopt;
    return format4_glyph(off, d, x2, i, *start, code);
  }
  return 0;
}

std::optional<std::uint16_t> lookup_format12(std::uint64_t off, ByteSpan d, std::uint32_t code) {
  auto groups = u32(d, off + 12);
  if (!groups) return std::nullopt;
  // A group count larger than the data does no harm, as the first unreadable group ends the scan.
  // A group of codes 100 to 120 with first glyph 500 maps code 102 to 502. A code in no group
  // gives none here, where format 4 gives 0.
  for (std::uint64_t i = 0; i < *groups; ++i) {
    std::uint64_t g = off + 16 + 12 * i;
    auto start = u32(d, g);
    auto end = u32(d, g + 4);
    auto gid = u32(d, g + 8);
    if (!start || !end || !gid) return std::nullopt;
    if (*start <= code && code <= *end) {
      return static_cast<std::uint16_t>(*gid + (code - *start));
    }
  }
  return std::nullopt;
}

struct Point {
  float x, y;
  bool on;
};

SegPoint at(const Point& p) { return {p.x, p.y}; }
// Two off-curve points in a row imply an on-curve point halfway between them.
SegPoint mid(const Point& a, const Point& b) {
  return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
}

// Emits one contour from points[s..e], rotated to begin on-curve.
void emit_contour(const std::vector<Point>& pts, std::size_t s, std::size_t e, Segs& out) {
  std::size_t n = e - s + 1;
  if (n < 2) return;
  // The value n stands for "no on-curve point found", which point_at and the choice of start below
  // both test.
  std::size_t first_on = n;
  for (std::size_t i = 0; i < n; ++i) {
    if (pts[s + i].on) {
      first_on = i;
      break;
    }
  }
  // Walk the cyclic list without materialising it: element k of the rotated
  // list, k in [0, n], is P[(first_on + k) mod n]; the no-on-curve case puts
  // the implied midpoint M at both ends of P[0..n-1].
  SegPoint start;
  std::size_t count;  // points after the start, the last being the start again
  auto point_at = [&](std::size_t k) -> Point {
    // With four off-curve points the list is M, P0, P1, P2, P3, M, so k runs from 0 to 5 and count
    // is 5. With three points and the second on-curve it is P1, P2, P0, P1, and count is 3.
    if (first_on == n) {
      if (k == 0 || k == n + 1) {
        SegPoint m = mid(pts[s], pts[e]);
        return {m.x, m.y, true};
      }
      return pts[s + k - 1];
    }
    return pts[s + (first_on + k) % n];
  };
  if (first_on == n) {
    start = mid(pts[s], pts[e]);
    count = n + 1;
  } else {
    start = at(pts[s + first_on]);
    count = n;
  }
  out.push_back(Seg::move(start));
  std::size_t k = 1;
  while (k <= count) {
    Point p = point_at(k);
    if (p.on) {
      out.push_back(Seg::line(at(p)));
      ++k;
      continue;
    }
    // The last point of the list is on-curve, so k < count here.
    Point q = point_at(k + 1);
    if (q.on) {
      out.push_back(Seg::quad(at(p), at(q)));
      k += 2;
    } else {
      // The quad stops at the implied midpoint, and q is still unused: it becomes the control
      // point of the next round, so k moves by one. In the branch above q was the end point, so
      // both are spent.
      out.push_back(Seg::quad(at(p), mid(p, q)));
      ++k;
    }
  }
  out.push_back(Seg::close());
}

}  // namespace

std::optional<std::uint16_t> Subtable::lookup(std::uint64_t offset, std::uint16_t format,
                                              ByteSpan d, std::uint32_t code) {
  switch (format) {
    case 0: {
      if (code > 255) return std::nullopt;
      return u8(d, offset + 6 + code);
    }
    case 4: return lookup_format4(offset, d, code);
    case 6: {
      auto first = u16(d, offset + 6);
      auto count = u16(d, offset + 8);
      if (!first || !count) return std::nullopt;
      // With first 32 and count 95 the codes 32 to 126 pass. The sum is taken in 32 bits so that a
      // high first code cannot wrap, and the check keeps the subtraction below from going
      // negative.
      if (code < *first || code >= std::uint32_t{*first} + *count) return std::nullopt;
      return u16(d, offset + 10 + 2 * std::uint64_t{code - *first});
    }
    case 12: return lookup_format12(offset, d, code);
    default: return std::nullopt;
  }
}

// Walks the codes of a subtable and passes on those with a nonzero glyph. The visit budget applies
// to format 12 alone, since the other formats are bounded by their 8-bit or 16-bit fields.
void Subtable::each(std::uint64_t off, std::uint16_t format, ByteSpan d,
                    const std::function<void(std::uint32_t, std::uint16_t)>& visit) {
  std::uint32_t budget = kMaxVisits;
  auto emit = [&](std::uint32_t code, std::uint16_t gid) {
    if (gid != 0) visit(code, gid);
  };
  switch (format) {
    case 0:
      for (std::uint32_t c = 0; c < 256; ++c) {
        auto g = u8(d, off + 6 + c);
        if (!g) return;
        emit(c, *g);
      }
      return;
    case 4: {
      auto seg_x2 = u16(d, off + 6);
      if (!seg_x2) return;
      const std::uint64_t segs = (*seg_x2 & ~1u) / 2, x2 = *seg_x2;
      // Lookup takes the first segment whose end reaches a code, so a
      // segment owns only the codes above every earlier end.
      std::uint32_t free_from = 0;
      for (std::uint64_t i = 0; i < segs && free_from <= 0xFFFF; ++i) {
        auto end = u16(d, off + 14 + 2 * i);
        auto start = u16(d, off + 16 + x2 + 2 * i);
        if (!end || !start) return;
        // The counter is 32 bits wide because an end of 0xFFFF would make a 16-bit one wrap and
        // never finish. After a segment ending at 100, one covering 90 to 120 starts at 101.
        for (std::uint32_t c = std::max<std::uint32_t>(*start, free_from); c <= *end; ++c) {
          // A glyph entry past the data maps that code to nothing, as in lookup.
          if (auto g = format4_glyph(off, d, x2, i, *start, c)) emit(c, *g);
        }
        free_from = std::max<std::uint32_t>(free_from, std::uint32_t{*end} + 1);
      }
      return;
    }
    case 6: {
      auto first = u16(d, off + 6);
      auto count = u16(d, off + 8);
      if (!first || !count) return;
      for (std::uint32_t k = 0; k < *count; ++k) {
        auto g = u16(d, off + 10 + 2 * std::uint64_t{k});
        if (!g) return;
        emit(*first + k, *g);
      }
      return;
    }
    case 12: {
      auto groups = u32(d, off + 12);
      if (!groups) return;
      std::uint64_t free_from = 0;
      for (std::uint64_t i = 0; i < *groups && budget > 0; ++i) {
        std::uint64_t at = off + 16 + 12 * i;
        auto start = u32(d, at);
        auto end = u32(d, at + 4);
        auto gid = u32(d, at + 8);
        if (!start || !end || !gid) return;
        // Capping at the last Unicode code point keeps an end of 0xFFFFFFFF from asking for
        // billions of steps. The budget falls for each code tried, even one whose glyph is 0.
        const std::uint64_t last = std::min<std::uint64_t>(*end, 0x10FFFF);
        for (std::uint64_t c = std::max<std::uint64_t>(*start, free_from); c <= last && budget > 0; ++c, --budget) {
          emit(static_cast<std::uint32_t>(c), static_cast<std::uint16_t>(*gid + (c - *start)));
        }
        free_from = std::max<std::uint64_t>(free_from, std::uint64_t{*end} + 1);
      }
      return;
    }
    default: return;
  }
}

// An unreadable record rejects the whole cmap, while a subtable of another format, or one starting
// past the data, is just passed over. For the Mac and symbol tables the first usable one is kept.
std::optional<Cmap> Cmap::parse(ByteSpan d, std::uint64_t cmap) {
  auto count = u16(d, cmap + 2);
  if (!count || *count == 0) return std::nullopt;
  Cmap result;
  int unicode_rank = 0;
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::uint64_t rec = cmap + 4 + 8 * i;
    auto platform = u16(d, rec);
    auto encoding = u16(d, rec + 2);
    auto offset = u32(d, rec + 4);
    if (!platform || !encoding || !offset) return std::nullopt;
    std::uint64_t start = cmap + *offset;
    auto format = u16(d, start);
    if (!format || (*format != 0 && *format != 4 && *format != 6 && *format != 12)) continue;
    Subtable sub{start, *format};
    if (*platform == 1 && *encoding == 0) {
      if (!result.mac_table) result.mac_table = sub;
    } else if (*platform == 3 && *encoding == 0) {
      if (!result.symbol_table) result.symbol_table = sub;
    }
    int rank = 0;
    if (*platform == 0) rank = 1;
    else if (*platform == 3 && *encoding == 1) rank = 2;
    else if (*platform == 3 && *encoding == 10) rank = 3;
    // Ranks prefer full-range Windows Unicode (3, 10) to the basic one (3, 1), and that to
    // platform 0. The strict comparison keeps the first table among equals, whatever the order of
    // the records.
    if (rank > unicode_rank) {
      unicode_rank = rank;
      result.unicode_table = sub;
    }
  }
  if (!result.unicode_table && !result.symbol_table && !result.mac_table) return std::nullopt;
  return result;
}

std::optional<PostNames> Post::parse(ByteSpan d, std::uint64_t post, std::uint64_t length) {
  auto version = u32(d, post);
  // Only version 2.0 is read. Its fixed part is 34 bytes, the last two being the glyph count, so
  // the dereference below needs this check.
  if (!version || *version != 0x00020000u || !has(d, post, 34)) return std::nullopt;
  std::uint16_t glyphs = *u16(d, post + 32);
  std::vector<std::uint16_t> index;
  index.reserve(glyphs);
  for (std::uint64_t i = 0; i < glyphs; ++i) {
    auto v = u16(d, post + 34 + 2 * i);
    if (!v) break;
    index.push_back(*v);
  }
  // Names start after the full index array as declared. Each is a length byte followed by that
  // many bytes, and one that would run past the table ends the list.
  std::uint64_t pos = post + 34 + 2 * std::uint64_t{glyphs};
  std::uint64_t end = std::min<std::uint64_t>(d.size(), post + length);
  std::vector<ByteSpan> strings;
  while (pos < end) {
    std::uint64_t len = d[pos];
    if (len > end - pos - 1) break;
    strings.push_back(d.subspan(pos + 1, len));
    pos += 1 + len;
  }
  PostNames names;
  for (std::size_t g = 0; g < index.size(); ++g) {
    // Indices below 258 refer to the standard Macintosh names, which the table does not store, so
    // those glyphs get no entry. Index 260 means the third stored string. When two glyphs share a
    // name, the lower glyph id keeps it.
    if (index[g] < 258) continue;
    std::size_t s = index[g] - 258u;
    if (s >= strings.size()) continue;
    names.try_emplace(utf8_lossy(strings[s]), static_cast<std::uint16_t>(g));
  }
  if (names.empty()) return std::nullopt;
  return names;
}

void simple_glyph(ByteSpan g, std::uint16_t contours, Segs& out) {
  if (contours == 0) return;
  std::uint64_t ends_end = 10 + 2 * std::uint64_t{contours};
  if (!has(g, 10, 2 * std::uint64_t{contours}) || g.size() < ends_end + 2) return;
  // The last contour's end index gives the point count. It can reach 65536, one more than 16 bits
  // hold.
  std::uint32_t points = std::uint32_t{*u16(g, ends_end - 2)} + 1;
  std::uint64_t pos = ends_end + 2 + *u16(g, ends_end);
  std::vector<std::uint8_t> flags;
  flags.reserve(points);
  while (flags.size() < points) {
    if (pos >= g.size()) return;
    std::uint8_t f = g[pos++];
    flags.push_back(f);
    // The repeat byte counts extra copies, so 3 yields four equal flags in all. Copies beyond the
    // point count are dropped.
    if (f & 8) {
      if (pos >= g.size()) return;
      std::uint32_t repeat = g[pos++];
      while (repeat-- > 0 && flags.size() < points) flags.push_back(f);
    }
  }
  std::vector<Point> pts(points);
  // Coordinates are stored as differences, all x before all y, and both passes advance pos, so
  // their order matters. With the short bit set, one byte gives the size and same_bit its sign
  // (set is plus). Without it, same_bit set means no change, and clear means a signed 16-bit
  // difference follows.
  auto read_axis = [&](std::uint8_t short_bit, std::uint8_t same_bit, bool is_x) -> bool {
    std::int32_t v = 0;
    for (std::uint32_t i = 0; i < points; ++i) {
      std::uint8_t f = flags[i];
      if (f & short_bit) {
        if (pos >= g.size()) return false;
        std::int32_t delta = g[pos++];
        v += (f & same_bit) ? delta : -delta;
      } else if (!(f & same_bit)) {
        auto delta = i16(g, pos);
        if (!delta) return false;
        pos += 2;
        v += *delta;
      }
      (is_x ? pts[i].x : pts[i].y) = static_cast<float>(v);
      pts[i].on = f & 1;
    }
    return true;
  };
  if (!read_axis(2, 16, true) || !read_axis(4, 32, false)) return;
  std::size_t s = 0;
  for (std::uint16_t c = 0; c < contours; ++c) {
    std::size_t e = *u16(g, 10 + 2 * std::uint64_t{c});
    // The point count came from the last end alone, so an earlier end can be larger and must not
    // index pts. Contours already emitted stay in out.
    if (e >= points) return;
    if (e < s) {
      s = e + 1;
      continue;
    }
    emit_contour(pts, s, e, out);
    s = e + 1;
  }
}

std::optional<TrueType> TrueType::parse(std::vector<std::uint8_t> data) {
  ByteSpan d(data);
  // "OTTO" marks an OpenType file with CFF outlines, which has no glyf table to read. The size
  // test must come before the tag comparison.
  if (d.size() < 4 || tag_is(d, 0, "OTTO") || d.size() < 6) return std::nullopt;
  std::uint16_t tables = *u16(d, 4);
  if (tables == 0) return std::nullopt;
  std::optional<TableRecord> head, maxp, loca, glyf, hhea, hmtx, cmap, post;
  for (std::uint64_t i = 0; i < tables; ++i) {
    std::uint64_t rec = 12 + 16 * i;
    if (!has(d, rec, 16)) return std::nullopt;
    TableRecord t{*u32(d, rec + 8), *u32(d, rec + 12)};
    if (tag_is(d, rec, "head")) head = t;
    else if (tag_is(d, rec, "maxp")) maxp = t;
    else if (tag_is(d, rec, "loca")) loca = t;
    else if (tag_is(d, rec, "glyf")) glyf = t;
    else if (tag_is(d, rec, "hhea")) hhea = t;
    else if (tag_is(d, rec, "hmtx")) hmtx = t;
    else if (tag_is(d, rec, "cmap")) cmap = t;
    else if (tag_is(d, rec, "post")) post = t;
  }
  if (!head || !maxp || !loca || !glyf) return std::nullopt;
  auto upem = u16(d, head->offset + 18);
  auto loc_format = u16(d, head->offset + 50);
  auto num_glyphs = u16(d, maxp->offset + 4);
  if (!upem || !loc_format || !num_glyphs) return std::nullopt;

  TrueType tt;
  // Zero is replaced by 1 so that scaling by the em size never divides by zero.
  tt.units_per_em = *upem == 0 ? 1 : *upem;
  bool long_offsets = *loc_format != 0;
  std::uint64_t entry = long_offsets ? 4 : 2;
  std::uint64_t glyf_end = std::min<std::uint64_t>(glyf->offset + glyf->length, d.size());
  tt.glyph_offsets.reserve(std::uint64_t{*num_glyphs} + 1);
  // There is one entry more than there are glyphs, because glyph i spans from entry i to entry i +
  // 1. A missing entry fails the whole parse.
  for (std::uint64_t i = 0; i <= *num_glyphs; ++i) {
    std::uint64_t at = loca->offset + entry * i;
    if (entry * (i + 1) > loca->length || !has(d, at, entry)) return std::nullopt;
    // The short format stores half the offset, so a stored 50 means byte 100 of glyf. Clamping
    // below turns a glyph lying wholly past the table into an empty one.
    std::uint64_t off = long_offsets ? glyf->offset + *u32(d, at)
                                     : glyf->offset + 2 * std::uint64_t{*u16(d, at)};
    tt.glyph_offsets.push_back(std::min(off, glyf_end));
  }
  if (cmap) tt.char_map = Cmap::parse(d, cmap->offset);
  if (post) tt.post_names = Post::parse(d, post->offset, post->length);
  if (hhea && hmtx) {
    if (auto metrics = u16(d, hhea->offset + 34)) {
      std::uint32_t n = std::min<std::uint32_t>(*metrics, *num_glyphs);
      tt.advance_widths.reserve(*num_glyphs);
      std::uint16_t last = 0;
      for (std::uint64_t i = 0; i < n; ++i) {
        // Each entry is four bytes, the advance first. With 3 metrics and 5 glyphs, glyphs 3 and 4
        // take the advance of glyph 2.
        if (auto w = u16(d, hmtx->offset + 4 * i)) last = *w;
        tt.advance_widths.push_back(last);
      }
      // Only pad past numberOfHMetrics; the repeat above already covers
      // unreadable entries within it.
      if (*metrics < *num_glyphs) tt.advance_widths.resize(*num_glyphs, last);
    }
  }
  // This comes last because d is a view of data and all the table reads above go through it.
  tt.font_data = std::move(data);
  return tt;
}

std::optional<std::uint16_t> TrueType::gid_for_mac(std::uint8_t code) const {
  if (!char_map || !char_map->mac_table) return std::nullopt;
  const Subtable& t = *char_map->mac_table;
  return Subtable::lookup(t.offset, t.format, font_data, code);
}

std::optional<std::uint16_t> TrueType::gid_for_symbol(std::uint32_t code) const {
  if (!char_map || !char_map->symbol_table) return std::nullopt;
  const Subtable& t = *char_map->symbol_table;
  return Subtable::lookup(t.offset, t.format, font_data, code);
}

std::optional<std::uint16_t> TrueType::gid_for_unicode(std::uint32_t code) const {
  if (!char_map || !char_map->unicode_table) return std::nullopt;
  const Subtable& t = *char_map->unicode_table;
  return Subtable::lookup(t.offset, t.format, font_data, code);
}

std::optional<std::uint16_t> TrueType::gid_for_name(std::string_view name) const {
  if (!post_names) return std::nullopt;
  auto it = post_names->find(std::string(name));
  if (it == post_names->end()) return std::nullopt;
  return it->second;
}

std::optional<ByteSpan> TrueType::glyph_bytes(std::uint32_t gid) const {
  // The 64-bit sum keeps the largest gid from wrapping to 0 and passing. Equal offsets mean a
  // glyph without an outline, such as a space. The two-byte minimum below lets callers read the
  // contour count unchecked.
  if (std::uint64_t{gid} + 1 >= glyph_offsets.size()) return std::nullopt;
  std::uint64_t start = glyph_offsets[gid], end = glyph_offsets[gid + 1];
  if (start >= end || end > font_data.size() || end - start < 2) return std::nullopt;
  return ByteSpan(font_data).subspan(start, end - start);
}

void TrueType::glyph_outline(std::uint32_t gid, Segs& out) const {
  auto g = glyph_bytes(gid);
  if (!g) return;
  std::int16_t contours = *i16(*g, 0);
  if (contours < 0) composite_glyph(*g, out, 0);
  else simple_glyph(*g, static_cast<std::uint16_t>(contours), out);
}

void TrueType::composite_glyph(ByteSpan glyph, Segs& out, std::uint32_t depth) const {
  // The budget is shared by the whole recursion and starts at the present size of out, so segments
  // the caller already had do not count.
  Budget budget{0, out.size()};
  composite_into(glyph, out, depth, budget);
}

void TrueType::composite_into(ByteSpan g, Segs& out, std::uint32_t depth, Budget& budget) const {
  if (g.size() < 12) return;
  std::uint64_t pos = 10;
  while (has(g, pos, 4)) {
    // The low byte is enough, as each flag tested below is under 256.
    std::uint8_t flags = static_cast<std::uint8_t>(*u16(g, pos));
    std::uint16_t component = *u16(g, pos + 2);
    float dx = 0.0f, dy = 0.0f;
    std::uint64_t after;
    if (flags & 1) {
      if (!has(g, pos, 8)) return;
      dx = *i16(g, pos + 4);
      dy = *i16(g, pos + 6);
      after = pos + 8;
    } else {
      if (!has(g, pos, 6)) return;
      dx = static_cast<std::int8_t>(g[pos + 4]);
      dy = static_cast<std::int8_t>(g[pos + 5]);
      after = pos + 6;
    }
    // Without flag 2 the two arguments are point numbers, not distances, so the component is
    // placed unshifted.
    if (!(flags & 2)) dx = dy = 0.0f;
    auto f2dot14 = [&](std::uint64_t at) -> float {
      auto v = i16(g, at);
      // 2.14 fixed point: 16384 is 1.0 and 8192 is 0.5.
      return v ? static_cast<float>(*v) / 16384.0f : 0.0f;
    };
    float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f;
    if (flags & 8) {
      a = d = f2dot14(after);
      after += 2;
    } else if (flags & 64) {
      a = f2dot14(after);
      d = f2dot14(after + 2);
      after += 4;
    } else if (flags & 128) {
      a = f2dot14(after);
      b = f2dot14(after + 2);
      c = f2dot14(after + 4);
      d = f2dot14(after + 6);
      after += 8;
    }
    if (depth < kMaxCompositeDepth) {
      // The depth limit alone would still let components multiply at each level. Once a limit is
      // passed the counts stay over it, so outer levels stop at their next component too.
      if (++budget.components > kMaxComponents ||
          out.size() - budget.segments_at_start > kMaxSegments) {
        return;
      }
      if (auto cg = glyph_bytes(component)) {
        std::size_t first = out.size();
        std::int16_t contours = *i16(*cg, 0);
        if (contours < 0) composite_into(*cg, out, depth + 1, budget);
        else simple_glyph(*cg, static_cast<std::uint16_t>(contours), out);
        // Only the segments this component added are transformed. Nested ones already carry their
        // inner transform, so the two compound. The shift is added unscaled: with scale 0.5 and dx
        // 100, x = 200 stays at 200.
        for (std::size_t i = first; i < out.size(); ++i) {
          Seg& s = out[i];
          for (int k = 0, n = s.point_count(); k < n; ++k) {
            SegPoint p = s.p[k];
            s.p[k] = {a * p.x + c * p.y + dx, b * p.x + d * p.y + dy};
          }
        }
      }
    }
    // Flag 32 announces another component record, which begins right after the scale values just
    // read.
    if (!(flags & 32) || !has(g, after, 2)) return;
    pos = after;
  }
}

}  // namespace quorvel::render::truetype
