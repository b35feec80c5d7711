// Page rendering methods of the Python Page class.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "py/document.h"
#include "render/encode/encode.h"
#include "render/render.h"

namespace quorvel::py {

// The arguments of Page.render and render_pages, converted in their order
// and checked; the options carry `cache` and no optional-content state.
struct RenderArgs {
  float scale;
  render::RenderOptions options;
  render::ImageFormat format;
};
RenderArgs render_args(nanobind::handle scale, nanobind::handle fonts, nanobind::handle font_dir,
                       nanobind::handle compression, nanobind::handle format, nanobind::handle quality,
                       std::shared_ptr<render::RenderCache> cache);

// render_pages' `pages`: None, or a sequence of page indexes (not a str); a
// negative or oversized index raises OverflowError as any unsigned
// conversion does.
std::optional<std::vector<size_t>> render_pages_arg(nanobind::handle h);

// The encoded image, or PdfError with the encoder's text (lock held).
nanobind::bytes encoded_bytes(const core::Result<core::ByteVec>& encoded);
// The render report's lines as a list of str (lock held).
nanobind::list warning_lines(const std::vector<std::string>& warnings);

// Adds render_pages to Document.
void add_document_render_methods(nanobind::class_<PyDocument>& document);

// Adds render and render_reporting to Page.
void add_page_render_methods(nanobind::class_<PyPage>& page);

}  // namespace quorvel::py
