// AsyncPage's text coroutines: extract_text, extract_markdown, layout,
// spans and content_items. Each takes its Page twin's arguments through the
// twin's own readers, at the call, and runs the twin's extraction and layout
// over the call's object source. The optional-content state, the structure
// tree (read only when the order or the member needs it) and the fonts are
// the call's own.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/oc.h"
#include "core/structure.h"
#include "output/lib.h"
#include "py/aio/call.h"
#include "py/errors.h"
#include "py/records/document.h"
#include "py/records/layout.h"
#include "py/records/record.h"
#include "py/spans.h"
#include "py/text_layout.h"
#include "text/lib.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// What a text call reads before it walks the page: the state for viewing,
// and the structure tree when the order follows it.
text::DocumentContext text_context(AioCall& call, text::ReadingOrder order) {
  // Both reads take the call's stop, so a cancelled call can also end while the context is being
  // read, before the page walk begins.
  std::optional<core::oc::OcState> oc = call.doc().oc_state(call.stop());
  std::optional<core::structure::StructureTree> tree;
  // Other reading orders leave the tree empty and so skip the cost of reading it.
  if (order == text::ReadingOrder::StructureTree) tree = call.doc().structure_tree(call.stop());
  // The context takes ownership of both values, and oc_ptr and tree_ptr point into it. Callers
  // therefore keep it as a local until their extraction has returned.
  return text::DocumentContext(std::move(oc), std::move(tree));
}

}  // namespace

