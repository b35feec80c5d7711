// The text, Markdown and layout methods of Document and Page: each runs the
// layout entry points with the interpreter lock released on a private
// document rebuilt from a seed.
#pragma once

#include <nanobind/nanobind.h>

#include "py/document.h"

namespace quorvel::py {

// Document.extract_text, extract_markdown and layout.
void add_document_layout_methods(nanobind::class_<PyDocument>& cls);
// Page.extract_text, extract_markdown and layout.
void add_page_layout_methods(nanobind::class_<PyPage>& cls);

}  // namespace quorvel::py
