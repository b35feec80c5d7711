// Text showing: each string is walked code by code, every glyph placed by
// the text state and matrices, painted (fill, stroke, text clip) and the
// text matrix advanced. Type 3 glyphs become glyph frames instead.
#include <bit>
#include <cmath>

#include "core/hash.h"
#include "core/numeric.h"
#include "render/executor/executor.h"
#include "render/raster/stroke.h"

namespace quorvel::render::executor {

namespace {

bool finite(float v) { return std::isfinite(v); }

Matrix translation(float tx, float ty) { return Matrix{1.0f, 0.0f, 0.0f, 1.0f, tx, ty}; }

// The 2 x 2 product of the glyph scale, the text matrix and the CTM.
Matrix glyph_transform(float sx, float sy, const Matrix& tm, const Matrix& ctm) {
  // The translations are zeroed because the glyph's position travels separately as a device point.
  // The same glyph at two places thus has the same transform and can share a cache entry.
  Matrix m = Matrix{sx, 0.0f, 0.0f, sy, 0.0f, 0.0f}.concat(Matrix{tm.a, tm.b, tm.c, tm.d, 0.0f, 0.0f});
  return m.concat(Matrix{ctm.a, ctm.b, ctm.c, ctm.d, 0.0f, 0.0f});
}

bool finite_linear(const Matrix& m) { return finite(m.a) && finite(m.b) && finite(m.c) && finite(m.d); }

// Glyphs painted with a pattern colour get this flat grey, as patterns are not resolved for text
// here.
constexpr std::array<float, 3> kMidGrey{0.5f, 0.5f, 0.5f};

}  // namespace

// The transform is keyed by its exact bits. The source tells a glyph of the font itself (0) from
// one of its substitute (1), so that equal glyph ids in the two do not meet. Shapes are keyed with
// phase 0, coverage tiles with the phase from GlyphPlace.
SpanKey SpanKey::make(const FaceId& face, std::uint8_t source, std::uint16_t glyph, const Matrix& t,
                      std::uint32_t phase) {
  return SpanKey{face,
                 source,
                 glyph,
                 {std::bit_cast<std::uint32_t>(t.a), std::bit_cast<std::uint32_t>(t.b),
                  std::bit_cast<std::uint32_t>(t.c), std::bit_cast<std::uint32_t>(t.d)},
                 phase};
}

// Splits a position into a whole pixel and a fraction rounded to one of kSteps steps, so that
// glyphs at nearly the same fraction share one tile. Were kSteps 4, -0.3 would become q = -1,
// whole = -1 and rest = 3, that is -1 + 0.75 = -0.25.
GlyphPlace GlyphPlace::at(float x, float y) {
  GlyphPlace p;
  auto split = [](float v, std::int64_t& whole, float& fraction) {
    const std::int64_t q = core::saturating_cast<std::int64_t>(std::floor(static_cast<double>(v) * kSteps + 0.5));
    const auto steps = static_cast<std::int64_t>(kSteps);
    // Integer division truncates toward zero, so negative values are rounded down by hand. This
    // keeps rest between 0 and kSteps - 1, as the unsigned phase needs.
    whole = q >= 0 ? q / steps : -((-q + steps - 1) / steps);
    const std::int64_t rest = q - whole * steps;
    fraction = static_cast<float>(rest) / kSteps;
    return static_cast<std::uint32_t>(rest);
  };
  const std::uint32_t px = split(x, p.x, p.dx);
  const std::uint32_t py = split(y, p.y, p.dy);
  // The y step takes the low 8 bits, so pairs stay distinct as long as kSteps is at most 256.
  p.phase = px << 8 | py;
  return p;
}

std::size_t SpanKeyHash::operator()(const SpanKey& k) const {
  core::FxHasher h;
  // The kind of face is hashed before its value, so a reference and a plain number with the same
  // bits do not hash alike by construction.
  h.add(k.face.v.index());
  if (const auto* r = std::get_if<core::ObjRef>(&k.face.v)) {
    h.add(std::uint64_t{r->num} << 16 | r->gen);
  } else {
    h.add(std::get<std::uint64_t>(k.face.v));
  }
  h.add(std::uint64_t{k.source} << 16 | k.glyph);
  h.add(std::uint64_t{k.transform[0]} << 32 | k.transform[1]);
  h.add(std::uint64_t{k.transform[2]} << 32 | k.transform[3]);
  h.add(k.fraction);
  return static_cast<std::size_t>(h.finish());
}

// Walks the bytes, lists the glyph procedures to run with their matrices, and advances text_matrix
// in place. With paint false the list is empty but the advance still happens, so that text shown
// later lands in the right place.
std::vector<Type3Glyph> type3_glyph_plan(const TextParams& text, Matrix& text_matrix, const type3::Type3Font& font,
                                         core::ByteSpan bytes, const Matrix& ctm, bool paint) {
  std::vector<Type3Glyph> out;
  const Matrix& fm = font.font_matrix;
  const float s = text.size, h = text.horizontal_scale;
  for (const std::uint8_t c : bytes) {
    if (paint) {
      // The font matrix followed by size, horizontal scale and rise, multiplied out: x terms take
      // s * h, y terms take s, and the rise is added to the y offset alone.
      const Matrix scaled{fm.a * s * h, fm.b * s, fm.c * s * h, fm.d * s, fm.e * s * h, fm.f * s + text.rise};
      const Matrix m = scaled.concat(text_matrix).concat(ctm);
      // A code with no encoding entry or no procedure draws nothing, yet it advances like the
      // others below.
      if (finite_matrix(m) && font.encoding[c]) {
        if (auto it = font.char_procs.find(*font.encoding[c]); it != font.char_procs.end()) {
          out.push_back(Type3Glyph{it->second, m});
        }
      }
    }
    // Widths are in glyph space and are scaled by the font matrix: 500 with fm.a = 0.001 and size
    // 12 advances by 6 before spacing. A code without a width advances by the spacing alone.
    float w = 0.0f;
    if (auto it = font.widths.find(c); it != font.widths.end()) w = it->second * fm.a;
    float t = w * s + text.char_spacing;
    if (c == 32) t += text.word_spacing;
    const float tx = t * h;
    // An advance that is not finite is dropped, since it would spoil the matrix for the rest of
    // the text.
    if (finite(tx)) text_matrix = translation(tx, 0.0f).concat(text_matrix);
  }
  return out;
}

// Takes one of three ways: Type 3 text is queued as glyph plans, text without a font is only
// reported, and the rest is walked code by code. Hidden frames are walked as well, because the
// text matrix must advance.
void Executor::show_text(Frame& frame, core::ByteSpan bytes) {
  const bool hidden = frame.is_hidden();
  const GState& gs = frame.gstate;
  const TextParams& text = gs.text;

  if (text.type3) {
    // Modes 3 and 7 paint nothing; Type 3 glyphs never join a text clip.
    const bool paint = !hidden && (gs.render_mode & 3) != 3 && frame.depth < kMaxDepth;
    std::vector<Type3Glyph> planned = type3_glyph_plan(text, frame.text_matrix, *text.type3, bytes, gs.ctm, paint);
    if (!planned.empty()) {
      frame.glyphs.insert(frame.glyphs.end(), std::make_move_iterator(planned.begin()),
                          std::make_move_iterator(planned.end()));
    }
    frame.type3_font = text.type3;
    return;
  }
  // Without a font no advance is known, so the text matrix stays where it is.
  if (!text.font) {
    if (text.unloaded) report_unloaded_text(frame, bytes);
    if (text.undrawn) report_undrawn_text(frame, bytes);
    return;
  }

  const FontEntry& entry = *text.font;
  const glyph::GlyphFont& font = *entry.font;
  GlyphPaint paint;
  // Going by the low bits of the render mode, 0, 2, 4 and 6 fill, while 1, 2, 5 and 6 stroke; 3
  // and 7 do neither.
  paint.fill = !hidden && (gs.render_mode & 1) == 0;
  paint.stroke = !hidden && ((gs.render_mode & 3) == 1 || (gs.render_mode & 3) == 2);
  paint.fill_colour = paint_colour(gs.fill_is_pattern ? kMidGrey : gs.fill_rgb, gs.fill_space);
  // The outlines gathered for the text clip move to a local for the length of the loop and go back
  // to the frame after it. A return placed in between would lose them. They are gathered in hidden
  // frames too.
  std::optional<std::vector<path::Subpath>> clip = std::move(frame.text_clip);
  frame.text_clip.reset();
  paint.text_clip = clip ? &*clip : nullptr;
  // In "full" mode a font left without any face (never substituted, or its
  // face file unreadable) loses its text: each code is reported as missing
  // rather than dropped in silence. The other modes measure such fonts only.
  const bool drawable = !font.outlines.is_missing();
  const bool painting = (drawable || fonts_mode_ == glyph::FontsMode::Full) &&
                        (paint.text_clip || paint.fill || paint.stroke);
  // Outside "full" mode a font without outlines paints nothing; the glyphs
  // it would have painted are counted against its reason.
  const bool counting_lost = !drawable && entry.undrawn && (paint.text_clip || paint.fill || paint.stroke);
  std::uint64_t lost = 0;
  SharedMask mask;
  // The mask is worked out only when something is filled or stroked; gathering outlines for a clip
  // does not need it. The local must outlive the raw pointer stored in paint.
  if (drawable && painting && (paint.fill || paint.stroke)) mask = effective(gs);
  paint.mask = mask.get();

  const float upem = font.units_per_em();
  const bool vertical = font.composite.vertical;
  const float size = text.size, hscale = text.horizontal_scale;
  Matrix transform;
  bool have_transform = false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // n is the number of bytes the code takes; the loop needs it to be at least 1 to move on.
    const auto [code, n] = font.code_at(bytes, pos);
    std::uint32_t cid = code;
    // A code the CMap does not map becomes CID 0. Without a CMap the code itself serves as the
    // CID.
    if (font.composite.cmap) cid = font.composite.cmap->cid(code, static_cast<std::uint8_t>(n)).value_or(0);
    // Glyph 0 stands for no glyph, so a font without outlines sends each code to the substitute
    // and missing-glyph branch below.
    const std::uint16_t g = drawable ? font.glyphs.gid(cid) : 0;
    glyph::VMetric vm;
    float dx = 0.0f, dy = 0.0f;
    if (vertical) {
      vm = font.vmetrics(cid);
      // In vertical writing the glyph is moved back by its position vector, given in thousandths
      // of the size: a vy of 880 at size 10 gives dy = -8.8. The horizontal scale applies to x
      // only.
      dx = -vm.vx / 1000.0f * size * hscale;
      dy = -vm.vy / 1000.0f * size;
    }

    if (painting) {
      // The transform changes only with the text matrix's linear part,
      // which a string's advances leave alone.
      if (!have_transform) {
        transform = glyph_transform(hscale * size / upem, size / upem, frame.text_matrix, gs.ctm);
        have_transform = true;
      }
      const core::Point user = frame.text_matrix.apply({dx, dy + text.rise});
      // The origin is carried through both full matrices here, as the transform above has no
      // translation.
      const core::Point device = gs.ctm.apply(user);
      if (finite_linear(transform) && finite(device.x) && finite(device.y)) {
        if (g != 0) {
          PlacedGlyph placed{entry.face, 0, g, nullptr, nullptr, transform, device.x, device.y};
          paint_glyph_of(font, placed, gs, paint);
        } else if (!(n == 1 && code == 32)) {
          // A one-byte space without a glyph is simply blank and never gets here. For other codes
          // the substitute font is tried, and only if that draws nothing is the glyph reported
          // missing.
          bool drawn = false;
          if (entry.fallback && substitutes_) {
            if (std::shared_ptr<const glyph::GlyphFont> sub = entry.fallback->font(*substitutes_)) {
              // The substitute is asked by the character code, not by the CID, which belongs to
              // the original font.
              const std::uint16_t g2 = sub->glyphs.gid(code);
              if (g2 != 0) {
                const float sub_upem = sub->units_per_em();
                // The scale is worked out again because the substitute has its own units per em:
                // at size 10 it is 10 / 2048 for one font and 10 / 1000 for another.
                const Matrix t2 = glyph_transform(hscale * size / sub_upem, size / sub_upem, frame.text_matrix, gs.ctm);
                if (finite_linear(t2)) {
                  PlacedGlyph placed{entry.face, 1, g2, nullptr, nullptr, t2, device.x, device.y};
                  paint_glyph_of(*sub, placed, gs, paint);
                  drawn = true;
                }
              }
            }
          }
          if (!drawn) report_.record(ContentKind::Glyph, SkipReason::MissingGlyph{*entry.name, code});
        }
      }
    }

    if (counting_lost && !(n == 1 && code == 32)) ++lost;

    // Vertical advances come in thousandths, horizontal ones in the font's units. An advance of
    // 600 in 1000 at size 10 with character spacing 1 gives 7, and a horizontal scale of 0.5 makes
    // it 3.5. The scale does not touch vertical advances.
    const float w = vertical ? vm.w1y / 1000.0f : font.advance(cid) / upem;
    float t = w * size + text.char_spacing;
    // Word spacing goes to the one-byte code 32 only; a two-byte code of the same value gets none.
    if (n == 1 && code == 32) t += text.word_spacing;
    const float tx = vertical ? 0.0f : t * hscale;
    const float ty = vertical ? t : 0.0f;
    if (finite(tx) && finite(ty)) frame.text_matrix = translation(tx, ty).concat(frame.text_matrix);
    pos += n;
  }
  frame.text_clip = std::move(clip);
  // One record carries the count for the whole string.
  if (lost != 0) report_.record(ContentKind::Glyph, SkipReason::other(*entry.undrawn), lost);
}

