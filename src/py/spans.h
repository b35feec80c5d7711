// Span, SpanIter and PlacedImage, and the text methods of Document and
// Page that make them: Page.spans, Page.images and Document.spans.
#pragma once

#include <nanobind/nanobind.h>

#include <mutex>
#include <vector>

#include "core/document.h"
#include "py/document.h"
#include "text/extract/fill_space.h"
#include "text/extract/font_cache.h"
#include "text/placed_image.h"
#include "text/reading_order.h"
#include "text/span.h"

namespace quorvel::py {

struct PySpan {
  text::TextSpan span;
};

// One lock around the walk: two threads stepping one iterator take turns.
struct PySpanIter {
  std::mutex mutex;
  core::DocumentSeed seed;
  std::vector<size_t> pages;
  size_t next_page = 0;
  std::vector<text::TextSpan> buffer;
  size_t next_span = 0;
  text::extract::FontCache font_cache;
  text::ReadingOrder order = text::ReadingOrder::Content;
};

struct PyPlacedImage {
  text::PlacedImage image;
};

// What the page text methods share with their asynchronous twins: the
// extraction's space filler, the reading-order argument, and the Python
// values made from a walk's output (lock held).
const text::extract::FillSpaces* fill_spaces();
text::ReadingOrder order_arg(nanobind::handle value);
nanobind::object span_object(text::TextSpan&& span);
nanobind::list span_list(std::vector<text::TextSpan>&& spans);
nanobind::list placed_image_list(const std::vector<text::PlacedImage>& images);

// Span and SpanIter, in that order.
void register_span_classes(nanobind::module_& m);
void register_placed_image_class(nanobind::module_& m);
// The methods on the Document and Page classes.
void add_document_span_methods(nanobind::class_<PyDocument>& cls);
void add_page_text_methods(nanobind::class_<PyPage>& cls);

}  // namespace quorvel::py
