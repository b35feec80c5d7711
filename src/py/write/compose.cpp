/*
 * Builds the Python classes that describe a document's content and registers them with the module.
 * Each constructor converts and checks its arguments in local variables and builds the C++ value
 * in place only when all have passed, so a failed call leaves nothing half stored. Composing with
 * | returns a new page that holds a reference to the added object, through ItemList, which lets a
 * chain of pages share one Python list. Pages, bookmarks and outlines hold Python references, so
 * they carry garbage-collector slots. Both registration functions put their classes in the module
 * passed in, and the first reads the default font from it, so Standard14 must be registered
 * earlier.
 */
#include "py/write/compose.h"

#include <nanobind/stl/string.h>

#include <algorithm>
#include <utility>

#include "core/format.h"
#include "py/convert.h"
#include "py/errors.h"
#include "py/options.h"
#include "py/write/args.h"
#include "py/write/draw.h"
#include "py/write/module.h"
#include "py/write/standard14.h"
#include "write/image.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py::write {
namespace {

// The type is checked before the cast so that a wrong object gives a TypeError naming the font
// argument, not a cast failure. The enum value is stored as a single byte.
uint8_t font_arg(nb::handle h) {
  if (!nb::isinstance<PyStandard14>(h)) raise_type("font", "Standard14", h);
  return static_cast<uint8_t>(nb::cast<const PyStandard14&>(h).font);
}

// None becomes an empty optional, which keeps "no color given" distinct from black, (0, 0, 0).
Rgb color_arg(nb::handle h) {
  if (h.is_none()) return std::nullopt;
  return tuple_arg<3>(h, "color");
}

// Reports a word outside a fixed set as a TypeError that lists the accepted words. It does not
// return, so callers can use their code variable afterwards without another check.
[[noreturn]] void word_error(const char* what, const std::string& word, const char* accepted) {
  std::string msg = std::string("unknown ") + what + " " + core::quoted(word) + ": " + accepted;
  throw nb::type_error(msg.c_str());
}

// Drops a trailing ".0" so that whole numbers read naturally in messages: "612.0" becomes "612",
// while "595.5" stays as it is.
std::string shortest(double v) {
  std::string s = core::float_text(v);
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

// Accepts None (the default size), a string, or a tuple of exactly two numbers. A tuple of another
// length, or one holding something that is not a number, falls through to the TypeError at the
// end, while two numbers with unusable values give a ValueError.
quorvel::write::pdf::PageSize size_arg(nb::handle h) {
  using quorvel::write::pdf::PageSize;
  if (h.is_none()) return PageSize{};
  if (PyUnicode_Check(h.ptr())) return page_size_from_str(text_arg(h, "size"));
  if (PyTuple_Check(h.ptr()) && PyTuple_GET_SIZE(h.ptr()) == 2) {
    double w = PyFloat_AsDouble(PyTuple_GET_ITEM(h.ptr(), 0));
    double hh = PyFloat_AsDouble(PyTuple_GET_ITEM(h.ptr(), 1));
    // A failed conversion returns -1.0, which is also a possible input, so the error indicator
    // decides. It is cleared because the TypeError below replaces it with a message about the
    // whole argument.
    if (PyErr_Occurred()) {
      PyErr_Clear();
    } else {
      // The test is written as the negation of what is valid, so NaN is refused along with
      // infinities, zero and negatives. For example (0, 792) is reported as "got (0, 792)".
      if (!(std::isfinite(w) && w > 0 && std::isfinite(hh) && hh > 0)) {
        std::string msg = "page size must be two positive numbers of points, got (" + shortest(w) + ", " +
                          shortest(hh) + ")";
        throw nb::value_error(msg.c_str());
      }
      // The extent is checked on the doubles the caller passed, before they are narrowed to float,
      // and the text passed along lets the message quote them.
      check_page_extent(w, hh, "(" + shortest(w) + ", " + shortest(hh) + ")");
      return PageSize::custom(static_cast<float>(w), static_cast<float>(hh));
    }
  }
  std::string msg =
      "size must be a page size name, a '<width>x<height>' string or a (width, height) tuple of points, not " +
      type_name_of(h);
  throw nb::type_error(msg.c_str());
}

// Garbage-collector support for the classes that hold references: a draw
// object may hold the page it is composed onto.
template <class T, auto... Lists>
int traverse(PyObject* self, visitproc visit, void* arg) {
  // The collector can visit an object after its allocation but before __init__ has built the C++
  // value; its fields must not be read until then.
  if (!nb::inst_ready(self)) return 0;
  T* v = nb::inst_ptr<T>(self);
  auto visit_list = [&](const std::vector<nb::object>& list) {
    for (const nb::object& o : list) {
      // A moved-from nb::object is invalid and holds no reference, so there is nothing to report
      // for it.
      if (o.is_valid()) {
        int r = visit(o.ptr(), arg);
        if (r) return r;
      }
    }
    return 0;
  };
  // Visits the lists in turn and keeps the first nonzero result, after which the remaining lists
  // are skipped. The collector's protocol requires that result to be returned unchanged.
  int r = 0;
  ((r = r ? r : visit_list(v->*Lists)), ...);
  if (r) return r;
  // Instances of heap types own a reference to their type, so it must be reported too. Py_VISIT
  // uses the names visit and arg from the enclosing function, and those parameters cannot be
  // renamed.
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Breaks reference cycles. The old lists live on as temporaries until the whole fold has finished,
// so every field is already empty when the first reference is dropped and Python code run by that
// release cannot see a half-cleared object.
template <class T, auto... Lists>
int clear(PyObject* self) {
  T* v = nb::inst_ptr<T>(self);
  (std::exchange(v->*Lists, {}), ...);
  return 0;
}

// Reports the shared list and the type, not the items: the page owns one reference to the list,
// and the list reports its own elements. Visiting the items here would count references the page
// does not own.
int page_traverse(PyObject* self, visitproc visit, void* arg) {
  if (!nb::inst_ready(self)) return 0;
  if (int r = nb::inst_ptr<PyPage>(self)->items.traverse(visit, arg)) return r;
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Drops only this page's reference to the list. Other pages that share it keep their views.
int page_clear(PyObject* self) {
  nb::inst_ptr<PyPage>(self)->items.clear();
  return 0;
}

// The slot tables end with a zero entry and are passed to the class registrations below. A new
// field that holds Python references must be added to the traverse and clear functions, or cycles
// through it are not collected.
PyType_Slot page_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(page_traverse)},
                            {Py_tp_clear, reinterpret_cast<void*>(page_clear)},
                            {0, nullptr}};
// The member pointers tell the templates which vector to walk, here the child bookmarks.
PyType_Slot bookmark_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(traverse<PyBookmark, &PyBookmark::children>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear<PyBookmark, &PyBookmark::children>)},
    {0, nullptr}};
