// Reading a loaded render font: codes, advances, vertical metrics and the
// two outline caches.

#include "render/font/glyph_font.h"

#include <bit>

#include "render/font/type2.h"

namespace quorvel::render::glyph {

// A simple map looks only at the low byte of the key, so the index stays within its 256 entries; a
// table checks its size instead and answers 0, no glyph, past the end.
std::uint16_t GlyphMap::gid(std::uint32_t key) const {
  if (const auto* s = std::get_if<Simple>(&map)) return s->gids[key & 0xFF];
  if (const auto* t = std::get_if<Table>(&map)) return key < t->gids.size() ? t->gids[key] : 0;
  // A CID beyond 16 bits has no glyph rather than the glyph of its low bits.
  return key <= 0xFFFF ? static_cast<std::uint16_t>(key) : 0;
}

// With no program the em counts as 1000 units, so advance() hands widths in thousandths back at
// their own value and a metrics-only font can still be measured.
float Outlines::units_per_em() const {
  return std::visit(
      [](const auto& o) -> float {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Missing>) return 1000.0f;
        else return static_cast<float>(o.program.units_per_em);
      },
      program);
}

GlyphFont::GlyphFont() : caches_(std::make_unique<Caches>()) {}
GlyphFont::GlyphFont(GlyphFont&&) noexcept = default;
GlyphFont& GlyphFont::operator=(GlyphFont&&) noexcept = default;
GlyphFont::~GlyphFont() = default;

// A position past the end yields code 0 with length 1. A composite font without a CMap reads two
// bytes, high byte first: 01 41 gives 0x0141 with length 2, while a lone last byte is a code by
// itself with length 1.
std::pair<std::uint32_t, std::size_t> GlyphFont::code_at(ByteSpan bytes, std::size_t pos) const {
  if (glyphs.is_simple() || pos >= bytes.size()) return {pos < bytes.size() ? bytes[pos] : 0u, 1};
  if (composite.cmap) return composite.cmap->code_at(bytes, pos);
  if (bytes.size() - pos >= 2) return {std::uint32_t{bytes[pos]} << 8 | bytes[pos + 1], 2};
  return {bytes[pos], 1};
}

// Widths in thousandths are scaled to glyph units: 500 at 2048 units per em gives 500 / 1000 *
// 2048 = 1024. Once the widths are explicit, a key they lack gets missing_width, and neither the
// standard widths nor the program is consulted.
float GlyphFont::advance(std::uint32_t key) const {
  float upem = units_per_em();
  auto scaled = [upem](float w) { return w / 1000.0f * upem; };
  if (widths.is_explicit) {
    auto it = widths.widths.find(key);
    return scaled(it != widths.widths.end() ? it->second : widths.missing_width);
  }
  if (auto it = standard_widths.find(key); it != standard_widths.end()) return scaled(it->second);
  const truetype::TrueType* face = nullptr;
  if (const auto* t = std::get_if<Outlines::TrueType>(&outlines.program)) face = &t->program;
  else if (const auto* s = std::get_if<Outlines::Substitute>(&outlines.program)) face = &s->program;
  // CFF and Type 1 advances are not read here; for simple fonts fill_fallback_widths puts them
  // into standard_widths at load, so a key not found by now gets 0.
  if (!face) return 0.0f;
  std::uint16_t gid = glyphs.gid(key);
  return gid < face->advance_widths.size() ? static_cast<float>(face->advance_widths[gid]) : 0.0f;
}

// Without a /W2 entry, the position vector sits at half the horizontal advance: 1024 units at 2048
// per em is 500 thousandths, so vx is 250. dw2 holds (vy, w1y), hence the swapped indexes.
VMetric GlyphFont::vmetrics(std::uint32_t cid) const {
  if (auto it = composite.w2.find(cid); it != composite.w2.end()) return it->second;
  return {composite.dw2[1], advance(cid) / units_per_em() * 1000.0f * 0.5f, composite.dw2[0]};
}

std::size_t GlyphFont::OutlineKeyHash::operator()(const OutlineKey& k) const {
  core::FxHasher h;
  h.add(k.gid);
  for (std::uint32_t b : k.bits) h.add(b);
  return h.finish();
}

