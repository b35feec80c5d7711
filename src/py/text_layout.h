// The text, Markdown and layout methods of Document and Page: each runs the
// layout entry points with the interpreter lock released on a private
// document rebuilt from a seed.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "py/document.h"
#include "text/reading_order.h"

namespace quorvel::py {

// The arguments every text method takes, converted in order, then the
// reading order parsed: all before any work.
struct TextArgs {
  text::ReadingOrder order;
  bool invisible_text;
};
TextArgs text_args(nanobind::handle reading_order, nanobind::handle invisible_text);
// The layout keywords as layout_options reads them: null when there are none.
PyObject* knobs_of(const nanobind::kwargs& knobs);
// layout's `pages`: None, or a sequence of ints (not a str), negative ones
// counted from the end later.
std::optional<std::vector<int64_t>> layout_pages_arg(nanobind::handle pages);
// UTF-8 text as str, malformed bytes replaced (lock held).
nanobind::object str_of(const std::string& s);

// Document.extract_text, extract_markdown and layout.
void add_document_layout_methods(nanobind::class_<PyDocument>& cls);
// Page.extract_text, extract_markdown and layout.
void add_page_layout_methods(nanobind::class_<PyPage>& cls);

}  // namespace quorvel::py
