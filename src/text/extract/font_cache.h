// FontCache: text fonts loaded through indirect references, shared by the
// page runs of one document, span iteration or whole-document call and by
// their threads. The lock is held for one lookup or one insert, never while
// a font loads; the first font stored under a reference stays.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "core/object.h"
#include "text/font.h"

namespace quorvel::text::extract {

class FontCache {
 public:
  std::shared_ptr<const Font> get(core::ObjRef ref) const;
  // The font stored under the reference after the call: the given one, or
  // the one another run stored first.
  std::shared_ptr<const Font> insert(core::ObjRef ref, std::shared_ptr<const Font> font);
  size_t size() const;
  // How many fonts have been offered to insert(): one for each font a run
  // loaded because the cache did not hold it yet.
  size_t inserted() const;

 private:
  mutable std::mutex mutex_;
  size_t inserted_ = 0;
  std::unordered_map<core::ObjRef, std::shared_ptr<const Font>, core::ObjRefHash> map_;
};

}  // namespace quorvel::text::extract
