/*
 * Binds a loaded document to Python: it opens one from a path or from bytes, hands out pages by
 * index and walks the file's elements lazily. Opening parses the bytes into a SharedDocument,
 * which the pages and element iterators made from it co-own, so they outlive the Document object.
 * The page count, the page lookup and the parsing step take its mutex, while a page's properties
 * read the record in the page's own seed. The iterator first tries for an item that is ready and
 * otherwise parses with the interpreter lock released. Element must be registered before the first
 * one is yielded.
 */
#include "py/document.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/linearization.h"
#include "py/convert.h"
#include "py/errors.h"
#include "py/files.h"
#include "py/module.h"
#include "py/document_catalog.h"
#include "py/page_images.h"
#include "py/records.h"
#include "py/records/document.h"
#include "py/render.h"
#include "py/spans.h"
#include "py/text_layout.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {
namespace {

// Turns a str, bytes or path object into the raw bytes of a file name. PyOS_FSPath gives a new
// reference to a str or a bytes; a str is then encoded, so both forms end as bytes copied out by
// length. An error raised by the path protocol is replaced by a TypeError naming the argument.
std::string fs_path(nb::handle path) {
  PyObject* p = PyOS_FSPath(path.ptr());
  if (!p) {
    PyErr_Clear();
    throw nb::type_error("argument 'path': expected str or os.PathLike");
  }
  // Holds the reference behind `p`, so the throws below release it. Assigning the encoded name
  // drops the str, which is why `p` is pointed at the new object straight after.
  nb::object owned = nb::steal(p);
  if (PyUnicode_Check(p)) {
    // As open() does: the file-system encoding, so that a name that is not
    // UTF-8 (decoded with surrogate escapes) names the same file.
    owned = nb::steal(PyUnicode_EncodeFSDefault(p));
    if (!owned) throw nb::python_error();
    p = owned.ptr();
  }
  if (!PyBytes_Check(p)) throw nb::type_error("argument 'path': expected str or os.PathLike");
  return std::string(PyBytes_AS_STRING(p), static_cast<size_t>(PyBytes_GET_SIZE(p)));
}

// Builds the document in the storage at `self`, which nanobind has allocated but not constructed;
// nothing is written there until reading and parsing have succeeded. The path and password types
// are checked before the one-source rule, so Document(3, data=b"x") complains about the path's
// type, not about two sources.
void init_document(PyDocument* self, nb::handle path, nb::handle data, nb::handle password) {
  std::optional<std::string> path_text;
  if (!path.is_none()) path_text = fs_path(path);
  std::string pw;
  if (!password.is_none()) {
    if (!PyUnicode_Check(password.ptr())) throw nb::type_error("argument 'password': expected str");
    pw = utf8_arg(password, "password");
  }
  // Both sides are true when both arguments are given and both are false when neither is, so
  // equality is the error in either case. A path alone compares true with false and goes on.
  if (path_text.has_value() == !data.is_none()) {
    throw nb::value_error("Document() takes exactly one of `path` or `data`");
  }
  core::Bytes bytes;
  if (path_text) {
    // Without the lock: a pipe waits for its writer, which may be this
    // process's own thread.
    std::optional<core::Result<core::Bytes>> read;
    {
      ReleasedLock release;
      read.emplace(read_file(*path_text));
    }
    // Unwrapped after the block has taken the interpreter lock back, because a failed read becomes
    // a Python exception. The optional lets the result outlive the block.
    bytes = unwrap(std::move(*read));
  } else {
    bytes = core::Bytes(byte_arg(data));
  }
  // No document mutex is needed here: the document is still local, so no other thread can reach
  // it.
  core::Document doc = unwrap(core::Document::load_with_password(std::move(bytes), pw));
  // The render cache comes from the member's default initializer, one for each Document object,
  // and get_page() passes it on to the pages.
  new (self) PyDocument{std::make_shared<SharedDocument>(std::move(doc))};
}

// Serves both len() and the `page_count` property. It waits for the mutex while holding the
// interpreter lock, which is why step() frees its mutexes before it asks for that lock again.
size_t page_count(PyDocument& d) {
  std::lock_guard lock(d.shared->mutex);
  return d.shared->doc.page_count();
}

// Accepts a negative index, counted from the end. With 5 pages, -1 becomes 4, while -6 becomes -1
// and is refused. An argument that is no integer, or too large for 64 bits, leaves `i` empty and
// ends in the same IndexError as an index past the end.
PyPage get_page(PyDocument& d, nb::handle index) {
  std::unique_lock lock(d.shared->mutex);
  size_t n = d.shared->doc.page_count();
  std::optional<int64_t> i;
  if (PyObject* num = PyNumber_Index(index.ptr())) {
    long long v = PyLong_AsLongLong(num);
    Py_DECREF(num);
    // -1 is a valid index as well as the failure value of PyLong_AsLongLong, so only -1 with an
    // error pending counts as a failure.
    if (!(v == -1 && PyErr_Occurred())) i = v;
  }
  // Drops the error either conversion may have left, so that the IndexError below takes its place.
  PyErr_Clear();
  if (i && *i < 0) *i += static_cast<int64_t>(n);
  if (!i || *i < 0 || static_cast<uint64_t>(*i) >= n) {
    // Unlocked before str(), which can run the argument's own Python code: that code may use this
    // document, and the mutex is not recursive. The message shows the argument as given, -6 rather
    // than the adjusted -1.
    lock.unlock();
    std::string shown = nb::str(index).c_str();
    std::string msg = "page index " + shown + " out of range (" + std::to_string(n) + " pages)";
    throw nb::index_error(msg.c_str());
  }
  core::DocumentSeed seed = d.shared->doc.seed();
  lock.unlock();
  size_t at = static_cast<size_t>(*i);
  // PyPage::rec() indexes the seed's list without a check, so the position is tested against that
  // list too and not just against page_count().
  if (at >= seed.pages->size()) throw pdf_err(core::Error(core::err::PageNotFound{at, seed.pages->size()}));
  return PyPage{std::move(seed), at, d.shared, d.render_cache};
}

nb::tuple box(const core::Rect& r) {
  return nb::make_tuple(static_cast<double>(r.x0), static_cast<double>(r.y0), static_cast<double>(r.x1),
                        static_cast<double>(r.y1));
}

nb::object span_of(const core::Span& s) { return nb::make_tuple(s.start, s.end); }

// The branch is picked at compile time. The listed types answer None without a `span` being
// touched; an alternative outside the list must have a `span` member or this does not compile.
nb::object element_span(const core::Element& e) {
  using namespace core::element;
  return std::visit(
      [](const auto& v) -> nb::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PageStart> || std::is_same_v<T, Font> || std::is_same_v<T, Image> ||
                      std::is_same_v<T, Annotation>) {
          return nb::none();
        } else {
          return span_of(v.span);
        }
      },
      e);
}

