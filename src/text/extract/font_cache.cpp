#include "text/extract/font_cache.h"

namespace quorvel::text::extract {

std::shared_ptr<const Font> FontCache::get(core::ObjRef ref) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(ref);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<const Font> FontCache::insert(core::ObjRef ref, std::shared_ptr<const Font> font) {
  std::lock_guard lock(mutex_);
  ++inserted_;
  auto [it, added] = map_.emplace(ref, std::move(font));
  return it->second;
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