PyType_Slot outline_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(traverse<PyOutline, &PyOutline::bookmarks>)},
    {Py_tp_clear, reinterpret_cast<void*>(clear<PyOutline, &PyOutline::bookmarks>)},
    {0, nullptr}};

}  // namespace

size_t ItemList::size() const {
  // A collected cycle may have emptied the list under a view.
  if (!list_.is_valid()) return 0;
  // The list may be longer than this view, because later values append to it, or shorter once the
  // collector has cleared it. With count_ 2 and a list of 5 the view has 2 entries; with an
  // emptied list it has 0.
  return std::min(count_, static_cast<size_t>(PyList_GET_SIZE(list_.ptr())));
}

// Returns a borrowed reference without a bounds check, so i must be below size() and the list must
// stay alive while the handle is used.
nb::handle ItemList::operator[](size_t i) const {
  return PyList_GET_ITEM(list_.ptr(), static_cast<Py_ssize_t>(i));
}

// Returns a view one entry longer and leaves this one unchanged. If a holds [x], a|y appends in
// place and the list becomes [x, y]. A later a|z finds a list of 2 under a view of 1, so it copies
// [x] first and y does not appear in it.
ItemList ItemList::with(nb::handle x) const {
  ItemList out;
  const size_t n = size();
  // In-place growth is allowed only if this view ends exactly at the list's end. The n == count_
  // test also rules out a list the collector has emptied: there n and the list size are both 0,
  // but count_ is not.
  if (list_.is_valid() && n == count_ && static_cast<size_t>(PyList_GET_SIZE(list_.ptr())) == n) {
    out.list_ = list_;
  } else {
    // A slice is a new list with its own references to the first n items. An empty value has no
    // list yet, so its first | creates one.
    PyObject* copy = list_.is_valid() ? PyList_GetSlice(list_.ptr(), 0, static_cast<Py_ssize_t>(n)) : PyList_New(0);
    if (!copy) throw nb::python_error();
    out.list_ = nb::steal(copy);
  }
  // The append takes its own reference to x. If it fails, the exception leaves before a result
  // exists, and count_ is set only after success.
  if (PyList_Append(out.list_.ptr(), x.ptr()) != 0) throw nb::python_error();
  out.count_ = n + 1;
  return out;
}