// The default is the reverse of element_span(): an alternative that is not listed gives None, so a
// new element type with a reference has to be added here by hand.
nb::object element_ref(const core::Element& e) {
  using namespace core::element;
  return std::visit(
      [](const auto& v) -> nb::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, IndirectObject> || std::is_same_v<T, PageStart> ||
                      std::is_same_v<T, Font> || std::is_same_v<T, Image> || std::is_same_v<T, Annotation>) {
          return ref_to_py(v.ref);
        } else {
          return nb::none();
        }
      },
      e);
}

// Fonts and images carry an optional page, and the test is on its presence, not its value: page 0
// comes out as 0, and None means that no page was recorded.
nb::object element_page(const core::Element& e) {
  using namespace core::element;
  return std::visit(
      [](const auto& v) -> nb::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PageStart>) {
          return nb::int_(v.index);
        } else if constexpr (std::is_same_v<T, Font> || std::is_same_v<T, Image>) {
          return v.page ? nb::object(nb::int_(*v.page)) : nb::none();
        } else if constexpr (std::is_same_v<T, Annotation> || std::is_same_v<T, ContentOp>) {
          return nb::int_(v.page);
        } else {
          return nb::none();
        }
      },
      e);
}

// Converts the payload afresh, so changing a returned dict does not alter the element. An
// alternative without a branch falls through to None, and a new one would do so without a compile
// error.
nb::object element_value(const core::Element& e) {
  using namespace core::element;
  return std::visit(
      [](const auto& v) -> nb::object {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Header>) {
          return nb::str((std::to_string(v.major) + "." + std::to_string(v.minor)).c_str());
        } else if constexpr (std::is_same_v<T, IndirectObject>) {
          return object_to_py(v.object);
        } else if constexpr (std::is_same_v<T, XrefSection>) {
          nb::dict d;
          d["kind"] = v.is_stream ? "stream" : "table";
          d["entries"] = nb::int_(v.entries);
          return d;
        } else if constexpr (std::is_same_v<T, Trailer>) {
          return dict_to_py(v.dict);
        } else if constexpr (std::is_same_v<T, StartXref>) {
          return nb::int_(v.offset);
        } else if constexpr (std::is_same_v<T, Font>) {
          nb::dict d;
          // The length is passed so that a name with a zero byte inside is not cut short there.
          d["subtype"] = nb::str(v.subtype.c_str(), v.subtype.size());
          d["base_font"] = v.base_font ? nb::object(nb::str(v.base_font->c_str(), v.base_font->size())) : nb::none();
          return d;
        } else if constexpr (std::is_same_v<T, Image>) {
          nb::dict d;
          d["width"] = nb::int_(v.width);
          d["height"] = nb::int_(v.height);
          return d;
        } else if constexpr (std::is_same_v<T, Annotation>) {
          nb::dict d;
          d["subtype"] = nb::str(v.subtype.c_str(), v.subtype.size());
          return d;
        } else if constexpr (std::is_same_v<T, ContentOp>) {
          std::string text = core::debug_text(v.op);
          return nb::str(text.c_str(), text.size());
        } else {
          return nb::none();  // eof, page
        }
      },
      e);
}