// The font's codes cannot be split either: each byte but the space counts.
void Executor::report_undrawn_text(const Frame& frame, core::ByteSpan bytes) {
  const std::uint32_t mode = frame.gstate.render_mode;
  // An open text clip counts as painting even in a hidden frame or in modes 3 and 7, since its
  // glyphs would have joined the clip.
  if (!frame.text_clip && (frame.is_hidden() || (mode & 3) == 3)) return;
  std::uint64_t lost = 0;
  for (const std::uint8_t c : bytes) lost += c != 32;
  if (lost != 0) report_.record(ContentKind::Glyph, SkipReason::other(*frame.gstate.text.undrawn), lost);
}

// Without a font the codes cannot be split, so each byte but the space
// counts as one code. Text that would not paint reports nothing.
void Executor::report_unloaded_text(const Frame& frame, core::ByteSpan bytes) {
  const std::uint32_t mode = frame.gstate.render_mode;
  // The same test as in report_undrawn_text, so both kinds of lost text follow one rule.
  if (!frame.text_clip && (frame.is_hidden() || (mode & 3) == 3)) return;
  for (const std::uint8_t c : bytes) {
    if (c != 32) report_.record(ContentKind::Glyph, SkipReason::MissingGlyph{*frame.gstate.text.unloaded, c});
  }
}

