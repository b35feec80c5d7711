// A document drawn from the input: size texts, texts and paragraphs in the
// standard fonts, links, bookmarks, page labels and attachments; assembled,
// finished and loaded back. Assembly may refuse, but a finished file loads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/document.h"
#include "write/pdf.h"

using namespace quorvel;

namespace {

// A cursor over the fuzz input that the draws below share. Each draw consumes bytes, so adding,
// removing or moving one changes what existing corpus inputs mean.
struct Input {
  const uint8_t* p;
  size_t n;
  // Gives 0 once the input has run out, so a short input still yields a complete document and
  // callers need no check.
  uint8_t byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
  // A signed 16-bit value in steps of an eighth, from -4096 to 4095.875: 320 becomes 40. Negative
  // and zero sizes can occur, but NaN and infinity can't.
  float num() { return static_cast<float>(static_cast<int16_t>(byte() << 8 | byte())) / 8.0f; }
  // At most 23 bytes, fewer if the input ends. They are raw, so the text may hold NUL or invalid
  // UTF-8.
  std::string text() {
    size_t len = byte() % 24;
    std::string s;
    for (size_t i = 0; i < len && n; ++i) s += static_cast<char>(byte());
    return s;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  namespace wp = write::pdf;
  wp::Pdf pdf;
  size_t pages = 1 + in.byte() % 4;
  for (size_t i = 0; i < pages; ++i) {
    wp::Page page;
    // Text that names no page size leaves the default in place.
    if (auto s = wp::PageSize::parse(in.text())) page.size = *s;
    // Quarter turns from 0 to 360; a second byte of 7 takes off 45, so 360 becomes 315, which is
    // no quarter turn.
    page.rotation = 90 * static_cast<int32_t>(in.byte() % 5) - (in.byte() == 7 ? 45 : 0);
    for (size_t k = in.byte() % 6; k > 0 && in.n; --k) {
      auto font = static_cast<write::font::Standard14>(in.byte() % 14);
      switch (in.byte() % 4) {
        case 0: {
          write::element::Text t;
          t.text = in.text();
          t.x = in.num();
          t.y = in.num();
          t.size = in.num();
          t.font = font;
          page.contents.push_back(wp::Content{std::move(t)});
          break;
        }
        case 1: {
          write::element::Paragraph p;
          p.text = in.text() + "\n" + in.text();
          p.x0 = in.num();
          p.y0 = in.num();
          // Adding an absolute value keeps the box from being inverted, though it may have no
          // width or height. The link rectangle below has no such ordering.
          p.x1 = p.x0 + std::abs(in.num());
          p.y1 = p.y0 + std::abs(in.num());
          p.size = in.num();
          if (in.byte() & 1) p.leading = in.num();
          p.align = static_cast<write::element::Align>(in.byte() % 4);
          p.font = font;
          page.contents.push_back(wp::Content{std::move(p)});
          break;
        }
        case 2: {
          wp::LinkAnnotation l;
          for (auto& v : l.rect) v = in.num();
          if (in.byte() & 1) {
            l.target.v = in.text();
          } else {
            // Ranges over 0 to 5 while there are at most four pages, so a link can point past the
            // last one.
            l.target.v = uint64_t{in.byte() % 6u};
          }
          page.contents.push_back(wp::Content{std::move(l)});
          break;
        }
        default: break;
      }
    }
    pdf.pages.push_back(std::move(page));
  }
  if (in.byte() & 1) {
    pdf.outline = wp::Outline{};
    // Needs no test for remaining input: the counts are small, and an exhausted input draws 0 for
    // the children.
    for (size_t k = in.byte() % 4; k > 0; --k) {
      wp::Bookmark b(in.text(), in.byte() % 5u);
      for (size_t c = in.byte() % 3; c > 0; --c) b.children.emplace_back(in.text(), in.byte() % 5u);
      pdf.outline->bookmarks.push_back(std::move(b));
    }
  }
  for (size_t k = in.byte() % 3; k > 0; --k) {
    core::PageLabel l;
    // Drawn independently for each label, so ranges may repeat, come out of order or start past
    // the last page.
    l.first_page = in.byte() % 4;
    if (in.byte() & 1) l.style = static_cast<core::LabelStyle>(in.byte() % 5);
    if (in.byte() & 1) l.prefix = in.text();
    l.start_at = in.byte() % 3;
    pdf.page_labels.push_back(std::move(l));
  }
  for (size_t k = in.byte() % 3; k > 0; --k) {
    wp::Attachment a;
    a.name = in.text();
    std::string d = in.text();
    a.data = core::Bytes(core::ByteVec(d.begin(), d.end()));
    if (in.byte() & 1) a.mime = in.text();
    pdf.attachments.push_back(std::move(a));
  }
  if (in.byte() & 1) {
    pdf.metadata = wp::Metadata{};
    pdf.metadata->title = in.text();
    pdf.metadata->author = in.text();
  }
  // A braced list is evaluated left to right, which fixes the order of the two draws.
  if (in.byte() & 1) pdf.viewer = wp::Viewer{static_cast<uint8_t>(in.byte() % 7), 255, in.byte() % 5u};
  auto assembled = wp::Pdf::assemble(std::move(pdf));
  // Refusing odd values is a valid outcome, so the run ends quietly. Once finish succeeds, a
  // failed load or a different page count is a crash.
  if (!assembled) return 0;
  auto file = std::move(assembled->first).finish(assembled->second);
  if (!file) return 0;  // a name holding NUL
  auto doc = core::Document::load_with_password(core::Bytes(std::move(*file)), "");
  if (!doc || doc->page_count() != pages) __builtin_trap();
  return 0;
}