Segs GlyphFont::interpret(std::uint16_t gid) const {
  Segs segs;
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, Outlines::Cff>) cff::glyph_outline(o.program, gid, segs);
        else if constexpr (std::is_same_v<T, Outlines::Type1>) type1::glyph_outline(o.program, gid, segs);
        else if constexpr (std::is_same_v<T, Outlines::TrueType> || std::is_same_v<T, Outlines::Substitute>)
          o.program.glyph_outline(gid, segs);
      },
      outlines.program);
  return segs;
}

// The lock is dropped while the glyph is interpreted, so a slow glyph does not hold up other
// threads. Replacing an entry leaves handles already given out valid, since each shares ownership
// of its segments.
SharedSegs GlyphFont::segments(std::uint16_t gid) const {
  {
    std::lock_guard lock(caches_->segment_mutex);
    if (auto it = caches_->segment_cache.find(gid); it != caches_->segment_cache.end()) return it->second;
  }
  auto segs = std::make_shared<const Segs>(interpret(gid));
  std::lock_guard lock(caches_->segment_mutex);
  caches_->segment_cache.insert_or_assign(gid, segs);
  return segs;
}

namespace {

// Renders on several threads take and drop handles to one outline while
// they read it; its counts on a line of their own keep those writes off the
// vector's header, which every paint of the glyph reads, and off the cache
// entries allocated beside it.
struct alignas(64) OutlineBlock {
  Subpaths paths;
};

}  // namespace

// The key leaves out e and f because the outline is built with both set to zero; the caller has to
// apply the translation. Scales are compared by bit pattern, so 0.0 and -0.0 make separate
// entries.
SharedSubpaths GlyphFont::flattened(std::uint16_t gid, const core::Matrix& transform) const {
  OutlineKey key{gid,
                 {std::bit_cast<std::uint32_t>(transform.a), std::bit_cast<std::uint32_t>(transform.b),
                  std::bit_cast<std::uint32_t>(transform.c), std::bit_cast<std::uint32_t>(transform.d)}};
  {
    std::lock_guard lock(caches_->outline_mutex);
    if (auto it = caches_->outline_cache.find(key); it != caches_->outline_cache.end()) return it->second;
  }
  SharedSegs segs = segments(gid);
  core::Matrix linear = transform;
  linear.e = 0.0f;
  linear.f = 0.0f;
  auto block = std::make_shared<const OutlineBlock>(OutlineBlock{flatten_segments(*segs, linear)});
  // This handle points at the paths but owns the whole block, which keeps the aligned block alive
  // as long as any user holds the paths.
  SharedSubpaths paths(block, &block->paths);
  std::lock_guard lock(caches_->outline_mutex);
  // A full cache evicts nothing: a new outline is still returned, but is flattened again at its
  // next use.
  if (caches_->outline_cache.size() < kMaxOutlines) caches_->outline_cache.insert_or_assign(key, paths);
  return paths;
}

std::size_t GlyphFont::outline_cache_size() const {
  std::lock_guard lock(caches_->outline_mutex);
  return caches_->outline_cache.size();
}

Subpaths flatten_segments(const Segs& segs, const core::Matrix& transform) {
  path::PathBuilder pb(transform);
  SegPoint start{}, current{};
  for (const Seg& s : segs) {
    switch (s.kind) {
      case Seg::Move:
        pb.move_to(s.p[0].x, s.p[0].y);
        start = current = s.p[0];
        break;
      case Seg::Line:
        pb.line_to(s.p[0].x, s.p[0].y);
        current = s.p[0];
        break;
      case Seg::Quad: {
        // Raising a quadratic to a cubic needs the current point: from (0,0) with control (3,3) to
        // (6,0), the cubic controls become (2,2) and (4,2).
        SegPoint q = s.p[0], p = s.p[1], c = current;
        pb.curve_to(c.x + 2.0f / 3.0f * (q.x - c.x), c.y + 2.0f / 3.0f * (q.y - c.y),
                    p.x + 2.0f / 3.0f * (q.x - p.x), p.y + 2.0f / 3.0f * (q.y - p.y), p.x, p.y);
        current = p;
        break;
      }
      case Seg::Cubic:
        pb.curve_to(s.p[0].x, s.p[0].y, s.p[1].x, s.p[1].y, s.p[2].x, s.p[2].y);
        current = s.p[2];
        break;
      case Seg::Close:
        pb.close();
        // Closing returns to the start of the contour, so a quadratic that follows without a move
        // bends from there.
        current = start;
        break;
    }
  }
  return std::move(pb).finish();
}

}  // namespace quorvel::render::glyph