// Finds or builds the outline and its edges for one glyph and transform, independent of position.
// `kept` tells whether glyph_spans_ holds the shape: if not, the returned pointer may be the only
// owner, and the caller must not store a raw pointer to it.
std::shared_ptr<const GlyphShape> Executor::glyph_shape(const glyph::GlyphFont& font, const PlacedGlyph& glyph,
                                                        bool& kept) {
  kept = true;
  const SpanKey key = SpanKey::make(glyph.face, glyph.source, glyph.gid, glyph.transform, 0);
  if (auto it = glyph_spans_.shapes.find(key); it != glyph_spans_.shapes.end()) return it->second;
  kept = false;
  auto shape = std::make_shared<GlyphShape>();
  shape->outline = font.flattened(glyph.gid, glyph.transform);
  if (!shape->outline) return nullptr;
  // A font given in the resources directly is loaded again by every
  // render: its outlines are never seen twice.
  EdgeSets* shared = render_cache_ && std::holds_alternative<core::ObjRef>(glyph.face.v) ? &render_cache_->edge_sets()
                                                                                          : nullptr;
  if (shared) shape->edges = shared->find(shape->outline);
  // The edges are built from the flattened outline once and then moved into place for each glyph,
  // which spares preparing them again.
  if (!shape->edges) {
    shape->edges = std::make_shared<const raster::EdgeSet>(raster::edge_set(raster_scratch_, *shape->outline));
    if (shared) shared->store(shape->outline, shape->edges);
  }
  const std::size_t n = shape->edges->edges.size();
  // The test subtracts from the limit so that adding a large n cannot wrap. A shape that does not
  // fit is still returned for this one use.
  if (glyph_spans_.shapes.size() < GlyphSpans::kMaxShapes && n <= GlyphSpans::kMaxShapeEdges - glyph_spans_.shape_edges) {
    glyph_spans_.shapes.emplace(key, shape);
    glyph_spans_.shape_edges += n;
    kept = true;
  }
  return shape;
}

