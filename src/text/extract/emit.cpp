// Span emission: one string operand becomes at most one span, and the text
// position moves past every glyph. The marked-content facts of the open
// sequences apply last: hidden content, artifact class and accessibility
// texts, reversed characters and ActualText replacement.

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "core/utf8.h"
#include "text/extract/executor.h"
#include "text/glyph_x.h"

namespace quorvel::text {

// Decodes a shown string code by code, moving the frame's text matrix past each glyph, and builds
// a span from the pen positions before and after. Strings that yield no span still move the
// matrix, so whatever follows is placed correctly. Marks then adjust the finished span: inherited
// properties first, then character reversal, then replacement text, which may instead widen a span
// pushed earlier. Per-character x positions are kept only for text with a code point at or above
// U+0300, since plain Latin can do without them.
bool keeps_glyph_x(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  while (i < text.size()) {
    if (core::next_code_point(text, i) >= 0x300) return true;
  }
  return false;
}

namespace extract {
namespace {

// min and max that pass over a NaN operand.
float fmin2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b); }
float fmax2(float a, float b) { return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b); }

size_t count_scalars(std::string_view s) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte, so the two bytes C3 A9 count as one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

core::Rect box_of(std::initializer_list<core::Point> pts) {
  // NaN marks an edge as not yet set: the first real coordinate replaces it, and a NaN coordinate
  // in a point is passed over.
  core::Rect r{NAN, NAN, NAN, NAN};
  for (const core::Point& p : pts) {
    r.x0 = fmin2(r.x0, p.x);
    r.y0 = fmin2(r.y0, p.y);
    r.x1 = fmax2(r.x1, p.x);
    r.y1 = fmax2(r.y1, p.y);
  }
  return r;
}

core::Rect union_of(const core::Rect& a, const core::Rect& b) {
  return {fmin2(a.x0, b.x0), fmin2(a.y0, b.y0), fmax2(a.x1, b.x1), fmax2(a.y1, b.y1)};
}

template <class T, class F>
const T* innermost(const std::vector<Mark>& marks, F field) {
  for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
    if (const auto& v = field(*it)) return &*v;
  }
  return nullptr;
}

}  // namespace

// Reverses what lies between leading and trailing white space and returns its length in scalars: "
// cba " becomes " abc " and gives 3, while text of white space alone gives 0.
size_t reversed_chars(TextSpan& span) {
  const std::string& t = span.text;
  std::vector<std::pair<size_t, char32_t>> chars;  // byte offset, scalar
  for (size_t i = 0; i < t.size();) {
    size_t at = i;
    chars.emplace_back(at, core::next_code_point(t, i));
  }
  size_t lead = 0;
  while (lead < chars.size() && u_isUWhiteSpace(static_cast<UChar32>(chars[lead].second))) ++lead;
  size_t trail = chars.size();
  while (trail > lead && u_isUWhiteSpace(static_cast<UChar32>(chars[trail - 1].second))) --trail;
  const size_t g = trail - lead;
  if (g > 1) {
    const size_t b = chars[lead].first;
    const size_t a = trail < chars.size() ? chars[trail].first : t.size();
    std::string out = t.substr(0, b);
    // Copies each character's own bytes from last to first, without encoding it again.
    for (size_t k = trail; k-- > lead;) {
      size_t from = chars[k].first;
      size_t to = k + 1 < chars.size() ? chars[k + 1].first : t.size();
      out.append(t, from, to - from);
    }
    out.append(t, a, std::string::npos);
    span.text = std::move(out);
    // Positions turn round with their characters. They are absent for text that does not keep
    // them, hence the size check.
    if (span.glyph_x.size() >= lead + g) {
      std::reverse(span.glyph_x.begin() + static_cast<long>(lead), span.glyph_x.begin() + static_cast<long>(lead + g));
    }
  }
  return g;
}