// The kind names as interned strs, made once: reading `kind` allocates nothing.
nb::object kind_str(const core::Element& e) {
  // One slot for each alternative of the variant, indexed by e.index(). Interning may swap the
  // object, hence the slot's address is passed; a failed creation leaves the slot null, and the
  // next read tries again.
  static PyObject* names[std::variant_size_v<core::Element>] = {};
  PyObject*& slot = names[e.index()];
  if (!slot) {
    std::string_view n = core::element_kind_name(e);
    slot = PyUnicode_FromStringAndSize(n.data(), static_cast<Py_ssize_t>(n.size()));
    if (!slot) throw nb::python_error();
    PyUnicode_InternInPlace(&slot);
  }
  // Adds a reference for the caller; the slot keeps its own, so the cached name is never freed.
  return nb::borrow(slot);
}

// Does not go by truth value: 1, 0 and None are refused, so elements(physical=1) raises TypeError.
bool strict_bool(nb::handle h, const char* name) {
  if (!PyBool_Check(h.ptr())) {
    std::string msg = std::string("argument '") + name + "': expected bool";
    throw nb::type_error(msg.c_str());
  }
  return h.ptr() == Py_True;
}

// Keeps "no selection given" (nullopt) apart from a selection that happens to be empty.
std::optional<std::vector<size_t>> page_list(nb::handle pages) {
  if (pages.is_none()) return std::nullopt;
  return page_indexes_arg(pages, false);
}

// Items the walker has already prepared need neither the document nor a
// release of the interpreter lock: a page's content operations go out at
// the cost of a move.
std::optional<core::Result<core::Element>> prepared(PyElementIter& it) {
  // Only tries the lock, because the caller holds the interpreter lock and waiting for a thread
  // inside step() would stall other Python threads. A busy lock and an empty store both give
  // nullopt, and both send the caller to step().
  std::unique_lock walker_lock(it.mutex, std::try_to_lock);
  if (!walker_lock.owns_lock()) return std::nullopt;
  return it.walker.next_prepared();
}

std::optional<core::Result<core::Element>> step(PyElementIter& it) {
  // The order matters: destructors run in reverse, so both mutexes are free before this thread
  // waits for the interpreter lock. Otherwise it could hold the document mutex while the thread
  // with the interpreter lock waits for that mutex in page_count().
  ReleasedLock release;
  std::lock_guard doc_lock(it.shared->mutex);
  std::lock_guard walker_lock(it.mutex);
  return it.walker.next();
}

// The iterator slot itself rather than a __next__ method: no method lookup,
// no argument parsing, and the end is a plain NULL without an exception.
PyObject* element_iter_next(PyObject* self) {
  // The interpreter calls this through a C slot, so C++ exceptions are turned into Python errors
  // here. NULL with no error set means the end; NULL with one set means failure.
  try {
    PyElementIter& it = *nb::inst_ptr<PyElementIter>(self);
    auto item = prepared(it);
    if (!item) item = step(it);
    if (!item) return nullptr;
    // Two layers: the outer optional is empty at the end of the walk, the inner result holds
    // either an element or a parse error.
    if (!*item) {
      PyErr_SetString(pdf_error_type(), ("parse: " + item->error().display()).c_str());
      return nullptr;
    }
    // The class is looked up once; each element is constructed in place.
    static PyObject* element_type = nb::type<PyElement>().ptr();
    // Marked ready only after the element has been constructed in place, so nanobind does not run
    // a destructor on raw storage if something throws in between.
    nb::object inst = nb::inst_alloc(element_type);
    new (nb::inst_ptr<PyElement>(inst)) PyElement{std::move(**item)};
    nb::inst_mark_ready(inst);
    return inst.release().ptr();
  } catch (...) {
    set_error_from_current();
  }
  return nullptr;
}

