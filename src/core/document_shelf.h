// Documents rebuilt from one seed and kept between calls, so that the
// objects and decoded object streams one call read serve the next instead
// of being read again.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/document.h"

namespace quorvel::core {

// A call takes a document (a kept one, else one rebuilt from the seed) and
// hands it back when it ends; a document is used by one thread at a time.
// A thread gets back the one it handed back last when that one is free:
// its objects were made by that thread's allocator and are in its caches.
// Every document handed back stays until the shelf is destroyed, so the
// shelf holds at most as many as were ever in use at once. Thread-safe.
class DocumentShelf {
 public:
  DocumentShelf() = default;
  DocumentShelf(const DocumentShelf&) = delete;
  DocumentShelf& operator=(const DocumentShelf&) = delete;

  // `seed` must be the one every document on this shelf was rebuilt from.
  Document take(const DocumentSeed& seed);
  // A document the shelf has no room for (the system refused the memory)
  // is dropped.
  void put_back(Document doc) noexcept;

  // How many documents are on the shelf now, and how many take() has
  // rebuilt since the shelf was made.
  size_t kept() const;
  size_t built() const;

 private:
  struct Kept {
    Document doc;
    std::thread::id last_user;
  };
  mutable std::mutex mutex_;
  std::vector<Kept> kept_;
  size_t built_ = 0;
};

// One document for a scope: taken from `shelf` and handed back at the
// scope's end, or, with no shelf, rebuilt from the seed for the scope alone.
class ShelvedDocument {
 public:
  ShelvedDocument(DocumentShelf* shelf, const DocumentSeed& seed)
      : shelf_(shelf), doc_(shelf ? shelf->take(seed) : Document::from_seed(seed.clone())) {}
  ~ShelvedDocument() {
    if (shelf_) shelf_->put_back(std::move(doc_));
  }
  ShelvedDocument(const ShelvedDocument&) = delete;
  ShelvedDocument& operator=(const ShelvedDocument&) = delete;
  Document& doc() { return doc_; }

 private:
  DocumentShelf* shelf_;
  Document doc_;
};

}  // namespace quorvel::core