void Executor::emit(Frame& frame, const core::ByteVec& bytes) {
  const bool hidden = frame.hidden();
  // The buffer is borrowed to reuse its capacity, and each way out of this function must hand it
  // back first.
  std::vector<float> scratch = std::move(glyph_scratch_);
  scratch.clear();
  const GState& gs = frame.gstate;
  const Font& f = gs.font ? *gs.font : *options_.fallback_font;

  // A snapshot taken before the loop moves the text matrix; the origin, size and glyph positions
  // are all measured from it.
  const core::Matrix m = frame.text_matrix.concat(gs.ctm);
  const core::Point origin{m.e + gs.rise * m.c, m.f + gs.rise * m.d};
  // The font size times the length of the matrix's vertical axis: 12 under c = 0, d = 2 gives 24.
  // A negative font size keeps its sign until further down.
  float size = gs.font_size * std::sqrt(m.c * m.c + m.d * m.d);

  std::string text;
  text.reserve(bytes.size());
  float sx = 0.0f, sy = 0.0f;
  const core::ByteSpan data(bytes);
  for (size_t p = 0; p < data.size();) {
    uint32_t code;
    size_t n;
    if (f.simple) {
      code = data[p];
      n = 1;
    } else if (f.encoding_cmap) {
      std::tie(code, n) = f.encoding_cmap->code_at(data, p);
      // A zero length would never advance p, so the rest of the string is given up.
      if (n == 0) break;
    } else if (data.size() - p >= 2) {
      code = uint32_t{data[p]} << 8 | data[p + 1];
      n = 2;
    } else {
      code = data[p];
      n = 1;
    }
    const size_t before = text.size();
    f.decode_into(code, static_cast<uint8_t>(n), text);
    // One code can decode to several characters, as a ligature does; all of them get the x where
    // the glyph starts, which keeps one entry per scalar.
    if (size_t k = count_scalars(std::string_view(text).substr(before))) {
      const float g = origin.x + m.a * sx + m.c * sy;
      scratch.insert(scratch.end(), k, g);
    }
    uint32_t key = code;
    // Widths are looked up by CID once there is a CMap, with 0 for a code it does not map; the
    // text above was decoded from the code itself.
    if (f.encoding_cmap) key = f.encoding_cmap->cid(code, static_cast<uint8_t>(n)).value_or(0);
    // Word spacing needs a one-byte code, so a two-byte code of the same value gets none.
    const float ws = f.space_code && code == *f.space_code && n == 1 ? gs.word_spacing : 0.0f;
    float tx = 0.0f, ty = 0.0f;
    if (f.vertical) {
      ty = f.vertical_advance(key) / 1000.0f * gs.font_size + gs.char_spacing + ws;
    } else {
      // A width of 500 at size 12 with character spacing 1 and scaling 1 advances by 7. Horizontal
      // scaling leaves vertical advances alone.
      tx = (f.width(key) / 1000.0f * gs.font_size + gs.char_spacing + ws) * gs.horizontal_scaling;
    }
    // A non-finite advance is skipped, as it would otherwise spoil the matrix for every string
    // after this one; the glyph's text stays.
    if (std::isfinite(f.vertical ? ty : tx)) {
      core::Matrix& tm = frame.text_matrix;
      // Moves along the matrix's own axes, so only e and f change and the next glyph sees the same
      // scale and slant.
      tm.e = tm.e + tx * tm.a + ty * tm.c;
      tm.f = tm.f + tx * tm.b + ty * tm.d;
      sx += tx;
      sy += ty;
    }
    p += n;
  }

  const core::Matrix after = frame.text_matrix.concat(gs.ctm);
  const core::Point end{after.e + gs.rise * after.c, after.f + gs.rise * after.d};
  // A negative size or horizontal scaling turns the glyphs' advance round:
  // the text then runs against the text matrix's x axis. Text at a negative
  // size is drawn as at its magnitude under a matrix turned by 180 degrees,
  // and is measured so.
  const bool turned = !f.vertical && gs.font_size * gs.horizontal_scaling < 0.0f;
  const float dir_a = turned ? -m.a : m.a, dir_b = turned ? -m.b : m.b;
  int32_t rotation = 0;
  // Snaps to the nearest quarter turn: (0, 1) gives 90 and (-1, 0) gives 180. An exact diagonal
  // counts as horizontal.
  if (std::fabs(dir_b) > std::fabs(dir_a)) {
    rotation = dir_b < 0 ? 270 : 90;
  } else if (dir_a < 0) {
    rotation = 180;
  }
  if (!std::isfinite(size)) size = 0.0f;
  const bool negative = size < 0.0f;
  if (negative) size = -size;
  const float asc = f.style.ascent, desc = f.style.descent;

  // Placed after the loop on purpose: hidden or undecodable text has to move the pen even though
  // it leaves no span.
  if (!std::isfinite(origin.x) || text.empty() || !std::isfinite(origin.y) || hidden) {
    glyph_scratch_ = std::move(scratch);
    return;
  }

  TextSpan span;
  if (f.vertical) {
    // The column is one font size wide, centred on the origin. For text running downwards the
    // ascent is 0 and the descent is minus the length.
    const float lo = fmin2(origin.y, end.y), hi = fmax2(origin.y, end.y);
    span.bbox = {origin.x - size / 2.0f, lo, origin.x + size / 2.0f, hi};
    span.ascent = hi - origin.y;
    span.descent = lo - origin.y;
  } else if (rotation == 0 && !negative) {
    // Font metrics are in thousandths: 800 and -200 at size 10 on baseline 100 give a box from 98
    // to 108.
    const float y1 = origin.y + asc / 1000.0f * size;
    const float y0 = origin.y + desc / 1000.0f * size;
    span.bbox = {fmin2(origin.x, end.x), y0, fmax2(origin.x, end.x), y1};
    span.ascent = y1 - origin.y;
    span.descent = y0 - origin.y;
  } else {
    // Uses the signed font size rather than size, because c and d already carry the scale that
    // size includes.
    const float a = asc / 1000.0f * gs.font_size, d = desc / 1000.0f * gs.font_size;
    span.bbox = box_of({{origin.x + d * m.c, origin.y + d * m.d},
                        {origin.x + a * m.c, origin.y + a * m.d},
                        {end.x + d * m.c, end.y + d * m.d},
                        {end.x + a * m.c, end.y + a * m.d}});
    if (rotation == 0) {
      // Upright again after two turns (a negative size under a turned
      // matrix): measured from the box, as upright text is.
      span.ascent = span.bbox.y1 - origin.y;
      span.descent = span.bbox.y0 - origin.y;
    } else {
      // For turned text these run along the glyphs' own upright direction, not along the page's y
      // axis.
      span.ascent = asc / 1000.0f * size;
      span.descent = desc / 1000.0f * size;
    }
  }
  span.text = std::move(text);
  span.x = origin.x;
  span.y = origin.y;
  span.end_x = end.x;
  span.end_y = end.y;
  span.rotation = rotation;
  // Copied rather than moved, so the scratch buffer keeps its capacity for the next string.
  if (keeps_glyph_x(span.text)) span.glyph_x.assign(scratch.begin(), scratch.end());
  glyph_scratch_ = std::move(scratch);
  span.size = size;
  span.font = gs.font_resource;
  span.font_name = f.style.name;
  span.font_family = f.style.family;
  span.bold = f.style.bold;
  span.italic = f.style.italic;
  span.monospace = f.style.monospace;
  span.serif = f.style.serif;
  span.font_stretch = f.style.stretch;
  span.font_weight = f.style.weight;
  span.vertical = f.vertical;
  span.rise = gs.rise;
  span.invisible = gs.render_mode == 3 || gs.render_mode == 7;
  span.color = gs.fill;

  const std::vector<Mark>& marks = frame.marks;
  // Each property is looked up separately, so a span can take its alt text from an inner mark and
  // its language from an outer one.
  if (auto v = innermost<Artifact>(marks, [](const Mark& k) -> const auto& { return k.artifact; })) span.artifact = *v;
  if (auto v = innermost<std::string>(marks, [](const Mark& k) -> const auto& { return k.alt; })) span.alt = *v;
  if (auto v = innermost<std::string>(marks, [](const Mark& k) -> const auto& { return k.lang; })) span.lang = *v;
  if (auto v = innermost<std::string>(marks, [](const Mark& k) -> const auto& { return k.expansion; })) span.expansion = *v;
  // Nested reversing marks still reverse only once. This precedes the replacement below, so
  // ActualText is never reversed.
  if (std::any_of(marks.begin(), marks.end(), [](const Mark& k) { return k.reversed_chars; })) {
    reversed_chars(span);
    span.logical = true;
  }

  Mark* actual = nullptr;
  for (auto it = frame.marks.rbegin(); it != frame.marks.rend(); ++it) {
    if (it->actual_text) {
      actual = &*it;
      break;
    }
  }
  if (actual) {
    Mark::ActualText& at = *actual->actual_text;
    if (!at.span) {
      // The index this span gets from the push at the end, so nothing may be added to spans in
      // between.
      at.span = spans.size();
      // An empty replacement removes the text, but the index is already set, so later strings
      // under this mark take the other branch and vanish too.
      if (at.text.empty()) return;
      span.text = at.text;
      span.glyph_x.clear();
      // Replacement characters have no glyphs of their own, so they all share the span's start.
      if (keeps_glyph_x(span.text)) span.glyph_x.assign(count_scalars(span.text), span.x);
      span.glyph_x.shrink_to_fit();
      span.logical = true;
    } else {
      const size_t i = *at.span;
      // After an empty replacement the index may belong to an unrelated span; comparing the text
      // keeps that one from being widened.
      if (i < spans.size() && spans[i].text == at.text) {
        TextSpan& w = spans[i];
        w.end_x = span.end_x;
        w.end_y = span.end_y;
        w.bbox = union_of(w.bbox, span.bbox);
        // Upright spans measure ascent and descent from the box, so they follow its growth; turned
        // spans keep theirs.
        if (w.rotation == 0) {
          w.ascent = w.bbox.y1 - w.y;
          w.descent = w.bbox.y0 - w.y;
        }
      }
      return;
    }
  }
  spans.push_back(std::move(span));
  // An entry is added even without an id, so that span_ids stays in step with spans.
  if (recorded()) {
    std::optional<core::structure::MarkedContentId> id;
    // A marked-content number is recorded only together with the frame's struct_parents key;
    // without that key the entry stays empty.
    if (frame.struct_parents) {
      if (auto mcid = innermost<uint32_t>(marks, [](const Mark& k) -> const auto& { return k.mcid; })) {
        id = core::structure::MarkedContentId{*frame.struct_parents, *mcid};
      }
    }
    span_ids.push_back(id);
  }
}

}  // namespace extract
}  // namespace quorvel::text
