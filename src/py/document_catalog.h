// The Document members that read the catalogue: outline, destinations,
// page labels and the rest, each a thin shell over one engine reader.
#pragma once

#include <nanobind/nanobind.h>

#include "py/document.h"
#include "py/module.h"

namespace quorvel::py {

void add_catalog_methods(nanobind::class_<PyDocument>& cls);
void add_page_catalog_methods(nanobind::class_<PyPage>& cls);

// The reader run on the document under its lock, with the interpreter
// lock released for the read (the larger readers) or held (small ones).
template <class F>
auto read_released(PyDocument& d, F&& read) {
  std::shared_ptr<SharedDocument> shared = d.shared;
  ReleasedLock release;
  std::lock_guard lock(shared->mutex);
  return read(shared->doc);
}

template <class F>
auto read_held(PyDocument& d, F&& read) {
  std::lock_guard lock(d.shared->mutex);
  return read(d.shared->doc);
}

// The reader run on a private document rebuilt from the page's seed, with
// the interpreter lock released; the owning document's lock is not taken.
template <class F>
auto read_private(PyPage& p, F&& read) {
  ReleasedLock release;
  core::Document doc = core::Document::from_seed(p.seed.clone());
  return read(doc, p.rec());
}

}  // namespace quorvel::py