int ItemList::traverse(visitproc visit, void* arg) const {
  if (list_.is_valid()) Py_VISIT(list_.ptr());
  return 0;
}

void ItemList::clear() {
  // Both fields are reset together, so the value becomes an ordinary empty one that can still be
  // composed onto.
  list_ = nb::object();
  count_ = 0;
}

// Releases the subtree with a work list in place of nested destructor calls, so stack use does not
// grow with the depth of the tree.
PyBookmark::~PyBookmark() {
  std::vector<nb::object> pending = std::move(children);
  while (!pending.empty()) {
    // The reference is moved out, not copied: a copy would raise the count to 2 and the test for
    // the last reference would fail.
    nb::object o = std::move(pending.back());
    pending.pop_back();
    // The last reference to a bookmark: its children move here first, so
    // dropping it frees no further level.
    if (Py_REFCNT(o.ptr()) == 1 && nb::isinstance<PyBookmark>(o)) {
      auto& b = nb::cast<PyBookmark&>(o);
      for (auto& k : b.children) pending.push_back(std::move(k));
      b.children.clear();
    }
  }
}

void register_compose_classes(nb::module_& m) {
  // Read once here and used as the default argument for Text and Paragraph.
  nb::object helvetica = m.attr("Standard14").attr("HELVETICA");
  // Sets the module name that Python shows for the class and uses to look it up, for example when
  // pickling by reference.
  auto set_module = [](nb::handle cls) { cls.attr("__module__") = kModuleName; };

  auto text = nb::class_<PyText>(m, "Text",
      "Text(value, at, font=..., size=12.0, color=None)\n--\n\nOne line of text at a baseline origin.");
  text.def(
      "__init__",
      [](PyText* self, nb::handle value, nb::handle at, nb::handle font, nb::handle size, nb::handle color) {
        // Conversions run in signature order, so with several bad arguments the first is reported.
        // The arguments are declared with none() so that None reaches these converters and gets an
        // error naming the argument.
        std::string v = text_arg(value, "value");
        auto a = tuple_arg<2>(at, "at");
        uint8_t f = font_arg(font);
        float s = positive_num_arg(size, "size");
        Rgb c = color_arg(color);
        new (self) PyText{std::move(v), a, f, s, c};
      },
      nb::arg("value").none(), nb::arg("at").none(), nb::arg("font").none() = helvetica,
      nb::arg("size").none() = 12.0, nb::arg("color").none() = nb::none());
  set_module(text);

  auto image = nb::class_<PyImage>(m, "Image",
      "Image(data, at, width=None, height=None)\n--\n\nA PNG or JPEG placed at a point, from a path or bytes.");
  image.def(
      "__init__",
      [](PyImage* self, nb::handle data, nb::handle at, nb::handle width, nb::handle height) {
        auto a = tuple_arg<2>(at, "at");
        auto w = opt_non_zero_num_arg(width, "width");
        auto h = opt_non_zero_num_arg(height, "height");
        std::variant<std::string, core::Bytes> d;
        // A str is a path and is stored as text; anything else must convert to bytes.
        if (PyUnicode_Check(data.ptr())) {
          d = text_arg(data, "data");
        } else {
          core::Bytes bytes;
          try {
            bytes = core::Bytes(byte_arg(data));
          } catch (const std::bad_alloc&) {
            // Running out of memory is passed on as it is, because the TypeError below would blame
            // the caller's argument for it.
            throw;
          } catch (const std::exception&) {
            // The failed conversion may have left a Python error set, which must not remain beside
            // the new TypeError.
            PyErr_Clear();
            std::string msg = "Image data must be str (path) or bytes, got " + type_name_of(data);
            throw nb::type_error(msg.c_str());
          }
          // A JPEG is embedded as it is, so one no reader could use is refused
          // here, where the caller made it; the walk decodes nothing.
          if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
            if (auto img = quorvel::write::ImageData::jpeg(bytes); !img) throw pdf_err(img.error());
          }
          d = std::move(bytes);
        }
        new (self) PyImage{std::move(d), a, w, h};
      },
      nb::arg("data").none(), nb::arg("at").none(), nb::arg("width").none() = nb::none(),
      nb::arg("height").none() = nb::none());
  set_module(image);

  auto link = nb::class_<PyLink>(m, "Link",
      "Link(rect, url=None, page=None)\n--\n\nA clickable rectangle to a URI or a page.");
  link.def(
      "__init__",
      [](PyLink* self, nb::handle rect, nb::handle url, nb::handle page) {
        auto r = tuple_arg<4>(rect, "rect");
        auto u = opt_text_arg(url, "url");
        auto p = opt_index_arg(page, "page");
        // These tests look at presence, not value, so page=0 counts as a target.
        if (u && p) throw nb::type_error("Link accepts only one of url or page, not both");
        if (!u && !p) throw nb::type_error("Link needs exactly one of url or page");
        std::variant<std::string, uint64_t> t;
        if (u) {
          t = std::move(*u);
        } else {
          t = *p;
        }
        new (self) PyLink{r, std::move(t)};
      },
      nb::arg("rect").none(), nb::arg("url").none() = nb::none(), nb::arg("page").none() = nb::none());
  set_module(link);

  auto para = nb::class_<PyParagraph>(m, "Paragraph",
      "Paragraph(text, rect, font=..., size=11.0, leading=None, align=\"left\", color=None)\n--\n\n"
      "Text wrapped greedily into a rectangle.");
  para.def(
      "__init__",
      [](PyParagraph* self, nb::handle text, nb::handle rect, nb::handle font, nb::handle size, nb::handle leading,
         nb::handle align, nb::handle color) {
        std::string t = text_arg(text, "text");
        auto r = tuple_arg<4>(rect, "rect");
        uint8_t f = font_arg(font);
        float s = positive_num_arg(size, "size");
        // A missing leading stays empty here, so it remains distinguishable from any number the
        // caller could give.
        auto l = opt_num_arg(leading, "leading");
        std::string a = text_arg(align, "align");
        Rgb c = color_arg(color);
        static const char* kAligns[] = {"left", "center", "right", "justify"};
        // The stored code is the word's position in the table, so "right" gives 2, and 255 means
        // no match. Reordering the table would change the meaning of the codes.
        uint8_t code = 255;
        for (uint8_t i = 0; i < 4; ++i) {
          if (a == kAligns[i]) code = i;
        }
        if (code == 255) word_error("paragraph align", a, "left, center, right or justify");
        new (self) PyParagraph{std::move(t), r, f, s, l, code, c};
      },
      nb::arg("text").none(), nb::arg("rect").none(), nb::arg("font").none() = helvetica,
      nb::arg("size").none() = 11.0, nb::arg("leading").none() = nb::none(), nb::arg("align").none() = "left",
      nb::arg("color").none() = nb::none());
  set_module(para);

  auto bookmark = nb::class_<PyBookmark>(m, "Bookmark",
      "Bookmark(title, page, *, children=...)\n--\n\nAn outline entry with its target page and children.",
                                         nb::type_slots(bookmark_slots));
  bookmark.def(
      "__init__",
      [](PyBookmark* self, nb::handle title, nb::handle page, nb::handle children) {
        std::string t = text_arg(title, "title");
        uint64_t p = index_arg(page, "page");
        // The default for children is one list object shared by all calls. Its items are copied
        // into this vector and the list itself is not stored, so it stays empty, and later changes
        // to a caller's list do not reach the bookmark.
        std::vector<nb::object> kids;
        if (!children.is_none()) {
          // A str is also a sequence in Python, so it is refused explicitly; otherwise the error
          // would be about its first character.
          if (PyUnicode_Check(children.ptr()) || !PySequence_Check(children.ptr())) {
            raise_type("children", "a sequence of Bookmark", children);
          }
          for (nb::handle k : nb::borrow<nb::sequence>(children)) {
            if (!nb::isinstance<PyBookmark>(k)) raise_type("children", "a sequence of Bookmark", k);
            // Takes a new reference, since the handle from the iteration is only borrowed.
            kids.push_back(nb::borrow(k));
          }
        }
        new (self) PyBookmark{std::move(t), p, std::move(kids)};
      },
      nb::arg("title").none(), nb::arg("page").none(), nb::kw_only(), nb::arg("children").none() = nb::list());
  set_module(bookmark);

  auto outline = nb::class_<PyOutline>(m, "Outline",
      "Outline(*bookmarks)\n--\n\nThe bookmark tree: the top-level bookmarks in order.",
                                       nb::type_slots(outline_slots));
  outline.def("__init__", [](PyOutline* self, nb::args bookmarks) {
    std::vector<nb::object> top;
    for (nb::handle b : bookmarks) {
      // Only the top level needs checking, because each Bookmark checked its own children when it
      // was built.
      if (!nb::isinstance<PyBookmark>(b)) raise_type("bookmarks", "Bookmark", b);
      top.push_back(nb::borrow(b));
    }
    new (self) PyOutline{std::move(top)};
  });
  set_module(outline);

  auto attachment = nb::class_<PyAttachment>(m, "Attachment",
      "Attachment(name, data, mime=None, description=None)\n--\n\nA file embedded in the document.");
  attachment.def(
      "__init__",
      [](PyAttachment* self, nb::handle name, nb::handle data, nb::handle mime, nb::handle description) {
        std::string n = text_arg(name, "name");
        auto mt = opt_text_arg(mime, "mime");
        auto d = opt_text_arg(description, "description");
        // The data is converted last, so a bad name, MIME type or description is reported before a
        // possibly large buffer is processed.
        core::Bytes bytes(byte_arg(data));
        new (self) PyAttachment{std::move(n), std::move(bytes), std::move(mt), std::move(d)};
      },
      nb::arg("name").none(), nb::arg("data").none(), nb::arg("mime").none() = nb::none(),
      nb::arg("description").none() = nb::none());
  set_module(attachment);

  auto label = nb::class_<PyPageLabel>(m, "PageLabel",
      "PageLabel(first_page, style=None, prefix=None, start_at=1)\n--\n\nA page-numbering range from its first page.");
  label.def(
      "__init__",
      [](PyPageLabel* self, nb::handle first_page, nb::handle style, nb::handle prefix, nb::handle start_at) {
        uint64_t f = index_arg(first_page, "first_page");
        auto s = opt_text_arg(style, "style");
        auto p = opt_text_arg(prefix, "prefix");
        uint64_t st = index_arg(start_at, "start_at");
        // The value is read as 64 bits and must fit the 32-bit field: 4294967295 is accepted,
        // 4294967296 raises OverflowError. Without this test the cast below would wrap it to 0.
        if (st > 0xFFFFFFFFull) {
          PyErr_SetString(PyExc_OverflowError, "argument 'start_at': out of range for an unsigned 32-bit integer");
          throw nb::python_error();
        }
        static const char* kStyles[] = {"decimal", "roman-upper", "roman-lower", "letters-upper", "letters-lower"};
        // 255 has two roles: it stays when no style was given, and after a search it means an
        // unknown word, which raises. "roman-lower" gives 2.
        uint8_t code = 255;
        if (s) {
          for (uint8_t i = 0; i < 5; ++i) {
            if (*s == kStyles[i]) code = i;
          }
          if (code == 255) {
            word_error("page label style", *s, "decimal, roman-upper, roman-lower, letters-upper or letters-lower");
          }
        }
        new (self) PyPageLabel{f, code, std::move(p), static_cast<uint32_t>(st)};
      },
      nb::arg("first_page").none(), nb::arg("style").none() = nb::none(), nb::arg("prefix").none() = nb::none(),
      nb::arg("start_at").none() = 1);
  set_module(label);

  auto viewer = nb::class_<PyViewer>(m, "Viewer",
      "Viewer(layout=None, mode=None, open_to=None)\n--\n\nInitial page layout, page mode and page to open at.");
  viewer.def(
      "__init__",
      [](PyViewer* self, nb::handle layout, nb::handle mode, nb::handle open_to) {
        auto l = opt_text_arg(layout, "layout");
        auto md = opt_text_arg(mode, "mode");
        auto o = opt_index_arg(open_to, "open_to");
        static const char* kLayouts[] = {"single-page",      "one-column",    "two-column-left",
                                         "two-column-right", "two-page-left", "two-page-right"};
        static const char* kModes[] = {"use-none", "use-outlines", "use-thumbs", "full-screen"};
        // Layout and mode are looked up independently, and each keeps 255 when omitted.
        // "one-column" gives layout 1 and "use-thumbs" gives mode 2; the positions in the tables
        // are the stored codes.
        uint8_t lc = 255, mc = 255;
        if (l) {
          for (uint8_t i = 0; i < 6; ++i) {
            if (*l == kLayouts[i]) lc = i;
          }
          if (lc == 255) {
            word_error("page layout", *l,
                       "single-page, one-column, two-column-left, two-column-right, two-page-left or two-page-right");
          }
        }
        if (md) {
          for (uint8_t i = 0; i < 4; ++i) {
            if (*md == kModes[i]) mc = i;
          }
          if (mc == 255) word_error("page mode", *md, "use-none, use-outlines, use-thumbs or full-screen");
        }
        new (self) PyViewer{lc, mc, o};
      },
      nb::arg("layout").none() = nb::none(), nb::arg("mode").none() = nb::none(),
      nb::arg("open_to").none() = nb::none());
  set_module(viewer);

}

