// FontCache: text fonts loaded through indirect references, shared by the
// page runs of one document, span iteration or whole-document call and by
// their threads. The lock is held for one lookup or one insert, never while
// a font loads; the first font stored under a reference stays. A run that
// misses a font another run is loading waits for that one instead of
// loading it again: the workers of a call meet the same fonts on their
// first pages at once.
#pragma once

#include <atomic>
#include <memory>

#include "core/object.h"
#include "core/once_map.h"
#include "text/font.h"

namespace quorvel::text::extract {

class FontCache {
  using Map = core::OnceMap<core::ObjRef, std::shared_ptr<const Font>, core::ObjRefHash>;

 public:
  // A run's right to load one font that is not stored yet; letting it go
  // without an insert wakes the runs waiting for the font to load it
  // themselves.
  using Claim = Map::Claim;

  std::shared_ptr<const Font> get(core::ObjRef ref) const { return map_.get(ref).value_or(nullptr); }
  // The stored font, waiting first while another claim holds the
  // reference; null when none is stored, and `claim` (its earlier reference
  // let go first) then holds this one until a font is inserted under it or
  // the claim ends. A run holds one claim at a time and none while it waits.
  std::shared_ptr<const Font> get_or_claim(core::ObjRef ref, Claim& claim) {
    return map_.get_or_claim(ref, claim).value_or(nullptr);
  }
  // As get_or_claim, but never waits: while another run is loading the
  // font, null with `claim` holding nothing (claim.held() tells the two
  // nulls apart).
  std::shared_ptr<const Font> get_or_try_claim(core::ObjRef ref, Claim& claim) {
    return map_.get_or_try_claim(ref, claim).value_or(nullptr);
  }
  // The font stored under the reference after the call: the given one, or
  // the one another run stored first.
  std::shared_ptr<const Font> insert(core::ObjRef ref, std::shared_ptr<const Font> font) {
    inserted_.fetch_add(1, std::memory_order_relaxed);
    return map_.store(ref, std::move(font));
  }
  size_t size() const { return map_.size(); }
  // How many fonts have been offered to insert(): one for each font a run
  // loaded because the cache did not hold it yet.
  size_t inserted() const { return inserted_.load(std::memory_order_relaxed); }
  // Runs waiting for a font another run is loading.
  size_t waiting() const { return map_.waiting(); }

 private:
  Map map_;
  std::atomic<size_t> inserted_{0};
};

}  // namespace quorvel::text::extract