void bind_aio_page_text(nb::class_<PyAsyncPage>& cls) {
  cls.def(
         "extract_text",
         [](PyAsyncPage& self, nb::handle reading_order, nb::handle invisible_text) {
           // The Python arguments are turned into a plain TextArgs here, so a bad value raises at
           // the call and the work can copy the result without touching Python objects.
           const TextArgs a = text_args(reading_order, invisible_text);
           return aio_read(
               self.doc,
               [page = self.page, a](AioCall& call) -> core::Result<std::string> {
                 const text::DocumentContext ctx = text_context(call, a.order);
                 // The extraction takes its font cache by reference and expects one to exist, so a
                 // single-page call supplies a new one that ends with the call.
                 text::extract::FontCache fonts;
                 auto t = output::extract_text_reporting_cached_with_opts(call.source(), page, fonts, ctx.oc_ptr(),
                                                                          ctx.tree_ptr(), a.order, a.invisible_text);
                 // The error goes back inside the Result, not as a throw. The conversion below
                 // takes a bare string, so it applies to the success case alone.
                 if (!t) return std::unexpected(std::move(t.error()));
                 // The extraction gives a pair; its first half, the text, is moved out and the
                 // other half is dropped with the pair.
                 return std::move(t->first);
               },
               [](std::string&& s) { return str_of(s); });
         },
         nb::kw_only(), "reading_order"_a.none() = "content", "invisible_text"_a.none() = false,
         "extract_text($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
         "Awaitable: the page's plain text, as `Page.extract_text` gives it; unreadable\n"
         "content gives empty text.")
      .def(
          "extract_markdown",
          [](PyAsyncPage& self, nb::handle reading_order, nb::handle invisible_text) {
            const TextArgs a = text_args(reading_order, invisible_text);
            return aio_read(
                self.doc,
                [page = self.page, a](AioCall& call) {
                  const text::DocumentContext ctx = text_context(call, a.order);
                  // The result is returned just as the extractor gives it, with no error branch
                  // here. Both pointers borrow from ctx, which lives until this return has
                  // finished.
                  return output::extract_page_markdown_with_opts(call.source(), page, ctx.oc_ptr(), ctx.tree_ptr(),
                                                                 a.order, a.invisible_text);
                },
                [](std::string&& s) { return str_of(s); });
          },
          nb::kw_only(), "reading_order"_a.none() = "content", "invisible_text"_a.none() = false,
          "extract_markdown($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
          "Awaitable: the page as Markdown, heading sizes ranked against this page alone.")
      .def(
          "layout",
          [](PyAsyncPage& self, nb::handle reading_order, nb::handle invisible_text, nb::kwargs knobs) {
            const TextArgs a = text_args(reading_order, invisible_text);
            // The extra keywords are read into LayoutOptions before the work is queued, for the
            // same reason as the arguments above: the kwargs are Python objects, while the options
            // can be copied into the work.
            const output::LayoutOptions options = layout::layout_options(knobs_of(knobs));
            return aio_read(
                self.doc,
                [page = self.page, a, options](AioCall& call) -> core::Result<std::vector<layout::PyLayoutBlock>> {
                  const text::DocumentContext ctx = text_context(call, a.order);
                  auto laid = output::extract_page_layout_with_opts(call.source(), page, ctx.oc_ptr(), ctx.tree_ptr(),
                                                                    a.order, a.invisible_text, options);
                  if (!laid) return std::unexpected(std::move(laid.error()));
                  // The blocks are converted to their record form while still in the work. The
                  // conversion step then has just the list to build from finished values.
                  return layout::blocks_of(*laid);
                },
                [](std::vector<layout::PyLayoutBlock>&& blocks) { return layout::block_list(std::move(blocks)); });
          },
          nb::kw_only(), "reading_order"_a.none() = "content", "invisible_text"_a.none() = false, "knobs"_a,
          "layout($self, *, reading_order=\"content\", invisible_text=False, **knobs)\n--\n\n"
          "Awaitable: the page's headings, paragraphs, lists and tables in reading order,\n"
          "each a LayoutBlock, heading sizes ranked against this page alone. Further\n"
          "keywords tune the layout thresholds.")
      .def(
          "spans",
          [](PyAsyncPage& self, nb::handle reading_order) {
            // Just the order is read, since spans takes no invisible_text argument and so offers
            // no way to choose how such text is treated.
            const text::ReadingOrder order = order_arg(reading_order);
            return aio_read(
                self.doc,
                [page = self.page, order](AioCall& call) -> core::Result<std::vector<text::TextSpan>> {
                  const text::DocumentContext ctx = text_context(call, order);
                  // The null argument sits where the whole-document walk passes its shared font
                  // cache; a single page has no later page to share fonts with. page.index is
                  // passed along with the page, as that walk passes its loop index.
                  auto r = text::extract_spans_reporting_cached_with(call.source(), page, page.index, nullptr,
                                                                     ctx.oc_ptr(), ctx.tree_ptr(), order, fill_spaces());
                  if (!r) return std::unexpected(std::move(r.error()));
                  // As in extract_text, the first half of the pair is the payload and the rest is
                  // dropped.
                  return std::move(r->first);
                },
                [](std::vector<text::TextSpan>&& spans) { return span_list(std::move(spans)); });
          },
          nb::kw_only(), "reading_order"_a.none() = "content",
          "spans($self, *, reading_order=\"content\")\n--\n\n"
          "Awaitable: the page's styled text spans in the reading order given, spans\n"
          "outside the page box included.")
      .def(
          "content_items",
          [](PyAsyncPage& self) {
            return aio_read(
                self.doc,
                [page = self.page](AioCall& call) -> std::vector<core::structure::PlacedItem> {
                  // The tree and its placements are this call's; nothing is kept.
                  auto tree = call.doc().structure_tree(call.stop());
                  // A document without a structure tree gives an empty list, not an error. The
                  // test also guards the dereference on the next line.
                  if (!tree) return {};
                  return tree->content_items_with(call.source(), page);
                },
                [](std::vector<core::structure::PlacedItem>&& items) {
                  // The items are wrapped one type for all, as PyContentItem, in the conversion,
                  // because wrapping creates Python objects and the work does not.
                  return wrapped<PyContentItem>(std::move(items));
                });
          },
          "content_items($self)\n--\n\n"
          "Awaitable: the page's content items in structure-tree order; empty for a page\n"
          "the tree does not reach.");
}

}  // namespace quorvel::py
