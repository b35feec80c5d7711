// write.Pdf: pages and document parts composed with |, lowered into a write
// document with the interpreter lock held, assembled and serialised with
// it released; save replaces its target only once the whole file is written.
#include <nanobind/stl/string.h>


#include "core/format.h"
#include "py/errors.h"
#include "py/files.h"
#include "py/module.h"
#include "py/write/args.h"
#include "py/write/compose.h"
#include "py/write/draw.h"
#include "py/write/module.h"
#include "py/write/pdf_class.h"
#include "py/write/save.h"
#include "write/image.h"

namespace nb = nanobind;
using namespace nb::literals;
namespace wp = quorvel::write::pdf;
namespace we = quorvel::write::element;

namespace quorvel::py::write {
namespace {

[[noreturn]] void raise_pdf(const std::string& msg) { throw DeferredPdfError(msg); }

// Error::display puts "i/o error: " before an operating system failure. Those 11 characters are
// cut off so the final message reads as one sentence, with the quoted path followed directly by
// the reason.
[[noreturn]] void raise_read_failure(const std::string& path, const core::Error& e) {
  std::string why = e.display();
  if (why.starts_with("i/o error: ")) why.erase(0, 11);
  raise_pdf("failed to read image " + core::quoted(path) + ": " + why);
}

// The signature and the size are checked before the file is read whole.
core::Bytes read_image_file(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) raise_read_failure(path, file.error());
  uint8_t head[quorvel::write::kImageHeadBytes];
  // read_head reports how many bytes it got, and just that many go into the check, so a file
  // shorter than the buffer is not judged on uninitialised stack bytes.
  auto got = file->read_head(head);
  if (!got) raise_read_failure(path, got.error());
  if (auto ok = quorvel::write::check_image_file(core::ByteSpan(head, *got), file->size()); !ok)
    throw pdf_err(ok.error());
  auto bytes = file->read_all();
  if (!bytes) raise_read_failure(path, bytes.error());
  return std::move(*bytes);
}

// An Rgb that holds no value becomes gray level 0, which is black, so text and paragraphs without
// a colour still print.
quorvel::write::canvas::Color fill_of(const Rgb& c) {
  using quorvel::write::canvas::Color;
  return c ? Color::rgb((*c)[0], (*c)[1], (*c)[2]) : Color::gray(0);
}

// Turns one Python page item into writer content. The concrete item types are tested first and the
// draw protocol last, so an instance of a built-in item is not taken for a custom drawable. The
// interpreter lock must be held, since the item is inspected and cast here. An item that matches
// nothing raises and ends the whole lowering.
wp::Content lower_item(nb::handle item) {
  using quorvel::write::font::Standard14;
  if (nb::isinstance<PyText>(item)) {
    const auto& t = nb::cast<const PyText&>(item);
    we::Text e;
    e.text = t.value;
    e.x = t.at[0];
    e.y = t.at[1];
    e.color = fill_of(t.color);
    e.size = t.size;
    e.font = static_cast<Standard14>(t.font);
    return wp::Content{std::move(e)};
  }
  if (nb::isinstance<PyImage>(item)) {
    const auto& i = nb::cast<const PyImage&>(item);
    // Image data is either a path or the bytes themselves. A path is opened here, at lowering, so
    // each build reads the file as it is at that moment. The result goes into a local because
    // decode consumes its argument while the Python item stays const and may be lowered again.
    core::Bytes bytes = std::holds_alternative<std::string>(i.data) ? read_image_file(std::get<std::string>(i.data))
                                                                    : std::get<core::Bytes>(i.data);
    auto img = quorvel::write::ImageData::decode(std::move(bytes));
    if (!img) throw pdf_err(img.error());
    return wp::Content{we::Image{i.width, i.height, std::move(*img), i.at[0], i.at[1]}};
  }
  if (nb::isinstance<PyLink>(item)) {
    const auto& l = nb::cast<const PyLink&>(item);
    wp::LinkAnnotation a;
    a.rect = l.rect;
    if (const auto* u = std::get_if<std::string>(&l.target)) {
      a.target.v = *u;
    } else {
      a.target.v = std::get<uint64_t>(l.target);
    }
    return wp::Content{std::move(a)};
  }
  if (nb::isinstance<PyParagraph>(item)) {
    const auto& p = nb::cast<const PyParagraph&>(item);
    we::Paragraph e;
    e.text = p.text;
    e.leading = p.leading;
    e.x0 = p.rect[0];
    e.y0 = p.rect[1];
    e.x1 = p.rect[2];
    e.y1 = p.rect[3];
    e.color = fill_of(p.color);
    e.size = p.size;
    e.align = static_cast<we::Align>(p.align);
    e.font = static_cast<Standard14>(p.font);
    return wp::Content{std::move(e)};
  }
  // nb::borrow takes a reference of its own, so the drawable stays alive for as long as the
  // lowered content holds it, whatever happens to the page it came from.
  if (has_callable_draw(item)) return wp::Content{std::make_unique<PyDraw>(nb::borrow(item))};
  raise_pdf("unsupported page content: " + type_name_of(item));
}

// Lowering comes first because it reads Python objects and needs the interpreter lock; assembly
// and serialisation work on the lowered copy with the lock released. A failure in the released
// scope is only stored in `error` and raised after the scope ends, when the lock is held again and
// a Python exception can be dealt with.
core::ByteVec build(const PyPdf& pdf) {
  wp::Pdf doc = lower_pdf(pdf);
  // Runs before assembly, with raise_draw_error_or at the far end, so that what is raised belongs
  // to this build and not to an earlier one.
  clear_draw_error();
  core::ByteVec out;
  std::optional<quorvel::write::Error> error;
  {
    ReleasedLock release;
    auto assembled = wp::Pdf::assemble(std::move(doc));
    if (!assembled) {
      error = std::move(assembled.error());
    } else {
      auto bytes = std::move(assembled->first).finish(assembled->second);
      if (bytes) {
        out = std::move(*bytes);
      } else {
        error = std::move(bytes.error());
      }
    }
  }
  if (error) raise_draw_error_or(*error);
  return out;
}

// Shows the cyclic garbage collector the Python references a Pdf holds, so that a cycle through a
// page item can be found. A reference member added to PyPdf has to be added here and in pdf_clear
// too. An instance whose C++ value is not yet constructed reports nothing, because its members are
// still raw memory.
int pdf_traverse(PyObject* self, visitproc visit, void* arg) {
  if (!nb::inst_ready(self)) return 0;
  PyPdf* d = nb::inst_ptr<PyPdf>(self);
  for (const ItemList* list : {&d->pages, &d->attachments, &d->labels}) {
    if (int r = list->traverse(visit, arg)) return r;
  }
  for (const nb::object* o : {&d->metadata, &d->outline, &d->viewer}) {
    if (o->is_valid()) Py_VISIT(o->ptr());
  }
  // Instances of heap types own a reference to their type, which the collector has to be told
  // about as well.
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Breaks cycles by dropping the references pdf_traverse reports. The single parts are left as
// empty objects, for which is_valid() is false, so a later traversal skips them.
int pdf_clear(PyObject* self) {
  PyPdf* d = nb::inst_ptr<PyPdf>(self);
  d->pages.clear();
  d->attachments.clear();
  d->labels.clear();
  d->metadata = nb::object();
  d->outline = nb::object();
  d->viewer = nb::object();
  return 0;
}

PyType_Slot pdf_slots[] = {{Py_tp_traverse, reinterpret_cast<void*>(pdf_traverse)},
                           {Py_tp_clear, reinterpret_cast<void*>(pdf_clear)},
                           {0, nullptr}};

}  // namespace

// Copies the Python-side document into a writer document and leaves `pdf` unchanged, so it can be
// lowered again. The casts rely on `__or__` having sorted each part by type. Needs the interpreter
// lock.
wp::Pdf lower_pdf(const PyPdf& pdf) {
  wp::Pdf out;
  for (nb::handle p : pdf.pages) {
    const auto& page = nb::cast<const PyPage&>(p);
    wp::Page wpage;
    wpage.size = page.size;
    // Landscape swaps the two sides whatever they are: 612 by 792 points becomes 792 by 612, and a
    // size that was already wide becomes tall.
    if (page.landscape) {
      auto [w, h] = page.size.points();
      wpage.size = wp::PageSize::custom(h, w);
    }
    for (nb::handle item : page.items) wpage.contents.push_back(lower_item(item));
    out.pages.push_back(std::move(wpage));
  }
  if (pdf.metadata.is_valid()) {
    const auto& m = nb::cast<const PyMetadata&>(pdf.metadata);
    wp::Metadata md;
    md.title = m.title;
    md.author = m.author;
    md.subject = m.subject;
    md.keywords = m.keywords;
    md.creator = m.creator;
    md.producer = m.producer;
    out.metadata = std::move(md);
  }
  if (pdf.outline.is_valid()) {
    out.outline = wp::Outline{};
    // Depth first without recursion: any nesting lowers.
    std::vector<std::pair<const std::vector<nb::object>*, std::vector<wp::Bookmark>*>> stack{
        {&nb::cast<const PyOutline&>(pdf.outline).bookmarks, &out.outline->bookmarks}};
    while (!stack.empty()) {
      auto [from, into] = stack.back();
      stack.pop_back();
      // The stack keeps pointers to the `children` of elements inside this vector. Reserving the
      // full size first means no emplace_back below reallocates it, which would leave those
      // pointers dangling.
      into->reserve(from->size());
      for (const nb::object& o : *from) {
        const auto& b = nb::cast<const PyBookmark&>(o);
        into->emplace_back(b.title, b.page);
        // Popping from the back visits the last sibling's subtree first, but each list is filled
        // in its own order, so the bookmarks come out as they were given.
        if (!b.children.empty()) stack.emplace_back(&b.children, &into->back().children);
      }
    }
  }
  for (nb::handle a : pdf.attachments) {
    const auto& at = nb::cast<const PyAttachment&>(a);
    out.attachments.push_back(wp::Attachment{at.name, at.data, at.mime, at.description, std::nullopt});
  }
  for (nb::handle l : pdf.labels) {
    const auto& pl = nb::cast<const PyPageLabel&>(l);
    core::PageLabel label;
    label.first_page = pl.first_page;
    // 255 marks a label without a style; label.style then stays as PageLabel constructs it.
    if (pl.style != 255) label.style = static_cast<core::LabelStyle>(pl.style);
    label.prefix = pl.prefix;
    label.start_at = pl.start_at;
    out.page_labels.push_back(std::move(label));
  }
  if (pdf.viewer.is_valid()) {
    const auto& v = nb::cast<const PyViewer&>(pdf.viewer);
    out.viewer = wp::Viewer{v.layout, v.mode, v.open_to};
  }
  out.options = quorvel::write::WriteOptions{true, true, true, 1, 7};
  return out;
}

void register_pdf_class(nb::module_& m) {
  auto cls = nb::class_<PyPdf>(m, "Pdf",
                               "Pdf()\n--\n\nA new document: compose pages and document parts onto it with |.",
                               nb::type_slots(pdf_slots));
  // nanobind hands over uninitialised storage, so the value is constructed in place and not
  // assigned.
  cls.def("__init__", [](PyPdf* self) { new (self) PyPdf{}; });
  // Composition copies: the new part goes onto `out` and the left operand keeps its value. From
  // one base, `base | a` and `base | b` are therefore two independent documents. Pages,
  // attachments and labels accumulate in the order given, while a second Metadata, Outline or
  // Viewer is a TypeError.
  cls.def("__or__", [](const PyPdf& d, nb::handle x) -> nb::object {
    PyPdf out = d;
    if (nb::isinstance<PyPage>(x)) {
      out.pages = d.pages.with(x);
    } else if (nb::isinstance<PyMetadata>(x)) {
      if (out.metadata.is_valid()) throw nb::type_error("Pdf already has Metadata \u2014 one per document");
      out.metadata = nb::borrow(x);
    } else if (nb::isinstance<PyOutline>(x)) {
      if (out.outline.is_valid()) throw nb::type_error("Pdf already has Outline \u2014 one per document");
      out.outline = nb::borrow(x);
    } else if (nb::isinstance<PyViewer>(x)) {
      if (out.viewer.is_valid()) throw nb::type_error("Pdf already has Viewer \u2014 one per document");
      out.viewer = nb::borrow(x);
    } else if (nb::isinstance<PyAttachment>(x)) {
      out.attachments = d.attachments.with(x);
    } else if (nb::isinstance<PyPageLabel>(x)) {
      out.labels = d.labels.with(x);
    } else {
      std::string msg = "Pdf cannot compose with " + type_name_of(x);
      throw nb::type_error(msg.c_str());
    }
    return nb::cast(std::move(out));
  });
  cls.def("to_bytes", [](const PyPdf& d) {
    core::ByteVec bytes = build(d);
    return nb::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }, "to_bytes($self)\n--\n\nThe whole file as bytes; every call lowers the document afresh.");
  cls.def(
      "save",
      [](const PyPdf& d, nb::handle path) {
        // The path is converted before the build, so a bad argument fails without lowering the
        // document or running any drawing code.
        std::string p = path_arg(path);
        core::ByteVec bytes = build(d);
        save_bytes(p, bytes);
      },
      "path"_a,
      "save($self, path)\n--\n\nWrites the file to `path` (str or path-like) through a temporary file in the same\n"
      "directory renamed over it, so a failed save leaves an existing file as it was.");
  cls.attr("__module__") = kModuleName;
}

}  // namespace quorvel::py::write
