// A document opened asynchronously from fuzzed bytes over a source that
// delivers at most as many bytes a read as the first byte says: the open,
// every object of its index with its decoded data, every page record, what
// the page coroutines run over it (render, images, thumbnail, text, layout,
// content items), the element stream with content operations, and the
// catalogue readers of the document and of each page (at most 50).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "aio/document/source.h"
#include "aio/document/state.h"
#include "aio/document/stream.h"
#include "core/catalog/action.h"
#include "core/catalog/annotation.h"
#include "core/catalog/article.h"
#include "core/catalog/catalog_misc.h"
#include "core/catalog/destination.h"
#include "core/catalog/embedded_file.h"
#include "core/catalog/form.h"
#include "core/catalog/measure.h"
#include "core/catalog/outline.h"
#include "core/catalog/page_label.h"
#include "core/catalog/permission.h"
#include "core/catalog/piece_info.h"
#include "core/catalog/presentation.h"
#include "core/catalog/thumbnail.h"
#include "core/catalog/viewer_preferences.h"
#include "core/oc.h"
#include "core/structure.h"
#include "output/lib.h"
#include "render/extract/extract.h"
#include "render/render.h"
#include "text/extract/walk.h"
#include "text/lib.h"

namespace {

// Borrows the bytes without copying them, so the buffer must outlive the backend and any document
// opened on it. Here the buffer is the fuzzer's input, which lasts for the whole call.
class ShortReads final : public quorvel::aio::Backend {
 public:
  ShortReads(const uint8_t* data, size_t size, size_t piece) : data_(data), size_(size), piece_(piece) {}
  quorvel::aio::IoResult<uint64_t> len() override { return size_; }
  quorvel::aio::IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token) override {
    // Must come before the subtraction below: with an offset past the end, size_ - offset would
    // wrap round to a huge count and the copy would leave the buffer.
    if (offset >= size_) return 0;
    // The smallest of the space asked for, the bytes left and the piece size. With 100 bytes, a
    // piece of 3 and a 16-byte buffer, a read at 96 gives 3, the next at 99 gives 1, and one at
    // 100 gives 0. A caller that takes a short read for the end of the data would therefore go
    // wrong.
    size_t n = static_cast<size_t>(std::min<uint64_t>({buf.size(), size_ - offset, piece_}));
    std::memcpy(buf.data(), data_ + offset, n);
    return n;
  }

 private:
  const uint8_t* data_;
  size_t size_, piece_;
};

// The readers of the drawing and text coroutines, as they run for one page.
void read_page(quorvel::aio::AsyncObjectSource& src, const quorvel::core::Page& page,
               const quorvel::core::oc::OcState* oc, const quorvel::core::structure::StructureTree* tree) {
  using namespace quorvel;
  render::RenderOptions options;
  // The options hold shared ownership, while oc is only a borrowed pointer, so the state is
  // copied. With no state, options.oc keeps its default.
  if (oc) options.oc = std::make_shared<const core::oc::OcState>(*oc);
  (void)render::render_page_reporting_with(src, page, options, 0.05f).report.warnings();
  (void)core::thumbnail_with(src, page.dict);
  (void)render::extract::page_thumbnail_with(src, page);
  (void)render::extract::extract_page_images_with(src, page);
  (void)text::extract::page_images_with(src, page, page.index, nullptr, oc);
  // Declared outside the loop so that one cache serves both reading orders.
  text::extract::FontCache fonts;
  for (auto order : {text::ReadingOrder::Content, text::ReadingOrder::StructureTree}) {
    (void)output::extract_text_reporting_cached_with_opts(src, page, fonts, oc, tree, order, false);
    (void)output::extract_page_markdown_with_opts(src, page, oc, tree, order, true);
  }
  (void)output::extract_page_layout_with_opts(src, page, oc, tree, text::ReadingOrder::Geometric, false,
                                              output::LayoutOptions{});
  // tree is null for a document without a structure tree; the calls above accept that, but this
  // one goes through the pointer.
  if (tree) (void)tree->content_items_with(src, page);
}

