#include "core/document_shelf.h"

#include <new>

namespace quorvel::core {

Document DocumentShelf::take(const DocumentSeed& seed) {
  {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      Document doc = std::move(kept_.back());
      kept_.pop_back();
      return doc;
    }
    ++built_;
  }
  // Rebuilt outside the lock: other takers need not wait for it.
  return Document::from_seed(seed.clone());
}

void DocumentShelf::put_back(Document doc) noexcept {
  std::lock_guard lock(mutex_);
  try {
    kept_.push_back(std::move(doc));
  } catch (const std::bad_alloc&) {
  }
}

size_t DocumentShelf::kept() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

size_t DocumentShelf::built() const {
  std::lock_guard lock(mutex_);
  return built_;
}

}  // namespace quorvel::core
