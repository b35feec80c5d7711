// AsyncDocument's whole-document coroutines: extract_text, extract_markdown
// and layout walk the pages in order inside one call, with the
// optional-content state and the structure tree read once; render_pages
// spreads its positions over pool workers that stop taking new ones once the
// call is cancelled or a position fails. Each gives what its Document twin
// gives for the same file.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "aio/fan_out.h"
#include "core/format.h"
#include "output/fill_spaces.h"
#include "output/lib.h"
#include "py/aio/call.h"
#include "py/records/layout.h"
#include "py/render.h"
#include "py/text_layout.h"
#include "text/lib.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// The page at `index`, or the call's page-not-found error through aio_err.
core::Page page_or_raise(const aio::AsyncDocument& doc, size_t index) {
  // An empty optional means the document has no page at this index. The error carries both the
  // index and the page count, so its message can name the two.
  std::optional<core::Page> page = aio_page(doc, index);
  if (!page) throw aio_err(aio::Error(core::Error(core::err::PageNotFound{index, doc.page_count()})));
  return std::move(*page);
}

// Read once per call, before the first page.
struct TextContext {
  std::optional<core::oc::OcState> oc;
  std::optional<core::structure::StructureTree> tree;
  // One cache serves the whole walk, so a font met on page 1 can be reused on later pages. It is
  // handed out for writing, which is why the callers' context is not const.
  text::extract::FontCache fonts;

  // The optional-content state is read in the initialiser and the tree in the body, because the
  // tree is needed for one reading order alone. For the others it stays empty and tree_ptr gives
  // null.
  TextContext(AioCall& call, text::ReadingOrder order) : oc(call.doc().oc_state(call.stop())) {
    if (order == text::ReadingOrder::StructureTree) tree = call.doc().structure_tree(call.stop());
  }
  // Null stands for no state. The pointer refers into this object, so it is good only while the
  // context exists and stays where it is.
  const core::oc::OcState* oc_ptr() const { return oc ? &*oc : nullptr; }
  const core::structure::StructureTree* tree_ptr() const { return tree ? &*tree : nullptr; }
};

// Pages are extracted strictly one after another into a single string, sharing one context. A page
// that fails throws and ends the whole call; a stop ends the loop early and returns the text
// gathered so far.
std::string document_text(AioCall& call, const TextArgs& a) {
  TextContext ctx(call, a.order);
  std::string out;
  for (size_t i = 0; i < call.doc().page_count() && !call.stopped(); ++i) {
    // The form feed goes before each page but the first, even when a page has no text, so page
    // positions can be recovered by splitting: pages "A", "" and "C" give "A\f\fC".
    if (i > 0) out += '\f';
    const core::Page page = page_or_raise(call.doc(), i);
    auto r = output::extract_text_reporting_cached_with_opts(call.source(), page, ctx.fonts, ctx.oc_ptr(),
                                                             ctx.tree_ptr(), a.order, a.invisible_text);
    // Unlike the single-page coroutine, which returns its error in a Result, this helper returns a
    // plain string and so reports failure by throwing.
    if (!r) throw pdf_err(r.error());
    out += r->first;
  }
  return out;
}

// Every page walked in order, then laid out on the document's statistics.
std::vector<output::PageLayout> document_layouts(AioCall& call, const TextArgs& a,
                                                 const output::LayoutOptions& options) {
  // Two stages: the loop extracts spans and rulings for the pages, then the layout is worked out
  // over all of them together. No page can be laid out before the last one has been extracted.
  TextContext ctx(call, a.order);
  std::vector<output::ExtractedPage> pages;
  for (size_t i = 0; i < call.doc().page_count() && !call.stopped(); ++i) {
    const core::Page page = page_or_raise(call.doc(), i);
    auto r = text::extract_spans_and_rulings_reporting_cached_with(call.source(), page, i, &ctx.fonts, ctx.oc_ptr(),
                                                                   ctx.tree_ptr(), a.order,
                                                                   &output::RenderFillSpaces::instance());
    if (!r) throw pdf_err(r.error());
    // The walk's spans, rulings and report are moved, not copied, into the extracted page. The
    // choice about invisible text is applied at this step, as the walk above does not receive it.
    pages.push_back(output::extracted_page(
        output::WalkedPage{std::move(r->spans), std::move(r->rulings), std::move(r->report)}, page, a.invisible_text,
        options));
  }
  // A stop can leave the loop with, say, 3 of 10 pages. Statistics over those would not be the
  // document's, so the layout stage is skipped and nothing is returned.
  if (call.stopped()) return {};
  return output::document_layout_extracted(std::move(pages), options);
}

