#include "markdown/to_pdf.h"

#include "markdown/commonmark.h"

namespace quorvel::markdown {

TextStyle base_style(const style::Theme& theme) { return TextStyle{}.derive(theme[style::Element::Body]); }

Result<Engine> lay_out(std::string_view markdown, Options options, Report& report) {
  auto doc = read_blocks(markdown);
  if (!doc) return std::unexpected(Error(std::move(doc.error())));
  const style::Edges& m = options.theme[style::Element::Body].margin;
  auto [w, h] = options.page_size.points();
  float left = m.left.value_or(0.0f), right = w - m.right.value_or(0.0f);
  float top = h - m.top.value_or(0.0f), bottom = m.bottom.value_or(0.0f);
  TextStyle base = base_style(options.theme);
  Engine engine(std::move(options), left, right, top, bottom);
  report.skipped_html = doc->skipped_html;
  if (auto r = engine.blocks(doc->blocks, base, report, left, right); !r) return std::unexpected(r.error());
  return engine;
}

Result<Typeset> to_pdf(std::string_view markdown, Options options) {
  write::pdf::PageSize size = options.page_size;
  Typeset out;
  auto engine = lay_out(markdown, std::move(options), out.report);
  if (!engine) return std::unexpected(engine.error());
  out.pdf.pages.reserve(engine->pages.size());
  for (LaidPage& laid : engine->pages) {
    auto page = emit(std::move(laid), size);
    if (!page) return std::unexpected(page.error());
    out.pdf.pages.push_back(std::move(*page));
  }
  return out;
}

}  // namespace quorvel::markdown
