/*
 * Binds the text, Markdown and layout methods of Document and Page to the output library.
 * Arguments are converted while the interpreter lock is held, the extraction then runs with it
 * released and touches only C++ values, and the Python result is built once the lock is back.
 * Document methods work on a document from the shared shelf with the shared fonts, while Page
 * methods rebuild a private document from the page's seed. Errors travel outward as Result values
 * through these layers and become Python exceptions only at the outermost one.
 */
#include "py/text_layout.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/lib.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/options.h"
#include "py/records/layout.h"
#include "py/write/args.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// The shared document's lock is held only for the seed.
core::DocumentSeed seed_of(SharedDocument& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.doc.seed();
}

// The call's own document and its workers' come from the document's shelf,
// and the call shares the fonts the document's other calls loaded, so a
// second call reads neither objects nor fonts again.
template <class Fn>
auto on_kept(SharedDocument& shared, Fn&& fn) {
  // own lives until fn's result has been built and is destroyed on return, so fn must hand back
  // values that do not point into the document.
  core::ShelvedDocument own(&shared.shelf, seed_of(shared));
  return fn(own.doc(), output::Kept{&shared.font_cache, &shared.shelf});
}

// Rebuilds a document from the page's seed, looks the page up by index and hands both to fn. The
// seed is cloned so that p keeps its own for later calls. A failed lookup comes back as the error
// half of the Result, because nothing may raise in Python while the interpreter lock is away. The
// document dies on return, so T must own its data.
template <class T, class Fn>
core::Result<T> on_page(PyPage& p, Fn&& fn) {
  core::Document doc = core::Document::from_seed(p.seed.clone());
  auto page = doc.page(p.index);
  if (!page) return std::unexpected(std::move(page.error()));
  return fn(doc, *page);
}

// fn() -> Result<T> with the interpreter lock released; an error raises
// PdfError once the lock is back.
template <class Fn>
auto released(Fn&& fn) {
  // The optional is declared outside the inner block so that the result outlives it: the end of
  // that block takes the interpreter lock back, and the result is looked at only afterwards.
  std::optional<decltype(fn())> r;
  {
    ReleasedLock release;
    r.emplace(fn());
  }
  if (!*r) throw pdf_err(r->error());
  // The first star opens the optional and the second the Result; the value is moved out, so a long
  // text is not copied.
  return std::move(**r);
}

}  // namespace

// Order and repeats are kept as given, and an empty sequence gives an empty vector, which differs
// from None. The page count is not known here, so an index outside the document is not noticed at
// this point.
std::optional<std::vector<int64_t>> layout_pages_arg(nb::handle pages) {
  if (pages.is_none()) return std::nullopt;
  // Python counts str and bytes as sequences, so they are refused by type. Iterating bytes yields
  // ints, and b"\x01" would otherwise pass as the page list [1]. Sets and generators fail the
  // sequence check.
  if (PyUnicode_Check(pages.ptr()) || PyBytes_Check(pages.ptr()) || !PySequence_Check(pages.ptr())) {
    write::raise_type("pages", "a sequence of ints", pages);
  }
  std::vector<int64_t> out;
  for (nb::handle item : pages) {
    if (!PyLong_Check(item.ptr())) write::raise_type("pages", "ints", item);
    const long long v = PyLong_AsLongLong(item.ptr());
    // -1 is a real value here, the last page, as well as the conversion's error mark; only a
    // pending exception tells them apart. An int beyond 64 bits ends up here as an OverflowError.
    if (v == -1 && PyErr_Occurred()) throw nb::python_error();
    out.push_back(v);
  }
  return out;
}

