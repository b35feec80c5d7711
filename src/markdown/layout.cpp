/*
 * Places text on pages as drawing items, then turns those items into canvas operations and link
 * annotations. place_lines asks need for room before each line, appends the line's items and
 * lowers the cursor, so the cursor and the last page move together. Open spans remember item
 * indexes in the pages; their closed segments tell insert_under where a decoration belongs. A laid
 * page ends in emit, which paints at once, or emit_deferred, which hands its items to a LaidDraw.
 */
#include "markdown/layout.h"

#include <algorithm>
#include <cmath>

namespace quorvel::markdown {

using layout::Item;

std::string Error::display() const {
  if (const auto* img = std::get_if<Image>(&v_)) return img->source + ": " + img->message;
  if (const auto* page = std::get_if<Page>(&v_)) return page->message;
  return std::get<write::Error>(v_).display();
}

// Relies on Standard14 numbering Helvetica from 0, Times from 4 and the remaining family from 8:
// Times bold italic is 4 + 3 = 7.
Standard14 font_of(style::Family family, bool bold, bool italic) {
  int base = family == style::Family::Helvetica ? 0 : family == style::Family::Times ? 4 : 8;
  // Each family lists regular, bold, italic, bold italic in that order.
  int face = (bold ? 1 : 0) + (italic ? 2 : 0);
  return static_cast<Standard14>(base + face);
}

// Starts from a copy, so unset properties and the fit bounds carry over. Fitting comes last
// because it needs the new line height.
TextStyle TextStyle::derive(const style::ElementStyle& e) const {
  TextStyle s = *this;
  if (e.color) s.color = *e.color;
  // An em size scales the inherited one: 1.5 em under 10 points gives 15. Any other unit replaces
  // it.
  if (e.font_size) s.size = e.font_size->unit == style::FontSize::Unit::Em ? s.size * e.font_size->value : e.font_size->value;
  if (e.line_height) s.line_height = *e.line_height;
  if (e.bold) s.bold = *e.bold;
  if (e.italic) s.italic = *e.italic;
  if (e.family) s.family = *e.family;
  if (e.align) s.align = *e.align;
  if (e.decoration) s.decoration = *e.decoration;
  s.fit();
  return s;
}

// With fit_height 700 and line_height 1.4 the size is held to 500, where one line fills the
// height. The default infinite bounds change nothing.
void TextStyle::fit() { size = std::fmin(size, std::fmin(fit_width, fit_height / line_height)); }

Standard14 TextStyle::font() const { return font_of(family, bold, italic); }

Engine::Engine(Options opts, float l, float r, float t, float b)
    : pages(1), options(std::move(opts)), left(l), right(r), top(t), bottom(b), cursor(t) {}

// An exact fit stays: cursor 100, height 28 and bottom 72 do not break. A fresh page takes even
// too tall a line, as another page would offer no more room.
void Engine::need(float height) {
  if (fresh || !(cursor - height < bottom)) return;
  break_page();
}

// Each open span ends a segment at the bottom and begins the next at the new page's top. The
// pending margin is dropped rather than carried over.
void Engine::break_page() {
  for (layout::Span& s : spans) {
    // An unchanged item count means nothing was drawn since the segment began: 12 items at its
    // start and still 12 at the break give false.
    bool drew = s.page + 1 != pages.size() || pages.back().items.size() != s.item;
    s.segments.push_back(layout::Segment{s.page, s.item, s.top, bottom, drew});
    // Taken before the new page is appended, so this is already that page's index.
    s.page = pages.size();
    s.item = 0;
    s.top = top;
  }
  pages.emplace_back();
  fresh = true;
  cursor = top;
  pending_margin = 0;
}

void Engine::place_lines(const std::vector<wrap::LineBox>& lines, style::Align align, float line_height, float x0,
                         float x1) {
  for (const wrap::LineBox& line : lines) {
    float s = line.size;
    need(line_height * s);
    float x = align == style::Align::Left     ? x0
              : align == style::Align::Center ? x0 + (x1 - x0 - line.width) * 0.5f
                                              : x1 - line.width;
    // At size 10 and line height 1.4 the baseline lies 8 below the cursor, and the next line
    // starts 14 below it.
    float baseline = cursor - 0.8f * s;
    append_frag_items(items(), line.frags, x, baseline);
    cursor -= line_height * s;
    fresh = false;
  }
}

void Engine::open_span() { spans.push_back(layout::Span{{}, pages.size() - 1, items().size(), cursor}); }

// Takes the span opened last, so spans close in reverse order of opening; one must be open.
std::vector<layout::Segment> Engine::close_span() {
  layout::Span s = std::move(spans.back());
  spans.pop_back();
  s.segments.push_back(layout::Segment{s.page, s.item, s.top, cursor});
  return std::move(s.segments);
}

// Inserting at the recorded index puts the new item before the segment's own, so it is painted
// first. Of nested spans the inner must be inserted first: the outer's index is no greater and so
// stays valid. A second call with the same segments goes beneath the first.
void Engine::insert_under(const std::vector<layout::Segment>& segments,
                          const std::function<Item(const layout::Segment&)>& make) {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    auto& list = pages[it->page].items;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(it->item, list.size())), make(*it));
  }
}