// `kind` is read once per element in most loops: a plain getter slot skips
// the binding layer's call machinery.
PyObject* element_kind_get(PyObject* self, void*) {
  try {
    // release() hands the new reference to the interpreter, which then owns it.
    return kind_str(nb::inst_ptr<PyElement>(self)->element).release().ptr();
  } catch (nb::python_error& e) {
    e.restore();
  }
  return nullptr;
}

// The type's descriptors keep pointing into this table, so it needs static storage; the null entry
// ends it.
PyGetSetDef kElementGetSet[] = {
    {"kind", element_kind_get, nullptr,
     "The element kind: \"header\", \"object\", \"xref\", \"trailer\", \"startxref\", \"eof\",\n"
     "\"page\", \"font\", \"image\", \"annotation\" or \"content_op\".",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kElementSlots[] = {
    {Py_tp_getset, kElementGetSet},
    {0, nullptr},
};

// iter() gives back the same object, so a second loop over it goes on where the first one stopped.
PyType_Slot kElementIterSlots[] = {
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(element_iter_next)},
    {0, nullptr},
};

}  // namespace

void register_document_class(nb::module_& m) {
  auto document = nb::class_<PyDocument>(m, "Document",
                                         "Document(path=None, *, data=None, password=\"\")\n--\n\n"
                                         "A loaded PDF document.",
                                         nb::is_final());
  document
      .def(
          "__init__",
          [](PyDocument* self, nb::handle path, nb::handle data, nb::handle password) {
            init_document(self, path, data, password);
          },
          "path"_a = nb::none(), nb::kw_only(), "data"_a = nb::none(), "password"_a = "")
      .def("__len__", &page_count)
      .def("__getitem__", &get_page, nb::arg("index").none())
      .def_prop_ro("page_count", &page_count, "Number of pages in the document.")
      .def_prop_ro(
          "version",
          [](PyDocument& d) {
            std::lock_guard lock(d.shared->mutex);
            auto v = d.shared->doc.version();
            return std::to_string(v.major) + "." + std::to_string(v.minor);
          },
          "The PDF version from the file header, such as \"1.7\".")
      .def(
          "is_linearized",
          [](PyDocument& d) {
            std::lock_guard lock(d.shared->mutex);
            const core::Bytes& file = d.shared->doc.bytes();
            auto lin = core::linearization_dictionary(file.span());
            // An example: a dictionary that states 5000 bytes in a file grown to 5200 by an
            // appended update gives False, although linearization() still returns that dictionary.
            return lin && lin->file_length == file.size();
          },
          "is_linearized($self)\n--\n\n"
          "Whether the file is linearized and its parameter dictionary still describes it\n"
          "(an update appended after linearization makes it ordinary PDF).")
      .def(
          "linearization",
          [](PyDocument& d) -> nb::object {
            // Declared outside the block so that the mutex is released before the Python record is
            // made.
            std::optional<core::Linearization> lin;
            {
              std::lock_guard lock(d.shared->mutex);
              lin = core::linearization_dictionary(d.shared->doc.bytes().span());
            }
            if (!lin) return nb::none();
            return nb::cast(PyLinearization{std::move(*lin)});
          },
          "linearization($self)\n--\n\n"
          "The linearization parameter dictionary, the first object of a linearized\n"
          "file, as written; None when the file has none.")
      .def(
          "elements",
          [](PyDocument& d, nb::handle physical, nb::handle logical, nb::handle pages, nb::handle content_ops) {
            // The arguments are checked here, so a bad one raises at the call to elements() and
            // not at the first item.
            core::ElementOptions opts;
            opts.physical = strict_bool(physical, "physical");
            opts.logical = strict_bool(logical, "logical");
            opts.pages = page_list(pages);
            opts.content_ops = strict_bool(content_ops, "content_ops");
            // Python becomes the owner through the return policy below. The iterator copies the
            // shared pointer, so a walk keeps the document alive by itself.
            return new PyElementIter(d.shared, std::move(opts));
          },
          nb::kw_only(), "physical"_a = true, "logical"_a = true, "pages"_a = nb::none(), "content_ops"_a = false,
          nb::rv_policy::take_ownership,
          "elements($self, *, physical=True, logical=True, pages=None, content_ops=False)\n--\n\n"
          "A lazy walk of the physical file structure in file order, then the logical\n"
          "document structure in document order; nothing is parsed or decoded before\n"
          "it is yielded.");
  add_document_render_methods(document);
  add_document_layout_methods(document);
  add_document_span_methods(document);
  add_catalog_methods(document);
  add_export(m, "Document", document);
}