void register_page_classes(nb::module_& m) {
  auto set_module = [](nb::handle cls) { cls.attr("__module__") = kModuleName; };
  auto meta = nb::class_<PyMetadata>(m, "Metadata",
      "Metadata(title=None, author=None, subject=None, keywords=None, creator=None, producer=None)\n--\n\n"
      "Document information: title, author and the rest.");
  meta.def(
      "__init__",
      [](PyMetadata* self, nb::handle title, nb::handle author, nb::handle subject, nb::handle keywords,
         nb::handle creator, nb::handle producer) {
        // A braced initializer is evaluated left to right, so the first bad field in signature
        // order is the one reported.
        new (self) PyMetadata{opt_text_arg(title, "title"),       opt_text_arg(author, "author"),
                              opt_text_arg(subject, "subject"),   opt_text_arg(keywords, "keywords"),
                              opt_text_arg(creator, "creator"),   opt_text_arg(producer, "producer")};
      },
      nb::arg("title").none() = nb::none(), nb::arg("author").none() = nb::none(),
      nb::arg("subject").none() = nb::none(), nb::arg("keywords").none() = nb::none(),
      nb::arg("creator").none() = nb::none(), nb::arg("producer").none() = nb::none());
  set_module(meta);

  auto page = nb::class_<PyPage>(m, "Page",
      "Page(size=None, landscape=False)\n--\n\nA page of a new document; compose content onto it with |.",
                                 nb::type_slots(page_slots));
  page.def(
      "__init__",
      [](PyPage* self, nb::handle size, nb::handle landscape) {
        bool l = bool_arg(landscape, "landscape");
        auto s = size_arg(size);
        // The page starts with an empty ItemList, which allocates no Python list until something
        // is composed onto it.
        new (self) PyPage{{}, s, l};
      },
      nb::arg("size").none() = nb::none(), nb::arg("landscape").none() = false);
  page.def("__or__", [](const PyPage& p, nb::handle x) -> nb::object {
    // The draw lookup comes last because it can run the object's own attribute code; the built-in
    // kinds are accepted without it. Raising here, and not returning NotImplemented, means Python
    // does not go on to try the right operand's __ror__.
    if (!(nb::isinstance<PyText>(x) || nb::isinstance<PyImage>(x) || nb::isinstance<PyLink>(x) ||
          nb::isinstance<PyParagraph>(x) || has_callable_draw(x))) {
      std::string msg = "Page cannot compose with " + type_name_of(x);
      throw nb::type_error(msg.c_str());
    }
    // The left page is not changed: the result has its own view of the items and copies of the
    // size and orientation. The item is held by reference, so a draw object changed later is seen
    // in its changed state.
    return nb::cast(PyPage{p.items.with(x), p.size, p.landscape});
  });
  set_module(page);
}

}  // namespace quorvel::py::write
