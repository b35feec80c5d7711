// The page composer: a cursor moving down the current page, collapsing
// margins, page breaks, and the spans (quotes, code blocks) whose
// decorations are redrawn on every page they cross. Pages are lists of
// drawing items, turned into pages of the write model at the end. PDF user
// space in points, y upward, 32-bit floats throughout.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "markdown/block.h"
#include "markdown/report.h"
#include "markdown/wrap.h"
#include "style/theme.h"
#include "write/error.h"
#include "write/font.h"
#include "write/image.h"
#include "write/pdf.h"

namespace quorvel::markdown {

using write::canvas::Color;
using write::font::Standard14;

struct Options {
  style::Theme theme;
  write::pdf::PageSize page_size;
  std::string base_dir;  // image paths resolve against it
};

class Error {
 public:
  struct Image {
    std::string source;  // the destination as written
    std::string message;
  };
  // The page size and margins leave no room for text: an argument error.
  struct Page {
    std::string message;
  };
  using Variant = std::variant<Image, write::Error, Page>;

  Error(Image e) : v_(std::move(e)) {}           // NOLINT: implicit from a kind
  Error(write::Error e) : v_(std::move(e)) {}    // NOLINT
  Error(Page e) : v_(std::move(e)) {}            // NOLINT
  const Variant& variant() const { return v_; }
  std::string display() const;

 private:
  Variant v_;
};

template <class T>
using Result = std::expected<T, Error>;

// The resolved style every block hands to what it contains.
struct TextStyle {
  Color color = Color::gray(0);
  float size = 11;
  float line_height = 1.4f;
  bool bold = false;
  bool italic = false;
  style::Family family = style::Family::Helvetica;
  style::Align align = style::Align::Left;
  style::Decoration decoration = style::Decoration::None;
  // Bounds of a derived size: at most fit_width, and one line no taller
  // than fit_height (a part of the content box's width, and its height).
  float fit_width = std::numeric_limits<float>::infinity();
  float fit_height = std::numeric_limits<float>::infinity();

  // Every property the element sets replaces this one's; an em size
  // multiplies the size. Margins, padding and backgrounds are not inherited.
  TextStyle derive(const style::ElementStyle& e) const;
  // The size bounded by the content box.
  void fit();
  Standard14 font() const;
};

Standard14 font_of(style::Family family, bool bold, bool italic);

// Text is set no narrower than this many ems: about one long word. Quotes
// and lists nested deeper stop indenting there.
inline constexpr float kWordEms = 6.0f;
// A size is at most this many ems narrower than the content box: two
// characters fit a line, so no size puts text beyond the page.
inline constexpr float kFitEms = 2.0f;

namespace layout {

struct Text {
  std::string text;
  Color color;
  float x = 0, y = 0, size = 0;
  Standard14 font = Standard14::Helvetica;
};
struct Fill {
  Color color;
  float x = 0, y = 0, width = 0, height = 0;
};
struct Line {
  Color color;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0;
};
struct Frame {
  Color color;
  float x = 0, y = 0, width = 0, height = 0, line_width = 0;
};
struct Image {
  write::ImageData image;
  float x = 0, y = 0, width = 0, height = 0;
};
struct Link {
  std::string uri;
  float x = 0, y = 0, width = 0, height = 0;
};
using Item = std::variant<Text, Fill, Line, Frame, Image, Link>;

struct Segment {
  size_t page = 0;
  size_t item = 0;
  float top = 0, bottom = 0;
  bool drew = true;  // false: the page broke before anything was drawn in it
};

struct Span {
  std::vector<Segment> segments;  // finished
  size_t page = 0;                // where the current one began
  size_t item = 0;
  float top = 0;
};

}  // namespace layout

struct LaidPage {
  std::vector<layout::Item> items;  // in drawing order
};

class Engine {
 public:
  Engine(Options options, float left, float right, float top, float bottom);

  std::vector<LaidPage> pages;  // never empty; the last is the current one
  std::vector<layout::Span> spans;
  Options options;
  float left, right, top, bottom;
  float cursor;
  float pending_margin = 0;
  size_t list_depth = 0;
  bool fresh = true;

  std::vector<layout::Item>& items() { return pages.back().items; }

  // Breaks the page unless it is fresh or the height fits above bottom.
  void need(float height);
  // The break itself: open spans split, a new page, the cursor at top.
  void break_page();
  void place_lines(const std::vector<wrap::LineBox>& lines, style::Align align, float line_height, float x0,
                   float x1);

  // Lays the blocks out between x0 and x1 under the style.
  Result<void> blocks(const std::vector<block::Block>& blocks, const TextStyle& style, Report& report, float x0,
                      float x1);

  void open_span();
  // The finished span's segments, the last ending at the cursor.
  std::vector<layout::Segment> close_span();
  // Inserts an item beneath what each segment drew, last segment first.
  void insert_under(const std::vector<layout::Segment>& segments,
                    const std::function<layout::Item(const layout::Segment&)>& make);
  void top_gap(float margin_top);
  void bottom_margin(float margin_bottom);

 private:
  Result<void> text_block(const std::vector<block::Run>& runs, const TextStyle& parent, style::Element e,
                          bool keep_with_next, Report& report, float x0, float x1);
  Result<void> code_block(const block::Code& code, const TextStyle& parent, Report& report, float x0, float x1);
  Result<void> quote(const block::Quote& q, const TextStyle& parent, Report& report, float x0, float x1);
  Result<void> list(const block::List& l, const TextStyle& parent, Report& report, float x0, float x1);
  Result<void> table(const block::Table& t, const TextStyle& parent, Report& report, float x0, float x1);
  void rule(const TextStyle& parent, float x0, float x1);
  Result<void> image(const block::Image& img, const TextStyle& parent, float x0, float x1);
};

// One styled run per inline run: code, then link, then strike-through
// elements applied over the block's style; text sanitised for its font.
std::vector<wrap::StyledRun> styled_runs(const style::Theme& theme, const std::vector<block::Run>& runs,
                                         const TextStyle& style, Report& report);
// The drawing items of one line at x and its baseline.
std::vector<layout::Item> frag_items(const std::vector<wrap::Frag>& frags, float x, float baseline);
void append_frag_items(std::vector<layout::Item>& out, const std::vector<wrap::Frag>& frags, float x,
                       float baseline);
// A laid page as a page of the write model.
Result<write::pdf::Page> emit(LaidPage page, const write::pdf::PageSize& size);
// The same page with its drawing left to the document's assembly, which
// gives the same operations; a text the font refuses fails there.
write::pdf::Page emit_deferred(LaidPage page, const write::pdf::PageSize& size);

}  // namespace quorvel::markdown
