/*
 * Turns styled text spans and image placements into Python objects, either at once for a page or
 * lazily over a document. Extraction runs with the interpreter lock released, on a document
 * rebuilt from a cloned seed; the Python objects are made once the lock is held again. A document
 * walk keeps its position, one page's buffered spans and a font cache in its iterator, guarded by
 * a mutex, while the page methods use the font cache of the shared document state. The classes
 * must be registered before the first span is handed out, because its type is looked up then and
 * kept.
 */
#include "py/spans.h"

#include <nanobind/stl/string.h>

#include <charconv>
#include <cmath>

#include "core/format.h"
#include "output/fill_spaces.h"
#include "py/convert.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/options.h"
#include "text/lib.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {

// The pointer refers to one shared instance, so callers must not delete it. Every extraction here
// passes it, which keeps a page's spans the same whether they come from the walk or from the page.
const text::extract::FillSpaces* fill_spaces() { return &output::RenderFillSpaces::instance(); }

namespace {

// Bytes that are not valid UTF-8 become U+FFFD instead of raising, so a damaged font name or text
// can still be read. The decoder returns a new reference, which steal takes over without adding
// another.
nb::object str_of(std::string_view s) {
  return nb::steal(PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
}

// Absent and empty stay apart: no value gives None, an empty string gives "".
nb::object opt_str(const std::optional<std::string>& s) { return s ? str_of(*s) : nb::none(); }

// The components are widened, not rounded: a 32-bit 0.1 reaches Python as 0.10000000149011612.
nb::object rgb(const std::optional<text::Rgb>& c) {
  if (!c) return nb::none();
  return nb::make_tuple(static_cast<double>((*c)[0]), static_cast<double>((*c)[1]), static_cast<double>((*c)[2]));
}

nb::object rect(const core::Rect& r) {
  return nb::make_tuple(static_cast<double>(r.x0), static_cast<double>(r.y0), static_cast<double>(r.x1),
                        static_cast<double>(r.y1));
}

}  // namespace

// Built in place: a span is moved into its Python object, not copied.
nb::object span_object(text::TextSpan&& span) {
  // Looked up at the first span and kept for the life of the process, which saves a type lookup
  // per span. PySpan must already be registered by then.
  static PyObject* type = nb::type<PySpan>().ptr();
  // This allocates the Python object with its PySpan memory still unconstructed. The placement new
  // below fills that memory, and only afterwards may the instance be marked ready, since from then
  // on nanobind lets it be used and runs its destructor.
  nb::object inst = nb::inst_alloc(type);
  new (nb::inst_ptr<PySpan>(inst)) PySpan{std::move(span)};
  nb::inst_mark_ready(inst);
  return inst;
}

// Consumes the spans: the vector keeps its length but its elements are left moved-from. The
// interpreter lock must be held, as each step makes a Python object.
nb::list span_list(std::vector<text::TextSpan>&& spans) {
  nb::list out;
  for (text::TextSpan& s : spans) out.append(span_object(std::move(s)));
  return out;
}

text::ReadingOrder order_arg(nb::handle value) {
  if (!PyUnicode_Check(value.ptr())) throw nb::type_error("argument 'reading_order': expected str");
  Py_ssize_t n;
  // The UTF-8 buffer belongs to the str object, so the view made from it must not outlive `value`.
  // A str with a lone surrogate has no UTF-8 form and raises here.
  const char* s = PyUnicode_AsUTF8AndSize(value.ptr(), &n);
  if (!s) throw nb::python_error();
  return reading_order_from_str(std::string_view(s, static_cast<size_t>(n)));
}

nb::list placed_image_list(const std::vector<text::PlacedImage>& images) {
  nb::list out;
  // The source list is const, so each record is copied into its Python object, unlike the spans,
  // which are moved.
  for (const text::PlacedImage& img : images) out.append(nb::cast(PyPlacedImage{img}));
  return out;
}

namespace {

// None stands for every page in order: a count of 3 gives 0, 1, 2. Indexes given by the caller are
// not compared with `count` here.
std::vector<size_t> pages_arg(nb::handle pages, size_t count) {
  if (!pages.is_none()) return page_indexes_arg(pages, true);
  std::vector<size_t> out;
  for (size_t i = 0; i < count; ++i) out.push_back(i);
  return out;
}

// One refill step of a SpanIter: a span, the end, or the error of a page.
struct Step {
  // At most one of the two members is set. Both empty means that the walk has ended.
  std::optional<text::TextSpan> span;
  std::optional<core::Error> error;
};

// Hands out the next buffered span, reading further pages until one yields a span, fails or the
// list runs out. With pages {4, 7} and no text on page 4, the first pass leaves the buffer empty,
// the loop comes round, and page 7 is read within the same call. It touches no Python object, so
// it can run without the interpreter lock.
Step span_iter_step(PySpanIter& it) {
  // Two Python threads may call next() on one iterator while the interpreter lock is released;
  // this mutex makes them take turns over the buffer and both positions.
  std::lock_guard lock(it.mutex);
  for (;;) {
    // The position moves on with the span, so a moved-from element is not handed out again.
    if (it.next_span < it.buffer.size()) return {std::move(it.buffer[it.next_span++]), std::nullopt};
    // Neither position goes back here, so an exhausted iterator keeps reporting the end.
    if (it.next_page >= it.pages.size()) return {};
    // The page position advances before the page is read. A page that fails is therefore reported
    // once, and the following call goes on with the page after it.
    size_t index = it.pages[it.next_page++];
    // The document lasts for this one page; the seed is cloned because later pages need it again.
    core::Document doc = core::Document::from_seed(it.seed.clone());
    auto page = doc.page(index);
    if (!page) return {std::nullopt, std::move(page.error())};
    auto spans = text::extract_spans_reporting_cached(doc, *page, index, it.font_cache, it.order, fill_spaces());
    if (!spans) return {std::nullopt, std::move(spans.error())};
    it.buffer = std::move(spans->first);
    // Without this reset the new page would lose spans: after a page of 3 the position is 3, and a
    // following page of 2 would look used up.
    it.next_span = 0;
  }
}

// The tp_iternext slot, called straight from C, so no C++ exception may leave it. A null result
// means an error if one is set, and otherwise the end of the iteration.
PyObject* span_iter_next(PyObject* self) {
  try {
    PySpanIter& it = *nb::inst_ptr<PySpanIter>(self);
    Step step;
    {
      // The interpreter lock is given up before the step takes the iterator's mutex, so a thread
      // waiting for that mutex does not stall the rest of Python. The inner block ends before any
      // Python call below, which needs the lock back.
      ReleasedLock release;
      step = span_iter_step(it);
    }
    if (step.error) {
      PyErr_SetString(pdf_error_type(), step.error->display().c_str());
      return nullptr;
    }
    // No exception is set on purpose: the interpreter reads a bare null as StopIteration.
    if (!step.span) return nullptr;
    // release() passes the one reference on to the caller; otherwise the temporary would drop it
    // and free the span.
    return span_object(std::move(*step.span)).release().ptr();
  } catch (...) {
    // A Python error has to be set before the null below, or the failure would look like a normal
    // end of the walk.
    set_error_from_current();
  }
  return nullptr;
}

// The iterator returns itself from iter(), so a second loop over it carries on where the first
// stopped rather than starting again.
PyType_Slot kSpanIterSlots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(span_iter_next)},
    {0, nullptr},
};