void catalogue(const quorvel::aio::AsyncDocument& doc) {
  using namespace quorvel::core;
  // A separate object source from the one the caller used for the index and the pages.
  quorvel::aio::AsyncObjectSource src(doc, {});
  const Dict& trailer = doc.inner().trailer;
  (void)document_metadata_with(src, trailer), (void)language_with(src, trailer);
  (void)outline::outline_with(src, trailer), (void)named_destinations_with(src, trailer);
  (void)page_labels_with(src, trailer), (void)article::articles_with(src, trailer);
  (void)viewer_preferences_with(src, trailer), (void)extensions_with(src, trailer);
  (void)form_fields_with(src, trailer), (void)interactive_form_with(src, trailer);
  // The attachment list is a temporary that the range-for keeps alive until the loop ends, so each
  // spec is still valid when its data is read.
  for (const EmbeddedFile& f : embedded_files_with(src, trailer)) (void)file_spec_data_with(src, f.spec);
  (void)output_intents_with(src, trailer), (void)requirements_with(src, trailer);
  (void)legal_attestation_with(src, trailer), (void)permission_handlers_with(src, trailer);
  // One context is shared by the document's actions and the annotations and triggers of each page
  // below.
  ReadContext cx(src, trailer);
  (void)document_additional_actions_with(cx);
  // Read twice: once with no event given and once for printing.
  for (auto event : {std::optional<oc::OcEvent>{}, std::optional{oc::OcEvent::Print}})
    (void)oc::optional_content_groups_with(src, trailer, event);
  (void)document_piece_info_with(src, trailer);
  const size_t pages = std::min<size_t>(doc.page_count(), 50);
  for (size_t i = 0; i < pages; ++i) {
    auto rec = doc.page_record(i);
    // A record that can't be read skips its page only; later indexes are still tried.
    if (!rec) continue;
    Page page = Page::from_tree_attrs(i, rec->resources, rec->media_box, rec->crop_box, rec->bleed_box,
                                      rec->trim_box, rec->art_box, rec->rotate, rec->dict, rec->r);
    for (const Annotation& a : annotations_with(cx, page))
      if (a.file) (void)file_spec_data_with(src, *a.file);
    (void)triggered_actions(cx, page.dict, kPageTriggers), (void)article::page_beads_with(src, page.dict);
    (void)piece_info_with(src, page.dict), (void)presentation_with(src, page.dict);
    (void)separation_info_with(src, page.dict), (void)measure::viewports_with(src, page.dict);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte is the read limit: 3 means at most three bytes a read, and 0 means no limit
  // beyond the buffer and the data. The remaining bytes are the document, which may be empty.
  size_t piece = data[0] == 0 ? SIZE_MAX : data[0];
  auto src = std::make_shared<ShortReads>(data + 1, size - 1, piece);
  auto doc = quorvel::aio::AsyncDocument::from_backend(src, "");
  if (!doc) return 0;
  quorvel::aio::AsyncObjectSource objects(*doc, {});
  size_t seen = 0;
  for (auto [num, e] : doc->inner().xref) {
    // Bounds the time spent on a large index: 2000 entries are handled and the next one ends the
    // loop.
    if (++seen > 2000) break;
    // Generation 0 is asked for whatever the entry says. A failed get is not an error here; the
    // loop just moves on to the next number.
    auto o = objects.get({num, 0});
    if (o && o->as_stream()) (void)objects.stream_data(*o->as_stream());
    if (o) (void)objects.resolve(*o);
  }
  // Both results stay in locals until the page loop is over, because read_page receives plain
  // pointers into them, or null when there is none.
  const auto oc = doc->oc_state();
  const auto tree = doc->structure_tree();
  for (size_t i = 0; i < doc->page_count(); ++i) {
    // Read ahead of the limit below, so records past the eighth page are still exercised although
    // those pages are not drawn.
    auto rec = doc->page_record(i);
    // A page tree can repeat one page many times over; a few reach every path.
    if (!rec || i >= 8) continue;
    const quorvel::core::Page page =
        quorvel::core::Page::from_tree_attrs(i, rec->resources, rec->media_box, rec->crop_box, rec->bleed_box,
                                             rec->trim_box, rec->art_box, rec->rotate, rec->dict, rec->r);
    read_page(objects, page, oc ? &*oc : nullptr, tree ? &*tree : nullptr);
  }
  quorvel::core::ElementOptions opts;
  opts.content_ops = true;
  quorvel::aio::ElementStream stream(*doc, opts);
  // The work happens in the condition, hence the empty body. The count is tested first, so next is
  // called at most 20000 times even if the stream has more to give.
  for (size_t n = 0; n < 20000 && stream.next(); ++n) {
  }
  catalogue(*doc);
  return 0;
}