// The coverage cache is asked before the outline: a captured glyph needs
// none. paint_glyph is handed the entry, so that the cache is probed once.
void Executor::paint_glyph_of(const glyph::GlyphFont& font, PlacedGlyph& placed, const GState& gs,
                              const GlyphPaint& paint) {
  // Whether the entry was made by this lookup. A fresh one is dropped again below if the glyph
  // turns out to have nothing to draw.
  bool fresh = false;
  // Exact mode skips the rounding to steps and the tile cache, so placed.entry stays null and the
  // glyph is filled at its true position.
  if (paint.fill && !exact_) {
    placed.place = GlyphPlace::at(placed.x, placed.y);
    placed.key = SpanKey::make(placed.face, placed.source, placed.gid, placed.transform, placed.place.phase);
    placed.entry = glyph_spans_.look_up(placed.key, fresh);
    // A captured tile holds coverage only, so this short way serves a plain fill. Stroking or
    // gathering a text clip needs the outline.
    if (placed.entry && placed.entry->spans && !paint.stroke && !paint.text_clip) {
      raster::fill_tile(canvas_, raster_scratch_, *placed.entry->spans, placed.place.x, placed.place.y,
                        paint.fill_colour, paint.mask, gs.blend_mode, gs.fill_alpha);
      return;
    }
  }
  // The shape was found by an earlier glyph with the same key, so the lookup in glyph_shape can be
  // skipped.
  if (placed.entry && placed.entry->shape) {
    placed.outline = placed.entry->shape->outline.get();
    placed.edges = placed.entry->shape->edges.get();
    paint_glyph(placed, gs, paint);
    return;
  }
  bool kept = false;
  const std::shared_ptr<const GlyphShape> shape = glyph_shape(font, placed, kept);
  if (!shape || shape->outline->empty()) {
    if (fresh) glyph_spans_.forget(placed.key);
    return;
  }
  // The entry stores a raw pointer, which is valid only while glyph_spans_ holds the shape.
  // Storing one that was not kept would leave it dangling once the local shape goes.
  if (placed.entry && kept) placed.entry->shape = shape.get();
  placed.outline = shape->outline.get();
  placed.edges = shape->edges.get();
  paint_glyph(placed, gs, paint);
}