// text is read for nearly every span: a plain getter slot skips the
// binding layer's call machinery.
PyObject* span_text_get(PyObject* self, void*) {
  // The pointer is taken without a type check: CPython's getset descriptor has already checked
  // that `self` is an instance of the class.
  const std::string& t = nb::inst_ptr<PySpan>(self)->span.text;
  return PyUnicode_DecodeUTF8(t.data(), static_cast<Py_ssize_t>(t.size()), "replace");
}

// CPython's descriptors keep pointing into this table, so it needs static storage. The null setter
// makes the attribute read-only, and the all-null entry ends the table.
PyGetSetDef kSpanGetSet[] = {
    {"text", span_text_get, nullptr,
     "The decoded text in drawing order: right-to-left text comes out leftmost glyph\n"
     "first, unless `logical` is true (the text is then already in reading order).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kSpanSlots[] = {
    {Py_tp_getset, kSpanGetSet},
    {0, nullptr},
};

// The shortest decimal that reads back as the same 32-bit float, in plain
// positional notation: 612, 0.5, NaN, inf, -inf.
std::string plain_float(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Large enough for any finite float in positional notation: the largest has 39 digits before the
  // point, and the smallest ones need fewer than 50 characters.
  char buf[64];
  // The float overload picks the shortest digits at 32 bits, so 0.1f gives 0.1; widened to double
  // first, it would give 0.10000000149011612.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

const char* stretch_text(const std::optional<text::FontStretch>& s) {
  // The enum's value is the index into this table, 0 for ultra-condensed up to 8 for
  // ultra-expanded, so the names must keep the enum's order and a new enumerator needs a name
  // here.
  static const char* names[] = {"ultra-condensed", "extra-condensed", "condensed", "semi-condensed", "normal",
                                "semi-expanded",   "expanded",        "extra-expanded", "ultra-expanded"};
  return s ? names[static_cast<size_t>(*s)] : nullptr;
}

}  // namespace

void register_span_classes(nb::module_& m) {
  // No constructor is bound, so Python code cannot create a Span; instances come from span_object.
  // The slots add the `text` getter while the type is being created.
  auto span = nb::class_<PySpan>(
      m, "Span",
      "One styled text span: a positioned run of text with everything the\n"
      "file states about how it is shown: font, size, weight and slant, box\n"
      "metrics, drawn or annotated underline/strikethrough/highlight, fill\n"
      "color, visibility, writing mode.",
      nb::is_final(), nb::type_slots(kSpanSlots));
  // Captured by value in the getters below, because they run long after this function has
  // returned.
  auto f = [](float v) { return static_cast<double>(v); };
  // text is the getter slot above; the other 34 attributes in their order.
  span.def_prop_ro(
          "logical", [](PySpan& s) { return s.span.logical; },
          "`text` is already in reading order: it came from a /ReversedChars sequence or\n"
          "an /ActualText replacement and must not be reversed again.")
      .def_prop_ro(
          "x", [f](PySpan& s) { return f(s.span.x); }, "x of the span origin.")
      .def_prop_ro(
          "y", [f](PySpan& s) { return f(s.span.y); }, "y of the span baseline (raised by the text rise).")
      .def_prop_ro(
          "end_x", [f](PySpan& s) { return f(s.span.end_x); }, "x after the last glyph's advance.")
      .def_prop_ro(
          "end_y", [f](PySpan& s) { return f(s.span.end_y); },
          "y after the last glyph's advance: `y` for upright text, the far end of the run\n"
          "for text turned a quarter.")
      .def_prop_ro(
          "rotation", [](PySpan& s) { return s.span.rotation; },
          "The page rotation (0, 90, 180 or 270, clockwise) under which the span reads\n"
          "upright; text running bottom to top is 90.")
      .def_prop_ro(
          "glyph_x",
          [](PySpan& s) {
            // A new list is built at each read, so changing it in Python leaves the span as it
            // was, and a loop should read the attribute once.
            nb::list out;
            for (float g : s.span.glyph_x) out.append(static_cast<double>(g));
            return out;
          },
          "x where each character's glyph starts, one entry per character of `text`;\n"
          "empty when the text has no character at U+0300 or above.")
      .def_prop_ro(
          "size", [f](PySpan& s) { return f(s.span.size); }, "The effective font size.")
      .def_prop_ro(
          "font", [](PySpan& s) { return str_of(s.span.font); }, "The font resource name, such as F1.")
      .def_prop_ro(
          "font_name", [](PySpan& s) { return str_of(s.span.font_name); },
          "The font's /BaseFont as written, subset prefix included, else the font\n"
          "descriptor's /FontName; empty when the file names the font nowhere.")
      .def_prop_ro(
          "page", [](PySpan& s) { return s.span.page; }, "0-based index of the page the span came from.")
      .def_prop_ro(
          "bbox", [](PySpan& s) { return rect(s.span.bbox); },
          "`(x0, y0, x1, y1)`: origin to advance along the run, the font's descent to its\n"
          "ascent across it.")
      .def_prop_ro(
          "ascent", [f](PySpan& s) { return f(s.span.ascent); }, "Height of the box above the baseline.")
      .def_prop_ro(
          "descent", [f](PySpan& s) { return f(s.span.descent); },
          "Depth of the box below the baseline, zero or negative.")
      .def_prop_ro(
          "bold", [](PySpan& s) { return s.span.bold; },
          "Bold, from font-descriptor evidence with a /BaseFont-name fallback.")
      .def_prop_ro(
          "italic", [](PySpan& s) { return s.span.italic; }, "Italic, by the same rule.")
      .def_prop_ro(
          "monospace", [](PySpan& s) { return s.span.monospace; }, "The font descriptor's FixedPitch flag.")
      .def_prop_ro(
          "serif", [](PySpan& s) { return s.span.serif; }, "The font descriptor's Serif flag.")
      .def_prop_ro(
          "font_family", [](PySpan& s) { return str_of(s.span.font_family); },
          "The family the font descriptor's /FontFamily states; empty when it states none.")
      .def_prop_ro(
          "font_stretch",
          [](PySpan& s) -> nb::object {
            const char* t = stretch_text(s.span.font_stretch);
            return t ? nb::object(nb::str(t)) : nb::none();
          },
          "The width the font descriptor's /FontStretch states (\"ultra-condensed\" to\n"
          "\"ultra-expanded\"); None when it states none or an unknown name.")
      .def_prop_ro(
          "font_weight",
          [](PySpan& s) -> nb::object {
            // The test is for presence, not for the number: a stated weight of 0 comes out as 0.0,
            // not None.
            return s.span.font_weight ? nb::object(nb::float_(static_cast<double>(*s.span.font_weight))) : nb::none();
          },
          "The weight the font descriptor's /FontWeight states, such as 700.0; None when\n"
          "it states none.")
      .def_prop_ro(
          "underline", [](PySpan& s) { return s.span.underline; },
          "A drawn ruling just below the baseline, or an /Underline or /Squiggly\n"
          "annotation, underlines the span.")
      .def_prop_ro(
          "strikethrough", [](PySpan& s) { return s.span.strikethrough; },
          "A drawn ruling or a /StrikeOut annotation crosses the span.")
      .def_prop_ro(
          "highlight", [](PySpan& s) { return s.span.highlight; },
          "A filled, coloured rectangle behind most of the span, or a /Highlight\n"
          "annotation, highlights it.")
      .def_prop_ro(
          "highlight_color", [](PySpan& s) { return rgb(s.span.highlight_color); },
          "The highlight's colour as RGB in [0, 1]; None without a highlight and for an\n"
          "annotation without a colour.")
      .def_prop_ro(
          "rise", [f](PySpan& s) { return f(s.span.rise); },
          "The text rise the span was shown under; positive above the baseline.")
      .def_prop_ro(
          "vertical", [](PySpan& s) { return s.span.vertical; }, "Writing mode 1: the text advances downward.")
      .def_prop_ro(
          "invisible", [](PySpan& s) { return s.span.invisible; },
          "Shown under text render mode 3 or 7, which paint nothing.")
      .def_prop_ro(
          "color", [](PySpan& s) { return rgb(s.span.color); },
          "The fill colour as RGB in [0, 1]; None for pattern fills.")
      .def_prop_ro(
          "artifact",
          [](PySpan& s) -> nb::object {
            if (!s.span.artifact) return nb::none();
            return str_of(text::artifact_kind_name(s.span.artifact->kind));
          },
          "The class of the /Artifact sequence the span was shown inside (\"Pagination\",\n"
          "\"Layout\", \"Page\", \"Background\" or \"Artifact\"); None for real content.")
      .def_prop_ro(
          "artifact_subtype",
          [](PySpan& s) { return s.span.artifact ? opt_str(s.span.artifact->subtype) : nb::none(); },
          "The artifact's /Subtype, such as Header, Footer or Watermark; None without one.")
      .def_prop_ro(
          "alt", [](PySpan& s) { return opt_str(s.span.alt); },
          "The alternate description that applies: the marked-content sequence's /Alt, else\n"
          "under structure-tree order the nearest structure element's.")
      .def_prop_ro(
          "lang", [](PySpan& s) { return opt_str(s.span.lang); },
          "The language of the text, found the same way; None leaves the document's own.")
      .def_prop_ro(
          "expansion", [](PySpan& s) { return opt_str(s.span.expansion); },
          "The expansion of an abbreviation or acronym, found the same way.")
      .def("__repr__", [](PySpan& s) {
        std::string r = "Span(page=" + std::to_string(s.span.page) + ", text=" + core::quoted(s.span.text) +
                        ", font_name=" + core::quoted(s.span.font_name) + ")";
        // Returned through str_of rather than as a std::string, whose conversion is strict: a byte
        // that is not valid UTF-8 would make repr() itself raise.
        return str_of(r);
      });
  add_export(m, "Span", span);

  auto iter = nb::class_<PySpanIter>(
      m, "SpanIter",
      "Lazy sync iterator over a document's styled spans, returned by\n"
      "`Document.spans()`. Buffers one page's spans at a time; each page is\n"
      "extracted with the GIL released on a private materialization of the\n"
      "document, with one font cache shared across the walk.",
      nb::is_final(), nb::type_slots(kSpanIterSlots));
  add_export(m, "SpanIter", iter);
}

void register_placed_image_class(nb::module_& m) {
  auto cls = nb::class_<PyPlacedImage>(m, "PlacedImage", "Where a page draws one image.", nb::is_final());
  cls.def_prop_ro(
         "page", [](PyPlacedImage& p) { return p.image.page; }, "0-based index of the page the image is drawn on.")
      .def_prop_ro(
          "bbox", [](PyPlacedImage& p) { return rect(p.image.bbox); },
          "`(x0, y0, x1, y1)`: the box around the image's outline on the page, y up, not\n"
          "clipped to the page.")
      .def_prop_ro(
          "width", [](PyPlacedImage& p) { return p.image.width; }, "Native width in pixels; 0 when unknown.")
      .def_prop_ro(
          "height", [](PyPlacedImage& p) { return p.image.height; }, "Native height in pixels; 0 when unknown.")
      .def_prop_ro(
          "stencil", [](PyPlacedImage& p) { return p.image.stencil; },
          "A 1-bit stencil mask that paints the fill colour (/ImageMask true).")
      .def_prop_ro(
          "inline", [](PyPlacedImage& p) { return p.image.inline_image; },
          "Drawn by an inline image (BI ... ID ... EI) rather than by Do.")
      .def("__repr__", [](PyPlacedImage& p) {
        const core::Rect& b = p.image.bbox;
        // The box is written with 32-bit shortest digits, so it can look shorter than the `bbox`
        // attribute, which gives the same floats widened to double.
        return "PlacedImage(page=" + std::to_string(p.image.page) + ", bbox=(" + plain_float(b.x0) + ", " +
               plain_float(b.y0) + ", " + plain_float(b.x1) + ", " + plain_float(b.y1) +
               "), width=" + std::to_string(p.image.width) + ", height=" + std::to_string(p.image.height) + ")";
      });
  add_export(m, "PlacedImage", cls);
}

void add_document_span_methods(nb::class_<PyDocument>& cls) {
  cls.def(
      "spans",
      [](PyDocument& d, nb::handle pages, nb::handle reading_order) {
        const text::ReadingOrder order = order_arg(reading_order);
        core::DocumentSeed seed;
        size_t count;
        {
          // The seed and the page count are taken under one hold of the mutex, so they describe
          // the same state of the document. The walk then works from the seed and does not take
          // this mutex again.
          std::lock_guard lock(d.shared->mutex);
          seed = d.shared->doc.seed();
          count = d.shared->doc.page_count();
        }
        // A plain pointer, because the take_ownership policy below hands it to Python, which
        // deletes it later. Until the return nothing else owns it, hence the delete when the page
        // list is refused.
        auto it = new PySpanIter;
        try {
          it->pages = pages_arg(pages, count);
        } catch (...) {
          delete it;
          throw;
        }
        it->seed = std::move(seed);
        it->order = order;
        // No page has been read yet: extraction starts with the first next(), and a page's error
        // is raised there rather than by this call.
        return it;
      },
      "pages"_a = nb::none(), nb::kw_only(), "reading_order"_a = "content", nb::rv_policy::take_ownership,
      "spans($self, pages=None, *, reading_order=\"content\")\n--\n\n"
      "A lazy walk of the styled text spans of the pages (all, or the 0-based indexes\n"
      "given, in their order), page by page. Each step releases the GIL and runs on a\n"
      "private materialization of the document; one font cache is shared across the\n"
      "walk, so a font is loaded once for the document.");
}

void add_page_text_methods(nb::class_<PyPage>& cls) {
  cls.def(
         "spans",
         [](PyPage& p, nb::handle reading_order) {
           // Read before the lock is released, since it inspects a Python object; a bad value
           // raises before any extraction starts.
           const text::ReadingOrder order = order_arg(reading_order);
           // Declared outside the block so that the result outlives the release of the lock; the
           // optional lets it start out empty.
           std::optional<core::Result<text::SpansResult>> r;
           {
             // Declared before the document, so it is destroyed after it: the document is torn
             // down while the interpreter lock is still free for other threads.
             ReleasedLock release;
             // Each call builds its own document from a clone, which leaves the page's seed for
             // later calls and lets several threads extract from one page without sharing a
             // document.
             core::Document doc = core::Document::from_seed(p.seed.clone());
             r = text::extract_spans_reporting_cached(doc, p.rec(), p.index, p.shared->font_cache, order,
                                                      fill_spaces());
           }
           // The star opens the optional, and the test is on the result inside it. The throw waits
           // until the lock is held again.
           if (!*r) throw pdf_err(r->error());
           // Only the spans are passed on; the other half of the result pair is dropped here.
           return span_list(std::move((*r)->first));
         },
         nb::kw_only(), "reading_order"_a = "content",
         "spans($self, *, reading_order=\"content\")\n--\n\n"
         "The page's styled text spans in the reading order given (the content stream's\n"
         "order by default). Lenient like extract_text: unreadable content yields no spans\n"
         "rather than raising.")
      .def(
          "images",
          [](PyPage& p) {
            std::optional<core::Result<text::ImagesResult>> r;
            {
              ReleasedLock release;
              core::Document doc = core::Document::from_seed(p.seed.clone());
              // Uses the same font cache as `spans`, so a font loaded by either method can serve
              // the other.
              r = text::placed_images_reporting_cached(doc, p.rec(), p.index, p.shared->font_cache, fill_spaces());
            }
            if (!*r) throw pdf_err(r->error());
            return placed_image_list((*r)->images);
          },
          "images($self)\n--\n\n"
          "Where the page draws each image, in drawing order, without decoding any: one\n"
          "PlacedImage per draw; images that optional content turns off are left out,\n"
          "stencil masks are included.");
}

}  // namespace quorvel::py
