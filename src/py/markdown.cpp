// md_to_pdf: Markdown typeset into the bytes of a new PDF file. Arguments
// are converted and the theme and size parsed with the interpreter lock
// held; typesetting and writing run without it.
#include "py/markdown.h"

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "markdown/to_pdf.h"
#include "py/convert.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/options.h"
#include "py/write/args.h"
#include "style/theme.h"

namespace nb = nanobind;

namespace quorvel::py {
namespace {

// CPython cuts the first line, up to the "--" marker and blank line, off __doc__ and serves it as
// __text_signature__. The defaults shown there repeat those set in md_to_pdf and must change with
// them.
constexpr const char* kDoc =
    "md_to_pdf(markdown, theme=None, size=\"a4\", landscape=False, base_dir=None)\n--\n\n"
    "Composes CommonMark+GFM `markdown` into a themed PDF and returns the\n"
    "file bytes. `theme` is CSS source text (not a path); omitted, the\n"
    "built-in default theme applies. `size` is a page size name (`a0` to\n"
    "`a10`, `b0` to `b10`, `letter`, `legal`, `tabloid`, case-insensitively)\n"
    "or `<width>x<height>` in pt, mm, cm or in. `base_dir` anchors relative\n"
    "image paths and defaults to the current directory.\n"
    "\n"
    "Deterministic: the same arguments always produce the same bytes.\n"
    "\n"
    "Unencodable characters and skipped raw HTML fragments are replaced and\n"
    "reported through a single `UserWarning` naming what changed; a clean\n"
    "document warns about nothing.";

std::string text_param(nb::handle h, const char* name) {
  if (!PyUnicode_Check(h.ptr())) write::raise_type(name, "str", h);
  return utf8_arg(h, name);
}

// A path as the file system spells it: str or os.PathLike, str encoded as
// open() would.
std::string dir_param(nb::handle h) {
  PyObject* p = PyOS_FSPath(h.ptr());
  if (!p) {
    // Whatever error PyOS_FSPath set is dropped, so that the one raised next can name the
    // parameter.
    PyErr_Clear();
    write::raise_type("base_dir", "str, os.PathLike or None", h);
  }
  nb::object owned = nb::steal(p);
  if (PyUnicode_Check(p)) {
    // The encoded bytes replace the str in owned, which frees the str; p dangles until it is
    // pointed at the new object below. A path that was already bytes skips this and is used as it
    // stands.
    owned = nb::steal(PyUnicode_EncodeFSDefault(p));
    if (!owned) throw nb::python_error();
    p = owned.ptr();
  }
  return std::string(PyBytes_AS_STRING(p), static_cast<size_t>(PyBytes_GET_SIZE(p)));
}

// Copies every argument into C++ values first, since the work below runs without the interpreter
// lock and must not touch Python objects. Arguments are converted in signature order and the theme
// is parsed before the size, so with several bad ones the earliest step decides the error.
nb::bytes run(nb::handle md_obj, nb::handle theme_obj, nb::handle size_obj, nb::handle landscape_obj,
              nb::handle base_obj) {
  std::string md = text_param(md_obj, "markdown");
  std::optional<std::string> theme_css;
  if (!theme_obj.is_none()) theme_css = text_param(theme_obj, "theme");
  std::string size_text = text_param(size_obj, "size");
  bool landscape = write::bool_arg(landscape_obj, "landscape");
  std::string base_dir = base_obj.is_none() ? std::string(".") : dir_param(base_obj);

  markdown::Options options;
  if (theme_css) {
    auto theme = style::Theme::parse(*theme_css);
    if (!theme) {
      const auto& e = theme.error();
      throw DeferredPdfError("line " + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.message);
    }
    options.theme = std::move(*theme);
  } else {
    options.theme = style::Theme::default_theme();
  }
  options.page_size = page_size_from_str(size_text);
  if (landscape) {
    // The sides are swapped, not sorted: 200 by 300 points becomes 300 by 200, and a size already
    // wider than tall becomes upright.
    auto [w, h] = options.page_size.points();
    options.page_size = quorvel::write::pdf::PageSize::custom(h, w);
  }
  options.base_dir = std::move(base_dir);

  // Declared outside the block so that the result outlives it and its error is examined with the
  // interpreter lock held again.
  std::optional<markdown::Result<markdown::Typeset>> typeset;
  {
    ReleasedLock release;
    typeset.emplace(markdown::to_pdf(md, std::move(options)));
  }
  if (!*typeset) {
    const markdown::Error& e = typeset->error();
    // An error of the Page kind becomes a ValueError; the other typesetting errors become
    // PdfError.
    if (std::holds_alternative<markdown::Error::Page>(e.variant())) throw nb::value_error(e.display().c_str());
    throw DeferredPdfError(e.display());
  }
  markdown::Typeset doc = std::move(**typeset);
  typeset.reset();

  // Both writing steps leave their failure here instead of throwing, and it is raised once the
  // lock is back.
  std::optional<quorvel::write::Error> error;
  core::ByteVec bytes;
  {
    ReleasedLock release;
    auto assembled = quorvel::write::pdf::Pdf::assemble(std::move(doc.pdf));
    if (!assembled) {
      error = std::move(assembled.error());
    } else if (auto file = std::move(assembled->first).finish(assembled->second)) {
      bytes = std::move(*file);
    } else {
      error = std::move(file.error());
    }
  }
  if (error) throw pdf_err(*error);
  // Creating the Python object copies the buffer and needs the interpreter lock, so it waits until
  // after the block.
  nb::bytes out(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!doc.report.empty()) {
    nb::module_ warnings = nb::module_::import_("warnings");
    // Under a filter that turns warnings into errors this call throws, and the caller gets the
    // exception instead of the bytes.
    warnings.attr("warn")(nb::str(doc.report.summary().c_str()));
  }
  return out;
}

PyObject* md_to_pdf(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"markdown", "theme", "size", "landscape", "base_dir", nullptr};
  PyObject* md = nullptr;
  PyObject* theme = Py_None;
  // Null marks an omitted size. An explicit None is not the same: it reaches text_param and is
  // turned down for not being a str.
  PyObject* size = nullptr;
  PyObject* landscape = Py_False;
  PyObject* base_dir = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|OOOO:md_to_pdf", const_cast<char**>(kKeywords), &md, &theme,
                                   &size, &landscape, &base_dir)) {
    return nullptr;
  }
  // Owns the default string until run has returned, since size is only a borrowed pointer.
  nb::object default_size;
  if (!size) {
    default_size = nb::str("a4");
    size = default_size.ptr();
  }
  try {
    return run(md, theme, size, landscape, base_dir).release().ptr();
  } catch (...) {
    set_error_from_current();
  }
  return nullptr;
}

// The function object keeps a pointer to this entry, so it needs static storage. The flags make
// the interpreter pass the keyword dictionary as a third argument, which the cast hides from the
// compiler.
PyMethodDef g_md_to_pdf = {"md_to_pdf", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(md_to_pdf)),
                           METH_VARARGS | METH_KEYWORDS, kDoc};

}  // namespace

void register_md_to_pdf(nb::module_& m) {
  nb::object name = m.attr("__name__");
  // The module's name is passed so that the function's __module__ is set.
  nb::object fn = nb::steal(PyCFunction_NewEx(&g_md_to_pdf, nullptr, name.ptr()));
  if (!fn) throw nb::python_error();
  add_export(m, "md_to_pdf", fn);
}

}  // namespace quorvel::py
