// Page rendering methods of the Python Page class.
#pragma once

#include <nanobind/nanobind.h>

#include "py/document.h"

namespace quorvel::py {

// Adds render_pages to Document.
void add_document_render_methods(nanobind::class_<PyDocument>& document);

// Adds render and render_reporting to Page.
void add_page_render_methods(nanobind::class_<PyPage>& page);

}  // namespace quorvel::py