void register_page_classes(nb::module_& m) {
  auto page = nb::class_<PyPage>(m, "Page", "A single page of a document.", nb::is_final());
  // These properties read the record in the page's seed and take no mutex. A 612 by 792 crop box
  // with rotation 90 reports width 792 and height 612, while the boxes stay unrotated.
  page.def_prop_ro(
          "number", [](PyPage& p) { return p.index; }, "0-based page index.")
      .def_prop_ro(
          "width", [](PyPage& p) { return static_cast<double>(page_size(p.rec()).first); },
          "Page width in points (after rotation).")
      .def_prop_ro(
          "height", [](PyPage& p) { return static_cast<double>(page_size(p.rec()).second); },
          "Page height in points (after rotation).")
      .def_prop_ro(
          "rotation", [](PyPage& p) { return p.rec().rotation; }, "Page rotation in degrees: 0, 90, 180 or 270.")
      .def_prop_ro(
          "media_box", [](PyPage& p) { return box(p.rec().media_box); },
          "The media box `(x0, y0, x1, y1)` in unrotated PDF user space;\n"
          "US Letter (0, 0, 612, 792) when the file declares none.")
      .def_prop_ro(
          "crop_box", [](PyPage& p) { return box(p.rec().crop_box); },
          "The crop box, clipped to the media box; defaults to the media box.")
      .def_prop_ro(
          "bleed_box", [](PyPage& p) { return box(p.rec().bleed_box); },
          "The bleed box, clipped to the media box; defaults to the crop box.")
      .def_prop_ro(
          "trim_box", [](PyPage& p) { return box(p.rec().trim_box); },
          "The trim box, clipped to the media box; defaults to the crop box.")
      .def_prop_ro(
          "art_box", [](PyPage& p) { return box(p.rec().art_box); },
          "The art box, clipped to the media box; defaults to the crop box.");
  add_page_render_methods(page);
  add_page_image_methods(page);
  add_page_layout_methods(page);
  add_page_text_methods(page);
  add_page_catalog_methods(page);
  add_export(m, "Page", page);

  auto element = nb::class_<PyElement>(
      m, "Element",
      "One element of a PDF: physical file structure (header, indirect\n"
      "objects, xref sections, trailer, startxref, eof \u2014 always with byte\n"
      "spans) or logical document structure (pages, fonts, images,\n"
      "annotations, content ops).",
      nb::is_final(), nb::type_slots(kElementSlots)
#if NB_VERSION_MAJOR > 3 || (NB_VERSION_MAJOR == 3 && NB_VERSION_MINOR >= 1)
      // Elements come and go by the hundred thousand: dead ones are kept
      // for reuse instead of freed and registered again.
      ,
      nb::pooled()
#endif
  );
  // `kind` is missing from these definitions because it comes from the getter table in
  // kElementSlots.
  element
      .def_prop_ro(
          "span", [](PyElement& e) { return element_span(e.element); },
          "`(start, end)`: for physical elements the range in the file, for content\n"
          "operations the range within the page's decoded, concatenated content;\n"
          "None for other logical elements.")
      .def_prop_ro(
          "ref", [](PyElement& e) { return element_ref(e.element); },
          "The `(num, gen)` object reference, where applicable.")
      .def_prop_ro(
          "page", [](PyElement& e) { return element_page(e.element); },
          "The 0-based page index for logical elements, None otherwise.")
      .def(
          "value", [](PyElement& e) { return element_value(e.element); },
          "value($self)\n--\n\nThe element's payload as plain Python data, converted on each call.");
  add_export(m, "Element", element);

  // No constructor is bound, so Python code cannot make an iterator directly; it comes from
  // Document.elements().
  auto iter = nb::class_<PyElementIter>(m, "ElementIter",
                                        "Sync iterator over a document's elements, returned by\n"
                                        "`Document.elements()`.",
                                        nb::is_final(), nb::type_slots(kElementIterSlots));
  add_export(m, "ElementIter", iter);
}

}  // namespace quorvel::py
