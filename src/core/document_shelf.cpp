#include "core/document_shelf.h"

#include <new>

namespace quorvel::core {

Document DocumentShelf::take(const DocumentSeed& seed) {
  {
    std::lock_guard lock(mutex_);
    if (!kept_.empty()) {
      // The one this thread used last, whose objects its caches may hold.
      auto it = kept_.end() - 1;
      for (auto k = kept_.begin(); k != kept_.end(); ++k) {
        if (k->last_user == std::this_thread::get_id()) it = k;
      }
      Document doc = std::move(it->doc);
      kept_.erase(it);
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
    kept_.push_back(Kept{std::move(doc), std::this_thread::get_id()});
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