// Rust's float min and max: a NaN operand yields the other one.
void Engine::top_gap(float margin_top) {
  // A pending margin of 12 and a top margin of 8 give a gap of 12, not 20. A fresh page starts
  // without a gap.
  if (!fresh) cursor -= std::fmax(pending_margin, margin_top);
  pending_margin = 0;
}

// Only records the margin; the next top_gap spends it or a page break drops it. Clearing fresh
// makes that gap count even if the block placed no lines.
void Engine::bottom_margin(float margin_bottom) {
  pending_margin = std::fmax(pending_margin, margin_bottom);
  fresh = false;
}

std::vector<wrap::StyledRun> styled_runs(const style::Theme& theme, const std::vector<block::Run>& runs,
                                         const TextStyle& style, Report& report) {
  std::vector<wrap::StyledRun> out;
  out.reserve(runs.size());
  for (const block::Run& run : runs) {
    TextStyle s = style;
    if (run.code) s = s.derive(theme[style::Element::Code]);
    if (run.link) s = s.derive(theme[style::Element::A]);
    if (run.strike) s = s.derive(theme[style::Element::Del]);
    // The run's bold and italic add to the style's, so an element that sets bold to false cannot
    // undo strong text.
    Standard14 font = font_of(s.family, s.bold || run.bold, run.italic || s.italic);
    wrap::StyledRun r;
    r.text = report::sanitize(run.text, font, report);
    r.link = run.link;
    r.color = s.color;
    if (run.code) r.background = theme[style::Element::Code].background;
    r.size = s.size;
    r.decoration = s.decoration;
    r.font = font;
    out.push_back(std::move(r));
  }
  return out;
}

// Neighbouring fragments with an equal uri share one link box, stretched to the last one's right
// edge and to the lowest and highest bounds among them. The box only points at the uri inside
// frags; the string is copied when it closes.
void append_frag_items(std::vector<Item>& out, const std::vector<wrap::Frag>& frags, float x, float baseline) {
  struct Box {
    const std::string* uri;
    float x0, x1, lo, hi;
  };
  std::optional<Box> open;
  auto close = [&] {
    out.push_back(layout::Link{*open->uri, open->x0, open->lo, open->x1 - open->x0, open->hi - open->lo});
    open.reset();
  };
  for (const wrap::Frag& f : frags) {
    float s = f.size;
    float fx = x + f.x;
    float w = f.width;
    if (f.background) out.push_back(layout::Fill{*f.background, fx, baseline - 0.25f * s, w, 1.1f * s});
    out.push_back(layout::Text{f.text, f.color, fx, baseline, s, f.font});
    if (f.decoration != style::Decoration::None) {
      float y = f.decoration == style::Decoration::Underline ? baseline - 0.1f * s : baseline + 0.25f * s;
      out.push_back(layout::Line{f.color, fx, y, fx + w, y, 0.05f * s});
    }
    // A box closes after the items of the fragment that leaves its link.
    if (open && (!f.link || *f.link != *open->uri)) close();
    if (f.link) {
      float lo = baseline - 0.25f * s, hi = baseline + 0.85f * s;
      if (open) {
        open->x1 = fx + w;
        open->lo = std::fmin(open->lo, lo);
        open->hi = std::fmax(open->hi, hi);
      } else {
        open = Box{&*f.link, fx, fx + w, lo, hi};
      }
    }
  }
  if (open) close();
}

std::vector<Item> frag_items(const std::vector<wrap::Frag>& frags, float x, float baseline) {
  std::vector<Item> out;
  append_frag_items(out, frags, x, baseline);
  return out;
}

