// Block placement: which theme element styles each kind of block, how much
// room it takes, where its text and decorations go, and when the page must
// break first. Quotes and list items recurse with narrower limits; the
// block tree is at most block::kMaxNesting deep.
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/numeric.h"
#include "core/utf8.h"
#include "markdown/image_file.h"
#include "markdown/layout.h"
#include "markdown/table.h"

namespace quorvel::markdown {
namespace {

using style::Element;

// Both count from the list's left limit: a marker ends at 14 and the text starts at 18, so
// changing one alone changes the gap.
constexpr float kItemIndent = 18.0f;
constexpr float kMarkerEdge = 14.0f;
constexpr float kQuoteBarGap = 8.0f;

float or0(const std::optional<float>& v) { return v.value_or(0.0f); }

// Whether text of this size still has a word's width between the limits.
bool room_for_words(float x0, float x1, float size) { return x1 - x0 >= kWordEms * size; }

Element heading_element(uint8_t level) {
  static constexpr Element kHeadings[] = {Element::H1, Element::H2, Element::H3,
                                          Element::H4, Element::H5, Element::H6};
  // The level is clamped before indexing, so 0 is styled as H1 and 9 as H6.
  return kHeadings[std::clamp<int>(level, 1, 6) - 1];
}

table::Padding padding_of(const style::ElementStyle& e) {
  return {or0(e.padding.top), or0(e.padding.right), or0(e.padding.bottom), or0(e.padding.left)};
}

// Wraps an error of the write layer in this namespace's Error, so placement code can return it
// directly; a void result has no value to move out.
template <class T>
Result<T> lift(write::Result<T> r) {
  if (!r) return std::unexpected(Error(std::move(r.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

// The text cut into pieces no wider than the width, between characters.
std::vector<std::string> code_pieces(std::string_view line, Standard14 font, float size, float width) {
  // Starting with one empty piece means an empty line still returns a piece, which code_block
  // gives the height of a blank line.
  std::vector<std::string> pieces(1);
  float piece_width = 0.0f;
  size_t i = 0;
  while (i < line.size()) {
    size_t start = i;
    core::next_code_point(line, i);
    std::string_view ch = line.substr(start, i - start);
    // Sanitised text always measures; a refusal would only count as 0.
    float w = write::font::text_width(font, ch, size).value_or(0.0f);
    // A piece is closed only once it holds something, so a character wider than the whole width
    // still gets a piece of its own. With characters 6 wide and a width of 15, two fit (12) and
    // the third (18) starts the next piece.
    if (!pieces.back().empty() && piece_width + w > width) {
      pieces.emplace_back();
      piece_width = 0.0f;
    }
    pieces.back().append(ch);
    piece_width += w;
  }
  return pieces;
}

}  // namespace

// Places the blocks in order and stops at the first failure, leaving what was already placed.
// quote and list call back into it with their own limits and style. A rule reports no failure, so
// r keeps its default success.
Result<void> Engine::blocks(const std::vector<block::Block>& laid, const TextStyle& style, Report& report, float x0,
                            float x1) {
  for (const block::Block& b : laid) {
    Result<void> r;
    if (const auto* h = std::get_if<block::Heading>(&b.v)) {
      r = text_block(h->runs, style, heading_element(h->level), true, report, x0, x1);
    } else if (const auto* p = std::get_if<block::Paragraph>(&b.v)) {
      r = text_block(p->runs, style, Element::P, false, report, x0, x1);
    } else if (const auto* c = std::get_if<block::Code>(&b.v)) {
      r = code_block(*c, style, report, x0, x1);
    } else if (const auto* q = std::get_if<block::Quote>(&b.v)) {
      r = quote(*q, style, report, x0, x1);
    } else if (const auto* l = std::get_if<block::List>(&b.v)) {
      r = list(*l, style, report, x0, x1);
    } else if (const auto* t = std::get_if<block::Table>(&b.v)) {
      r = table(*t, style, report, x0, x1);
    } else if (std::holds_alternative<block::Rule>(b.v)) {
      rule(style, x0, x1);
    } else if (const auto* img = std::get_if<block::Image>(&b.v)) {
      r = image(*img, style, x0, x1);
    }
    if (!r) return r;
  }
  return {};
}

Result<void> Engine::text_block(const std::vector<block::Run>& runs, const TextStyle& parent, Element e,
                                bool keep_with_next, Report& report, float x0, float x1) {
  const style::ElementStyle& el = options.theme[e];
  TextStyle s = parent.derive(el);
  top_gap(or0(el.margin.top));
  auto styled = styled_runs(options.theme, runs, s, report);
  auto lines = lift(wrap::wrap(styled, x1 - x0, s.size));
  if (!lines) return std::unexpected(lines.error());
  if (keep_with_next) {
    // The heading, its bottom margin and one line of the enclosing text.
    float total = 0.0f;
    for (const wrap::LineBox& l : *lines) total += s.line_height * l.size;
    total = total + or0(el.margin.bottom) + parent.size * parent.line_height;
    // Keeps a heading with the text it introduces: one line of 20 pt at line height 1.2, an 8 pt
    // margin and 10 pt text at 1.4 ask for 24 + 8 + 14 = 46 pt. A total taller than a whole page
    // could not fit anywhere, so no room is asked for it.
    if (total <= top - bottom) need(total);
  }
  place_lines(*lines, s.align, s.line_height, x0, x1);
  bottom_margin(or0(el.margin.bottom));
  return {};
}

Result<void> Engine::code_block(const block::Code& code, const TextStyle& parent, Report& report, float x0,
                                float x1) {
  const style::ElementStyle& el = options.theme[Element::Pre];
  TextStyle st = parent.derive(el);
  const float s = st.size;
  const float lh = st.line_height * s;
  const table::Padding pad = padding_of(el);
  const float a = x1 - x0;
  top_gap(or0(el.margin.top));
  need(pad[0] + lh);
  // The span records which stretch of each page the code covers; the background is drawn from it
  // once the last line is placed.
  open_span();
  cursor -= pad[0];
  const Standard14 font = st.font();
  const float avail = a - pad[3] - pad[1];
  std::string_view text = code.text;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string line;
    for (char c : raw) {
      if (c == '\t') {
        line.append("    ");
      } else {
        line.push_back(c);
      }
    }
    for (std::string& piece : code_pieces(report::sanitize(line, font, report), font, s, avail)) {
      // A fresh page takes a line even if it is too tall to fit, since breaking there would only
      // leave an empty page behind.
      if (!fresh && cursor - lh < bottom) break_page();
      // The baseline lies 0.8 of the font size below the top of the line. An empty piece draws
      // nothing but still moves the cursor down a line.
      if (!piece.empty()) items().push_back(layout::Text{std::move(piece), st.color, x0 + pad[3], cursor - 0.8f * s, s, font});
      cursor -= lh;
      fresh = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  cursor -= pad[2];
  auto segments = close_span();
  if (el.background) {
    Color bg = *el.background;
    insert_under(segments, [&](const layout::Segment& seg) -> layout::Item {
      return layout::Fill{bg, x0, seg.bottom, a, seg.top - seg.bottom};
    });
  }
  bottom_margin(or0(el.margin.bottom));
  return {};
}

Result<void> Engine::quote(const block::Quote& q, const TextStyle& parent, Report& report, float x0, float x1) {
  const style::ElementStyle& el = options.theme[Element::Blockquote];
  TextStyle st = parent.derive(el);
  top_gap(or0(el.margin.top));
  open_span();
  float inner = x0 + or0(el.margin.left), inner_right = x1 - or0(el.margin.right);
  // A quote left too narrow takes the full limits of its parent, so deep nesting stops shrinking
  // the text; the report counts each such case.
  if (!room_for_words(inner, inner_right, st.size)) {
    inner = x0;
    inner_right = x1;
    ++report.unindented;
  }
  if (auto r = blocks(q.blocks, st, report, inner, inner_right); !r) {
    // The span opened above must go on failure too, or spans would keep an entry that no
    // close_span matches.
    spans.pop_back();
    return r;
  }
  auto segments = close_span();
  // No bar where the quote only began before the page broke.
  std::erase_if(segments, [](const layout::Segment& seg) { return !seg.drew; });
  insert_under(segments, [&](const layout::Segment& seg) -> layout::Item {
    return layout::Fill{st.color, inner - kQuoteBarGap, seg.bottom, 2.0f, seg.top - seg.bottom};
  });
  bottom_margin(or0(el.margin.bottom));
  return {};
}

Result<void> Engine::list(const block::List& l, const TextStyle& parent, Report& report, float x0, float x1) {
  const style::ElementStyle& el = options.theme[l.start ? Element::Ol : Element::Ul];
  const style::ElementStyle& li = options.theme[Element::Li];
  const TextStyle st = parent.derive(li);
  const float s = st.size;
  const Standard14 font = st.font();
  // Must be read before the list places anything, since the first item clears fresh.
  const bool began_fresh = fresh;
  top_gap(or0(el.margin.top));
  float text_x0 = x0 + kItemIndent;
  const bool indented = room_for_words(text_x0, x1, s);
  if (!indented) {
    text_x0 = x0;
    ++report.unindented;
  }
  // Markers end 4 pt before the item text, wherever that starts.
  const float marker_edge = indented ? x0 + kMarkerEdge : text_x0 - (kItemIndent - kMarkerEdge);
  float carried = 0.0f;
  for (size_t i = 0; i < l.items.size(); ++i) {
    const block::ListItem& item = l.items[i];
    // Neighbouring margins collapse to the larger one: 6 pt carried from the last item and a top
    // margin of 4 move the cursor by 6, not 10. The first item of a list that began on a fresh
    // page gets no gap here.
    if (!(i == 0 && began_fresh)) cursor -= std::fmax(carried, or0(li.margin.top));
    // The carried margin has just been spent on the cursor; left pending, it could be counted
    // again by the item's first block.
    pending_margin = 0.0f;
    // Room for a line is asked for before the baseline is taken, because a page break after that
    // would leave the baseline at a position on the old page.
    need(st.line_height * s);
    const float baseline = cursor - 0.8f * s;
    if (item.task != block::Task::None) {
      // The box is a square standing on the baseline with its right side at the marker edge; 10 pt
      // text gives a side of 6.6 pt. The two strokes of the tick meet at its low point, mx and my.
      const float d = 0.66f * s;
      const float bx = marker_edge - d;
      items().push_back(layout::Frame{st.color, bx, baseline, d, d, 0.9f});
      if (item.task == block::Task::Checked) {
        const float mx = bx + 0.42f * d, my = baseline + 0.2f * d;
        items().push_back(layout::Line{st.color, bx + 0.2f * d, baseline + 0.45f * d, mx, my, 0.9f});
        items().push_back(layout::Line{st.color, mx, my, bx + 0.85f * d, baseline + 0.8f * d, 0.9f});
      }
    } else {
      // The number follows from the item's index, so task items use one up as well: a list
      // starting at 3 numbers its third item 5. The addition stops at the largest value instead of
      // wrapping round.
      std::string marker = l.start ? fmt::format("{}.", core::saturating_add<uint64_t>(*l.start, i))
                                   : (list_depth == 0 ? "\xe2\x80\xa2" : "\xe2\x80\x93");
      auto w = lift(write::font::text_width(font, marker, s));
      if (!w) return std::unexpected(w.error());
      // A long number in large text would start left of the page.
      const float mx = std::fmax(marker_edge - *w, 0.0f);
      items().push_back(layout::Text{std::move(marker), st.color, mx, baseline, s, font});
    }
    // Lowered again before the error check, so the depth is balanced on either way out. Ordered
    // lists count too, so bullets inside one get the nested marker.
    ++list_depth;
    auto r = blocks(item.blocks, st, report, text_x0, x1);
    --list_depth;
    if (!r) return r;
    // The margin left by the item's last block collapses with the item's own, and the larger one
    // waits for the next item or the list's end.
    carried = std::fmax(pending_margin, or0(li.margin.bottom));
    pending_margin = carried;
    fresh = false;
  }
  pending_margin = std::fmax(carried, or0(el.margin.bottom));
  fresh = false;
  return {};
}

Result<void> Engine::table(const block::Table& t, const TextStyle& parent, Report& report, float x0, float x1) {
  const style::ElementStyle& th = options.theme[Element::Th];
  const style::ElementStyle& td = options.theme[Element::Td];
  const TextStyle head = parent.derive(th), body = parent.derive(td);
  const table::Padding head_pad = padding_of(th), body_pad = padding_of(td);
  // Columns are checked and measured before top_gap, so a table refused here leaves the page
  // untouched. The widths are shared by the head and the rows, which keeps the columns aligned.
  if (auto r = lift(table::check_columns(t, head_pad, body_pad, x1 - x0)); !r) return r;
  auto widths = lift(table::column_widths(options.theme, t, head, head_pad, body, body_pad, x1 - x0));
  if (!widths) return std::unexpected(widths.error());
  const style::ElementStyle& el = options.theme[Element::Table];
  top_gap(or0(el.margin.top));
  auto r = lift(table::place_row(*this, t.head, t.alignments, *widths, x0, head, head_pad, th.background, report));
  if (!r) return r;
  for (const auto& row : t.rows) {
    r = lift(table::place_row(*this, row, t.alignments, *widths, x0, body, body_pad, td.background, report));
    if (!r) return r;
  }
  bottom_margin(or0(el.margin.bottom));
  return {};
}

void Engine::rule(const TextStyle& parent, float x0, float x1) {
  const style::ElementStyle& el = options.theme[Element::Hr];
  top_gap(or0(el.margin.top));
  need(1.0f);
  Color c = el.color.value_or(parent.color);
  items().push_back(layout::Line{c, x0, cursor - 0.5f, x1, cursor - 0.5f, 0.75f});
  cursor -= 1.0f;
  bottom_margin(or0(el.margin.bottom));
}

// Loading comes first, so a file that fails to load does so before the cursor moves. Margins come
// from the paragraph style, alignment from the enclosing text.
Result<void> Engine::image(const block::Image& img, const TextStyle& parent, float x0, float x1) {
  auto data = load_image(img.source, options.base_dir);
  if (!data) return std::unexpected(data.error());
  const style::ElementStyle& el = options.theme[Element::P];
  top_gap(or0(el.margin.top));
  const float a = x1 - x0;
  const float pw = static_cast<float>(data->width), ph = static_cast<float>(data->height);
  // One point per pixel unless the width or the page height demands less.
  const float s1 = std::fmin(a / pw, 1.0f);
  const float h = s1 * ph;
  // The page height limits what the width limit left, and neither factor enlarges. An image of
  // 1000 x 2000 pixels in 500 pt of width and 700 pt of height gets s1 = 0.5, h = 1000 and s2 =
  // 0.7, so it is drawn 350 x 700 pt.
  const float s2 = std::fmin((top - bottom) / h, 1.0f);
  const float height = h * s2;
  const float width = pw * s1 * s2;
  need(height);
  float x = parent.align == style::Align::Left     ? x0
            : parent.align == style::Align::Center ? x0 + (a - width) * 0.5f
                                                   : x1 - width;
  items().push_back(layout::Image{std::move(*data), x, cursor - height, width, height});
  cursor -= height;
  bottom_margin(or0(el.margin.bottom));
  return {};
}

}  // namespace quorvel::markdown
