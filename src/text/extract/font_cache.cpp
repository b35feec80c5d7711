/*
 * Keeps one font per reference and the set of references being loaded, both under one mutex. A run
 * calls get_or_claim, loads the font itself when that returns null, and hands it to insert. Either
 * insert or the claim's release clears the loading mark and wakes the waiters, which then look
 * again.
 */
#include "text/extract/font_cache.h"

#include <utility>

namespace quorvel::text::extract {

void FontCache::Claim::release() {
  if (!cache_) return;
  FontCache* cache = std::exchange(cache_, nullptr);
  {
    std::lock_guard lock(cache->mutex_);
    // Nothing to erase means insert has already cleared the mark and woken the waiters.
    if (cache->loading_.erase(ref_) == 0) return;
  }
  cache->settled_.notify_all();
}

std::shared_ptr<const Font> FontCache::get(core::ObjRef ref) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(ref);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<const Font> FontCache::get_or_claim(core::ObjRef ref, Claim& claim) {
  // Comes before the lock because release takes the same mutex.
  claim.release();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto it = map_.find(ref); it != map_.end()) return it->second;
    if (!loading_.contains(ref)) break;
    settled_.wait(lock);
  }
  loading_.insert(ref);
  claim.cache_ = this;
  claim.ref_ = ref;
  return nullptr;
}

std::shared_ptr<const Font> FontCache::insert(core::ObjRef ref, std::shared_ptr<const Font> font) {
  std::shared_ptr<const Font> stored;
  bool was_loading;
  {
    std::lock_guard lock(mutex_);
    ++inserted_;
    stored = map_.emplace(ref, std::move(font)).first->second;
    was_loading = loading_.erase(ref) > 0;
  }
  if (was_loading) settled_.notify_all();
  return stored;
}

size_t FontCache::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

size_t FontCache::inserted() const {
  std::lock_guard lock(mutex_);
  return inserted_;
}

}  // namespace quorvel::text::extract