// Strict decoding would lose the whole text to one malformed byte. Passing the size keeps embedded
// NUL characters, and steal takes over the new reference that the decoder returns.
nb::object str_of(const std::string& s) {
  return nb::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// Both types are checked before the order's name is parsed, so reading_order="x" with
// invisible_text=1 reports the type of invisible_text first.
TextArgs text_args(nb::handle reading_order, nb::handle invisible_text) {
  const std::string name = write::text_arg(reading_order, "reading_order");
  const bool invisible = write::bool_arg(invisible_text, "invisible_text");
  return {reading_order_from_str(name), invisible};
}

// The pointer is borrowed from knobs and holds good only while the caller keeps its kwargs.
PyObject* knobs_of(const nb::kwargs& knobs) { return PyDict_Size(knobs.ptr()) ? knobs.ptr() : nullptr; }

void add_document_layout_methods(nb::class_<PyDocument>& cls) {
  cls.def(
         "extract_text",
         [](PyDocument& d, nb::handle reading_order, nb::handle invisible_text) {
           const TextArgs a = text_args(reading_order, invisible_text);
           // The call takes its own reference so that the shared document stays alive while the
           // interpreter lock is released.
           std::shared_ptr<SharedDocument> shared = d.shared;
           // Reads from the inside out: the library call returns a Result, on_kept passes it on,
           // released unwraps it or raises, and str_of makes the Python string with the lock held
           // again.
           return str_of(released([&] {
             return on_kept(*shared, [&](core::Document& own, output::Kept kept) {
               return output::extract_text_opts(own, *kept.fonts, a.order, a.invisible_text, 0, kept.shelf);
             });
           }));
         },
         nb::kw_only(), "reading_order"_a = "content", "invisible_text"_a = false,
         "extract_text($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
         "The text of all pages joined by form feeds. The GIL is released and the pages\n"
         "are spread over the machine's cores: each worker thread holds its own copy of\n"
         "the document (shared bytes and cross-reference table, private caches) and pulls\n"
         "page indexes from a shared counter. Lenient per page like rendering: a page\n"
         "whose content will not fetch, decode or parse contributes an empty string; an\n"
         "error means the document itself cannot be read. `reading_order` is \"content\",\n"
         "\"structure-tree\" or \"geometric\"; `invisible_text=True` keeps text outside the\n"
         "page box, such as pasteboard text a cropped export left behind.")
      .def(
          "extract_markdown",
          [](PyDocument& d, nb::handle reading_order, nb::handle invisible_text) {
            const TextArgs a = text_args(reading_order, invisible_text);
            std::shared_ptr<SharedDocument> shared = d.shared;
            return str_of(released([&] {
              return on_kept(*shared, [&](core::Document& own, output::Kept kept) {
                return output::extract_markdown_opts(own, a.order, a.invisible_text, 0, kept);
              });
            }));
          },
          nb::kw_only(), "reading_order"_a = "content", "invisible_text"_a = false,
          "extract_markdown($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
          "The document as Markdown: headings, lists and tables inferred from the layout,\n"
          "with font sizes judged across the whole document and running headers and\n"
          "footers left out. Same fan-out over the cores, leniency and `reading_order`\n"
          "as `extract_text`.")
      .def(
          "layout",
          [](PyDocument& d, nb::handle pages, nb::handle reading_order, nb::handle invisible_text,
             nb::kwargs knobs) {
            // Pages, text arguments and knobs are converted in this order before any extraction,
            // so an argument error costs no layout work and is raised with the interpreter lock
            // held.
            const std::optional<std::vector<int64_t>> picked = layout_pages_arg(pages);
            const TextArgs a = text_args(reading_order, invisible_text);
            const output::LayoutOptions options = layout::layout_options(knobs_of(knobs));
            std::shared_ptr<SharedDocument> shared = d.shared;
            const std::vector<output::PageLayout> layouts = released([&] {
              return on_kept(*shared, [&](core::Document& own, output::Kept kept) {
                return output::extract_layout_opts(own, a.order, a.invisible_text, options, 0, kept);
              });
            });
            nb::list out;
            // The extraction above is not told of picked: it lays out the whole document, and the
            // choice is made here from the finished layouts. So pages=[0] does the same layout
            // work as None. Python lists are made in this loop, which therefore has to stay
            // outside released.
            for (auto& blocks : layout::selected_pages(layouts, picked)) out.append(layout::block_list(std::move(blocks)));
            return out;
          },
          "pages"_a = nb::none(), nb::kw_only(), "reading_order"_a = "content", "invisible_text"_a = false,
          "knobs"_a,
          "layout($self, pages=None, *, reading_order=\"content\", invisible_text=False, **knobs)\n--\n\n"
          "Per page, the headings, paragraphs, lists and tables that `extract_markdown`\n"
          "renders, each a LayoutBlock with its box. Heading sizes and running headers\n"
          "and footers are judged across the whole document; `pages` (0-based indexes,\n"
          "negative from the end, in the order given) only picks which pages are\n"
          "returned. Further keywords tune the layout thresholds.");
}

// These lambdas capture p by reference, which holds because the Python caller keeps the Page
// object alive for the length of the call.
void add_page_layout_methods(nb::class_<PyPage>& cls) {
  cls.def(
         "extract_text",
         [](PyPage& p, nb::handle reading_order, nb::handle invisible_text) {
           const TextArgs a = text_args(reading_order, invisible_text);
           return str_of(released([&] {
             // The return type is spelled out because the two returns below have different types,
             // an unexpected error and a string, from which the compiler could not deduce one.
             return on_page<std::string>(p, [&](core::Document& doc, const core::Page& page) -> core::Result<std::string> {
               // The document is private to this call but the font cache belongs to the shared
               // one, so fonts loaded for one page can serve another.
               auto t = output::extract_text_reporting_cached_opts(doc, page, p.shared->font_cache, a.order,
                                                                   a.invisible_text);
               if (!t) return std::unexpected(std::move(t.error()));
               // The extraction returns a pair; only its first half, the text, goes on to Python.
               return std::move(t->first);
             });
           }));
         },
         nb::kw_only(), "reading_order"_a = "content", "invisible_text"_a = false,
         "extract_text($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
         "The page's plain text. Runs with the GIL released on a private materialization\n"
         "of the document, so extractions of different pages proceed in parallel when\n"
         "called from several Python threads. Unreadable content gives empty text.")
      .def(
          "extract_markdown",
          [](PyPage& p, nb::handle reading_order, nb::handle invisible_text) {
            const TextArgs a = text_args(reading_order, invisible_text);
            return str_of(released([&] {
              return on_page<std::string>(p, [&](core::Document& doc, const core::Page& page) {
                return output::extract_page_markdown_opts(doc, page, a.order, a.invisible_text);
              });
            }));
          },
          nb::kw_only(), "reading_order"_a = "content", "invisible_text"_a = false,
          "extract_markdown($self, *, reading_order=\"content\", invisible_text=False)\n--\n\n"
          "The page as Markdown, heading sizes ranked against this page alone;\n"
          "`Document.extract_markdown` is the better answer whenever the whole document\n"
          "is at hand.")
      .def(
          "layout",
          [](PyPage& p, nb::handle reading_order, nb::handle invisible_text, nb::kwargs knobs) {
            const TextArgs a = text_args(reading_order, invisible_text);
            const output::LayoutOptions options = layout::layout_options(knobs_of(knobs));
            const output::PageLayout laid = released([&] {
              return on_page<output::PageLayout>(p, [&](core::Document& doc, const core::Page& page) {
                return output::extract_page_layout_opts(doc, page, a.order, a.invisible_text, options);
              });
            });
            // A single page gives one flat list of blocks, where Document.layout gives a list of
            // such lists.
            return layout::block_list(layout::blocks_of(laid));
          },
          nb::kw_only(), "reading_order"_a = "content", "invisible_text"_a = false, "knobs"_a,
          "layout($self, *, reading_order=\"content\", invisible_text=False, **knobs)\n--\n\n"
          "The page's headings, paragraphs, lists and tables in reading order, each a\n"
          "LayoutBlock with its box, heading sizes ranked against this page alone\n"
          "(`Document.layout` judges them across the document). Further keywords tune\n"
          "the layout thresholds.");
}

}  // namespace quorvel::py
