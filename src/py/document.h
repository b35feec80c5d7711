// The Python classes over a loaded document: Document, Page, Element and
// ElementIter, and the lock that guards the shared document.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/document.h"
#include "core/document_shelf.h"
#include "core/elements.h"
#include "render/render_cache.h"
#include "text/extract/font_cache.h"

namespace quorvel::py {

// The one way to reach a loaded document: it is used by one thread at a time.
struct SharedDocument {
  explicit SharedDocument(core::Document d) : doc(std::move(d)) {}
  std::mutex mutex;
  core::Document doc;
  // Text fonts loaded by any page's text calls, shared by all of them; it
  // guards itself, the document lock is not needed for it.
  text::extract::FontCache font_cache;
  // Documents rebuilt from the seed for long page calls and whole-document
  // work, kept for the next such call so that objects read once are not
  // read again: at most one for each call or worker that ran at the same
  // time as others. Long calls (a render, a page's images) take one with
  // core::ShelvedDocument and never hold `mutex`, which calls made with the
  // interpreter lock wait for.
  core::DocumentShelf shelf;
};

struct PyDocument {
  std::shared_ptr<SharedDocument> shared;
  // Fonts and colour profiles parsed by any render of the document's pages.
  std::shared_ptr<render::RenderCache> render_cache = std::make_shared<render::RenderCache>();
};

// The seed holds the document's page list, so a page is its index into it
// rather than a copy of its record.
struct PyPage {
  core::DocumentSeed seed;
  size_t index = 0;
  std::shared_ptr<SharedDocument> shared;
  std::shared_ptr<render::RenderCache> render_cache;
  const core::PageRec& rec() const { return (*seed.pages)[index]; }
};

struct PyElement {
  core::Element element;
};

struct PyElementIter {
  PyElementIter(std::shared_ptr<SharedDocument> s, core::ElementOptions opts)
      : shared(std::move(s)), walker(shared->doc, std::move(opts)) {}
  std::shared_ptr<SharedDocument> shared;
  std::mutex mutex;
  core::Elements walker;
};

// Adds Document to the module; then Page, Element and ElementIter, in that
// order (the module places AsyncPage between the two).
void register_document_class(nanobind::module_& m);
void register_page_classes(nanobind::module_& m);

}  // namespace quorvel::py