// One position's image, or the text of the PdfError it fails with.
struct Rendered {
  // Holds the image when error is empty; with an error set, the bytes are left empty.
  core::ByteVec bytes;
  std::optional<std::string> error;
};

// positions lists page indexes in output order and may repeat one. Results are filed by place in
// this list, not by page index: for 4, 0, 4 the slots 0, 1 and 2 hold pages 4, 0 and 4.
struct RenderJob {
  std::vector<size_t> positions;
  RenderArgs args;
};

// Runs the job across the workers, checks their results in the calling frame, and returns a
// closure that builds the Python list later. No Python object is created before that closure runs.
Deliver render_positions(AioCall& call, RenderJob& job) {
  // The state is read once and stored in the job before the workers start. From then on they only
  // read the job, so they can share it without a lock.
  if (std::optional<core::oc::OcState> oc = call.doc().oc_state(call.stop()))
    job.args.options.oc = std::make_shared<const core::oc::OcState>(std::move(*oc));
  const size_t count = job.positions.size();
  // Runs on the workers and captures this frame by reference, so it relies on fan_out being done
  // with it before returning. Expected failures come back as values, which lets the predicate
  // given to fan_out see them and stop the others.
  auto render_one = [&](size_t p) -> Rendered {
    std::optional<core::Page> page = aio_page(call.doc(), job.positions[p]);
    if (!page) {
      return Rendered{{}, aio_err(aio::Error(core::Error(core::err::PageNotFound{job.positions[p],
                                                                                   call.doc().page_count()})))
                              .what()};
    }
    // A new object source is made for each position over the shared document, so no two renders
    // use the same source object.
    aio::AsyncObjectSource source(call.doc(), call.stop());
    auto encoded = render::render_page_reporting_with(source, *page, job.args.options, job.args.scale)
                       .canvas.encode(job.args.format);
    if (!encoded) return Rendered{{}, std::string(pdf_err(encoded.error()).what())};
    return Rendered{std::move(*encoded), std::nullopt};
  };
  auto workers = aio::fan_out<Rendered>(count, aio::fan_out_workers(count), call.stop(), render_one,
                                        [](const Rendered& r) { return r.error.has_value(); });
  // This has to come before the check on filled: a cancelled call leaves positions that were never
  // started, and they would otherwise be reported as an internal fault.
  if (call.stopped()) return {};
  // The first worker in start order that failed decides the error, and
  // within it the first failure in the order it took its positions; since
  // a failure stops the others, that is nearly always the only one.
  auto slots = std::make_shared<std::vector<core::ByteVec>>(count);
  std::vector<bool> filled(count, false);
  for (size_t w = 0; w < workers.size(); ++w) {
    // A fault is a message from a worker that broke down, as opposed to a position that failed
    // normally. It is tested before that worker's results, so it wins over an error recorded in
    // them.
    if (workers[w].fault) {
      throw DeferredPdfError("render worker failed: worker " + std::to_string(w) + " panicked with message " +
                             core::quoted(*workers[w].fault));
    }
    for (auto& [p, r] : workers[w].done) {
      if (r.error) throw DeferredPdfError(*r.error);
      (*slots)[p] = std::move(r.bytes);
      filled[p] = true;
    }
  }
  // With no stop, no fault and no error, the workers' results must cover the whole list. A gap is
  // raised here, as it would otherwise reach the caller as an empty image.
  for (bool f : filled)
    if (!f) throw core::InternalFault("every position below the count is handed out once");
  // The closure owns the images through a shared_ptr, so copying it does not copy them, and they
  // survive this function's return.
  return [slots]() -> nb::object {
    nb::list out;
    for (core::ByteVec& b : *slots) {
      out.append(nb::bytes(reinterpret_cast<const char*>(b.data()), b.size()));
      // Swapping with an empty vector frees the buffer straight away, where clear() would keep its
      // capacity. The images are thus held twice one at a time, not all at once.
      core::ByteVec().swap(b);
    }
    return out;
  };
}

}  // namespace

