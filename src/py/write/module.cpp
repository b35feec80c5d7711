/*
 * Builds the write submodule in memory, lets each registration function add its share, and then
 * publishes it twice: as an export of the parent and in sys.modules. The steps that work on
 * finished entries, such as setting __module__, come after the registrations they depend on.
 */
#include "py/write/module.h"

#include "py/module.h"
#include "py/signatures.h"
#include "py/write/compose.h"
#include "py/write/draw.h"
#include "py/write/edit.h"
#include "py/write/part_builder.h"
#include "py/write/pdf_class.h"
#include "py/write/standard14.h"
#include "py/write/update_class.h"

namespace nb = nanobind;

namespace quorvel::py::write {

namespace {

constexpr const char* kModuleDoc =
    "Writing PDF files.\n"
    "\n"
    "Compose new documents from immutable values joined with |: a Pdf of Page\n"
    "values, each holding Text, Paragraph, Image and Link elements or any object\n"
    "with a draw(canvas) method, plus Metadata, Outline (of Bookmark), Viewer,\n"
    "Attachment and PageLabel parts; Pdf.save(path) and Pdf.to_bytes() write it.\n"
    "Text is set in the standard fonts named by Standard14.\n"
    "\n"
    "Edit existing files: merge, split (and PartBuilder), rotate, rewrite,\n"
    "encrypt, decrypt and watermark take a file as bytes and return the new\n"
    "file's bytes; Update stages a metadata edit over a Document and writes it\n"
    "as an incremental update.";

}  // namespace

void register_module(nb::module_& parent) {
  // Values composed at module level are still alive when the interpreter
  // finalises; the binding layer's leak report would only alarm users.
  nb::set_leak_warnings(false);
  // PyModule_New returns a new reference, which steal takes over, or null with a Python error set.
  nb::object sub = nb::steal(PyModule_New("write"));
  if (!sub) throw nb::python_error();
  if (PyModule_SetDocString(sub.ptr(), kModuleDoc) != 0) throw nb::python_error();
  nb::module_ w = nb::borrow<nb::module_>(sub);
  // A module's dictionary keeps insertion order, so the order of these calls is the order in which
  // the names are listed.
  register_edit_functions_before_builder(w);
  register_part_builder(w);
  register_edit_functions_after_builder(w);
  register_standard14(w);
  register_compose_classes(w);
  register_canvas_class(w);
  register_page_classes(w);
  register_pdf_class(w);
  register_update_class(w);
  expose_text_signatures(w);
  // Each name must already be registered, as looking up a missing attribute raises and would abort
  // the import.
  for (const char* f : {"watermark", "merge", "split", "rotate", "rewrite", "encrypt", "decrypt"})
    w.attr(f).attr("__module__") = kModuleName;
  add_export(parent, "write", w);
  // There is no file behind the submodule, so the import system finds it by this entry.
  nb::module_::import_("sys").attr("modules")["quorvel._quorvel.write"] = w;
}

}  // namespace quorvel::py::write