// Fills from a captured tile if there is one, else from the edges moved into place, else from the
// translated outline. The stroke follows over the fill, and the outline joins the text clip last.
void Executor::paint_glyph(const PlacedGlyph& glyph, const GState& gs, const GlyphPaint& paint) {
  const std::span<const path::Subpath> outline = *glyph.outline;
  // The outline's edges placed at (dx, dy) in the raster scratch.
  auto place = [&](float dx, float dy) {
    if (glyph.edges) {
      raster::place_edges(raster_scratch_, *glyph.edges, dx, dy);
    } else {
      translate_into_blit_scratch(outline, dx, dy);
      raster::prepare_edges(raster_scratch_, std::span<const path::Subpath>(blit_scratch_.data(), outline.size()));
    }
  };
  if (paint.fill) {
    SpanEntry* entry = glyph.entry;
    const raster::CoverageTile* tile = nullptr;
    // A captured entry may hold no tile, if capturing gave nothing. It is then not tried again,
    // and the fill goes by the edges.
    if (entry && entry->captured) {
      tile = entry->spans.get();
    } else if (glyph_spans_.sight(entry)) {
      std::shared_ptr<const raster::CoverageTile> shared;
      if (glyph.edges) {
        // Captured at the rounded fraction and drawn at the whole pixel, so the tile serves each
        // later glyph with the same key. The other branches use the exact position.
        if (auto captured = raster::capture_tile(raster_scratch_, *glyph.edges, glyph.place.dx, glyph.place.dy)) {
          shared = std::make_shared<const raster::CoverageTile>(std::move(*captured));
        }
      }
      tile = shared.get();
      glyph_spans_.keep(*entry, std::move(shared));
    }
    if (tile) {
      raster::fill_tile(canvas_, raster_scratch_, *tile, glyph.place.x, glyph.place.y, paint.fill_colour, paint.mask,
                        gs.blend_mode, gs.fill_alpha);
    } else if (glyph.edges) {
      raster::fill_moved(canvas_, raster_scratch_, *glyph.edges, glyph.x, glyph.y, paint.fill_colour, paint.mask,
                         gs.blend_mode, gs.fill_alpha);
    } else {
      place(glyph.x, glyph.y);
      raster::fill_prepared(canvas_, raster_scratch_, false, paint.fill_colour, paint.mask, gs.blend_mode,
                            gs.fill_alpha);
    }
  }
  if (!paint.stroke && !paint.text_clip) return;
  // The stroke and the text clip use the exact position, not the rounded one. The translation is
  // done here again because the fill may not have needed it.
  translate_into_blit_scratch(outline, glyph.x, glyph.y);
  // Limited to the outline's own count, since the scratch may hold more subpaths from an earlier,
  // larger glyph.
  const std::span<const path::Subpath> placed(blit_scratch_.data(), outline.size());
  if (paint.stroke) {
    // The pen is shaped after the glyph is placed in device space, with the CTM passed along, and
    // its outline is filled by the nonzero rule like any stroked path.
    const std::vector<path::Subpath> pen =
        stroke::stroke_path(placed, style_of(gs), gs.ctm, gs.dash, gs.dash_phase, &dash_budget_);
    const raster::Colour colour = paint_colour(gs.stroke_is_pattern ? kMidGrey : gs.stroke_rgb, gs.stroke_space);
    raster::fill_path(canvas_, raster_scratch_, pen, false, colour, paint.mask, gs.blend_mode, gs.stroke_alpha);
  }
  // The points are copied, not moved or referred to, because the next glyph overwrites the
  // scratch.
  if (paint.text_clip) paint.text_clip->insert(paint.text_clip->end(), placed.begin(), placed.end());
}

}  // namespace quorvel::render::executor