void bind_aio_whole(nb::class_<PyAsyncDocument>& cls) {
  cls.def(
         "extract_text",
         [](PyAsyncDocument& self, nb::handle reading_order, nb::handle invisible_text) {
           const TextArgs a = text_args(reading_order, invisible_text);
           return aio_read(
               self.doc, [a](AioCall& call) { return document_text(call, a); },
               [](std::string&& text) { return str_of(text); });
         },
         nb::kw_only(), nb::arg("reading_order").none() = "content", nb::arg("invisible_text").none() = false,
         "extract_text($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
         "An awaitable giving the text of all pages joined by form feeds, as\n"
         "`Document.extract_text` gives it. The pages are fetched and extracted one\n"
         "after another on the worker pool; content that cannot be read is skipped.")
      .def(
          "extract_markdown",
          [](PyAsyncDocument& self, nb::handle reading_order, nb::handle invisible_text) {
            const TextArgs a = text_args(reading_order, invisible_text);
            return aio_read(
                self.doc,
                [a](AioCall& call) {
                  // Markdown takes no tuning keywords, so it always lays out with the default
                  // options.
                  return output::Markdown::render(document_layouts(call, a, output::LayoutOptions{}));
                },
                [](std::string&& text) { return str_of(text); });
          },
          nb::kw_only(), nb::arg("reading_order").none() = "content", nb::arg("invisible_text").none() = false,
          "extract_markdown($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
          "An awaitable giving the document as Markdown, as `Document.extract_markdown`\n"
          "gives it: font sizes and running headers and footers judged across all pages.")
      .def(
          "layout",
          [](PyAsyncDocument& self, nb::handle pages, nb::handle reading_order, nb::handle invisible_text,
             nb::kwargs knobs) {
            // The selection is read at the call but applied in the conversion, once the layouts
            // exist and an index can be compared with the real number of pages.
            std::optional<std::vector<int64_t>> picked = layout_pages_arg(pages);
            const TextArgs a = text_args(reading_order, invisible_text);
            const output::LayoutOptions options = layout::layout_options(knobs_of(knobs));
            return aio_read(
                self.doc, [a, options](AioCall& call) { return document_layouts(call, a, options); },
                [picked = std::move(picked)](std::vector<output::PageLayout>&& layouts) {
                  nb::list out;
                  // Selecting after the layout keeps the result for a page the same whether or not
                  // others were asked for, since heading sizes depend on the whole document.
                  for (auto& blocks : layout::selected_pages(layouts, picked))
                    out.append(layout::block_list(std::move(blocks)));
                  return out;
                });
          },
          "pages"_a = nb::none(), nb::kw_only(), nb::arg("reading_order").none() = "content", nb::arg("invisible_text").none() = false,
          "knobs"_a,
          "layout($self, pages=None, *, reading_order=\"content\", invisible_text=False, **knobs)\n--\n\n"
          "An awaitable giving, per page, the LayoutBlocks `Document.layout` gives. Every\n"
          "page is laid out whatever `pages` selects; an index outside the document\n"
          "raises IndexError from the awaitable.")
      .def(
          "render_pages",
          [](PyAsyncDocument& self, nb::handle pages, nb::handle scale, nb::handle fonts, nb::handle font_dir,
             nb::handle compression, nb::handle format, nb::handle quality) {
            std::optional<std::vector<size_t>> list = render_pages_arg(pages);
            // The job is shared, not captured by value, because render_positions writes the
            // optional-content state into it and a const lambda could not change its own copy.
            auto job = std::make_shared<RenderJob>(
                RenderJob{{}, render_args(scale, fonts, font_dir, compression, format, quality, nullptr)});
            // None and an empty list differ: None selects all pages, so a 3-page document gives 0,
            // 1, 2, while an empty list leaves positions empty and yields no images.
            if (list) {
              job->positions = std::move(*list);
            } else {
              for (size_t i = 0; i < self.doc.page_count(); ++i) job->positions.push_back(i);
            }
            // aio_spawn is used in place of aio_read because the work returns its own delivery
            // closure, so there is no separate conversion to pass.
            return aio_spawn(self.doc, [job](AioCall& call) { return render_positions(call, *job); });
          },
          "pages"_a = nb::none(), nb::arg("scale").none() = 1.0, "fonts"_a = nb::none(), "font_dir"_a = nb::none(),
          nb::arg("compression").none() = "default", nb::arg("format").none() = "png", nb::arg("quality").none() = 90,
          "render_pages($self, pages=None, scale=1.0, fonts=None, font_dir=None, compression=\"default\", "
          "format=\"png\", quality=90)\n--\n\n"
          "An awaitable giving one encoded image per position, as `Document.render_pages`\n"
          "gives them: every page when `pages` is None, else the 0-based indexes given,\n"
          "in their order. The positions are spread over the worker pool, each worker\n"
          "fetching only what its pages need; once a page fails or the call is\n"
          "cancelled no further page starts, and the failure raises PdfError.");
}

}  // namespace quorvel::py
