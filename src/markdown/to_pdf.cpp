/*
 * Turns Markdown text into PDF pages. lay_out settles the content box and base text style, refuses
 * input that cannot fit, parses the text and lets the engine place the blocks; to_pdf then emits
 * each laid page at the chosen size. The checks run before parsing, so a bad page setup costs
 * little. One report collects the counts from parsing and placement.
 */
#include "markdown/to_pdf.h"

#include <cmath>

#include <fmt/format.h>

#include "markdown/commonmark.h"
#include "markdown/table.h"

namespace quorvel::markdown {

TextStyle base_style(const style::Theme& theme) { return TextStyle{}.derive(theme[style::Element::Body]); }

namespace {

// The content box must hold two characters and a line of body text,
// counted at 11 pt for larger text (whose size is bounded by the box).
Result<void> check_box(const write::pdf::PageSize& size, float width, float height, const TextStyle& base) {
  // Body text of 24 pt is counted as 11 and needs a height of 15.4 pt, while 9 pt text needs 12.6.
  const float m = std::fmin(base.size, 11.0f);
  const float min_width = kFitEms * m, min_height = 1.4f * m;
  if (width >= min_width && height >= min_height) return {};
  auto [w, h] = size.points();
  return std::unexpected(Error(Error::Page{fmt::format(
      "page size {:.6g}x{:.6g} pt leaves {:.6g}x{:.6g} pt inside the margins, too small for text: at least "
      "{:.6g}x{:.6g} pt are needed", w,
      h, width, height, min_width, min_height)}));
}

// The body's margins are the page's: a negative one would set text outside
// the page, as a huge one leaves no room inside it.
Result<void> check_margins(const style::Edges& m) {
  const std::pair<const char*, std::optional<float>> edges[] = {
      {"top", m.top}, {"right", m.right}, {"bottom", m.bottom}, {"left", m.left}};
  for (const auto& [side, v] : edges) {
    // An unset margin passes, as lay_out takes it as 0.
    if (!v || *v >= 0.0f) continue;
    return std::unexpected(Error(Error::Page{fmt::format(
        "body margin-{} of {:.6g} pt is negative: the page margins must be 0 or more", side, *v)}));
  }
  return {};
}

}  // namespace

Result<Engine> lay_out(std::string_view markdown, Options options, Report& report) {
  const style::Edges& m = options.theme[style::Element::Body].margin;
  if (auto r = check_margins(m); !r) return std::unexpected(r.error());
  auto [w, h] = options.page_size.points();
  float left = m.left.value_or(0.0f), right = w - m.right.value_or(0.0f);
  float top = h - m.top.value_or(0.0f), bottom = m.bottom.value_or(0.0f);
  TextStyle base = base_style(options.theme);
  if (auto r = check_box(options.page_size, right - left, top - bottom, base); !r) return std::unexpected(r.error());
  // The limits must be set before fit() is called, which works from them.
  base.fit_width = (right - left) / kFitEms;
  base.fit_height = top - bottom;
  base.fit();
  // Only texts above the limit are checked here; narrower tables are checked when they are placed.
  if (size_t widest = table::widest_delimiter_row(markdown); widest > table::kParseColumnLimit) {
    const style::Theme& theme = options.theme;
    auto pad = [&](style::Element e) {
      const style::Edges& p = theme[e].padding;
      return table::Padding{0.0f, p.right.value_or(0.0f), 0.0f, p.left.value_or(0.0f)};
    };
    auto r = table::check_column_count(widest, pad(style::Element::Th), pad(style::Element::Td), right - left);
    if (!r) return std::unexpected(Error(std::move(r.error())));
  }
  auto doc = read_blocks(markdown);
  if (!doc) return std::unexpected(Error(std::move(doc.error())));
  // Moving the options away leaves m referring to a moved-from theme, so the edges and the base
  // style are worked out before this.
  Engine engine(std::move(options), left, right, top, bottom);
  report.skipped_html = doc->skipped_html;
  report.dropped_links = doc->dropped_links;
  if (auto r = engine.blocks(doc->blocks, base, report, left, right); !r) return std::unexpected(r.error());
  return engine;
}

Result<Typeset> to_pdf(std::string_view markdown, Options options) {
  // Copied first, because the options are moved into lay_out and the size is needed again for each
  // page.
  write::pdf::PageSize size = options.page_size;
  Typeset out;
  auto engine = lay_out(markdown, std::move(options), out.report);
  if (!engine) return std::unexpected(engine.error());
  out.pdf.pages.reserve(engine->pages.size());
  for (LaidPage& laid : engine->pages) out.pdf.pages.push_back(emit_deferred(std::move(laid), size));
  return out;
}

}  // namespace quorvel::markdown