namespace {

core::Op stroke_op(const Color& c) {
  switch (c.kind) {
    case Color::Kind::Gray: return core::Op{core::OpKind::SetStrokeGray, c.c[0]};
    case Color::Kind::Rgb: return core::Op{core::OpKind::SetStrokeRGB, std::array<float, 3>{c.c[0], c.c[1], c.c[2]}};
    case Color::Kind::Cmyk: return core::Op{core::OpKind::SetStrokeCMYK, c.c};
  }
  return core::Op{core::OpKind::SetStrokeGray, c.c[0]};
}

core::Op op(core::OpKind k) { return core::Op{k, std::monostate{}}; }

// The canvas operations of the items, in order; links are not drawn.
write::Result<void> paint(std::vector<Item>& items, write::canvas::Canvas& canvas) {
  using core::OpKind;
  auto& ops = canvas.ops;
  // Every page's operations are held until its content is lowered, so the
  // list is sized exactly rather than grown by doubling.
  size_t count = ops.size();
  // kOps is indexed by the variant's alternative, so it must keep the order of Item and match what
  // the branches below add. One Text and one Line count 6 + 5 = 11.
  for (const Item& item : items) {
    static constexpr size_t kOps[] = {6, 3, 5, 4, 4, 0};  // Text, Fill, Line, Frame, Image, Link
    count += kOps[item.index()];
  }
  ops.reserve(count);
  for (Item& item : items) {
    if (auto* t = std::get_if<layout::Text>(&item)) {
      ops.push_back(t->color.fill_op());
      if (auto r = canvas.text(t->text, t->font, t->x, t->y, t->size); !r) return r;
    } else if (auto* f = std::get_if<layout::Fill>(&item)) {
      ops.push_back(f->color.fill_op());
      ops.push_back(core::Op{OpKind::Rect, std::array<float, 4>{f->x, f->y, f->width, f->height}});
      ops.push_back(op(OpKind::Fill));
    } else if (auto* l = std::get_if<layout::Line>(&item)) {
      ops.push_back(stroke_op(l->color));
      ops.push_back(core::Op{OpKind::SetLineWidth, l->width});
      ops.push_back(core::Op{OpKind::MoveTo, std::array<float, 2>{l->x0, l->y0}});
      ops.push_back(core::Op{OpKind::LineTo, std::array<float, 2>{l->x1, l->y1}});
      ops.push_back(op(OpKind::Stroke));
    } else if (auto* fr = std::get_if<layout::Frame>(&item)) {
      ops.push_back(stroke_op(fr->color));
      ops.push_back(core::Op{OpKind::SetLineWidth, fr->line_width});
      ops.push_back(core::Op{OpKind::Rect, std::array<float, 4>{fr->x, fr->y, fr->width, fr->height}});
      ops.push_back(op(OpKind::Stroke));
    } else if (auto* im = std::get_if<layout::Image>(&item)) {
      // The image is moved out, so an item list can be painted only once; the drawing refers to
      // the image by index.
      canvas.images.push_back(std::move(im->image));
      canvas.draw_image(canvas.images.size() - 1, im->x, im->y, im->width, im->height);
    }
  }
  return {};
}

// A page of the given size with the items' link annotations, in order.
write::pdf::Page page_with_links(std::vector<Item>& items, const write::pdf::PageSize& size) {
  write::pdf::Page page;
  page.size = size;
  for (Item& item : items) {
    if (auto* ln = std::get_if<layout::Link>(&item)) {
      write::pdf::LinkAnnotation a;
      a.rect = {ln->x, ln->y, ln->x + ln->width, ln->y + ln->height};
      a.target.v = std::move(ln->uri);
      page.links.push_back(std::move(a));
    }
  }
  return page;
}

// A laid page painted when the document is assembled: one page's
// operations exist at a time instead of every page's at once, and the
// items go as soon as they are painted.
class LaidDraw final : public write::canvas::Draw {
 public:
  explicit LaidDraw(std::vector<Item> items) : items_(std::move(items)) {
    // Links are already annotations on the page by now and draw nothing.
    std::erase_if(items_, [](const Item& i) { return std::holds_alternative<layout::Link>(i); });
    items_.shrink_to_fit();
  }
  write::Result<void> draw(write::canvas::Canvas& canvas) override {
    // Moved to a local so that the items are freed on return; a second call would paint nothing.
    std::vector<Item> items = std::move(items_);
    items_ = {};
    return paint(items, canvas);
  }

 private:
  std::vector<Item> items_;
};

}  // namespace

Result<write::pdf::Page> emit(LaidPage laid, const write::pdf::PageSize& size) {
  write::pdf::Page page = page_with_links(laid.items, size);
  if (auto r = paint(laid.items, page.canvas); !r) return std::unexpected(Error(r.error()));
  return page;
}

write::pdf::Page emit_deferred(LaidPage laid, const write::pdf::PageSize& size) {
  // Must come before the items are moved below, since LaidDraw drops the links. A page without
  // items gets no content entry.
  write::pdf::Page page = page_with_links(laid.items, size);
  if (!laid.items.empty()) {
    page.contents.push_back(write::pdf::Content{std::make_unique<LaidDraw>(std::move(laid.items))});
  }
  return page;
}

}  // namespace quorvel::markdown
