/*
 * Implements the comparison and hashing of font cache keys, the bounded store of glyph edges, and
 * the numbering of local faces. Directory sources are compared and hashed by path components, so
 * different spellings of one path share an entry.
 */
#include "render/render_cache.h"

#include <filesystem>
#include <vector>

#include "core/hash.h"

namespace quorvel::render {

namespace {

// The components that decide whether two directory paths name the same
// directory for the cache: empty and "." components drop out.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  // The root is kept as a component of its own so that "/a" and "a" differ. "/a//b/./" gives "/",
  // "a", "b"; ".." is not resolved.
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  for (const auto& part : std::filesystem::path(path)) {
    const std::string s = part.string();
    if (s.empty() || s == "." || s == "/") continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

bool same_source(const FontSource& a, const FontSource& b) {
  if (a.v.index() != b.v.index()) return false;
  const std::string* da = a.directory();
  const std::string* db = b.directory();
  if (!da || !db) return true;
  return *da == *db || components(*da) == components(*db);
}

std::size_t FontKeyHash::operator()(const FontKey& key) const {
  core::FxHasher h;
  h.add(key.source.v.index());
  if (const std::string* dir = key.source.directory()) {
    // Hashes the components, not the raw path: keys that same_source calls equal must hash alike,
    // or lookups would miss.
    for (const std::string& c : components(*dir)) h.write_str(c);
  }
  h.add(key.num);
  h.add(key.gen);
  h.add(key.mode);
  return static_cast<std::size_t>(h.finish());
}

std::shared_ptr<const raster::EdgeSet> EdgeSets::find(const glyph::SharedSubpaths& outline) const {
  std::lock_guard lock(mutex_);
  auto it = sets_.find(outline.get());
  return it != sets_.end() ? it->second.edges : nullptr;
}

void EdgeSets::store(const glyph::SharedSubpaths& outline, std::shared_ptr<const raster::EdgeSet> edges) {
  if (!outline || !edges) return;
  // An entry costs one more than its edges, so sets of empty outlines are bounded too.
  const std::size_t n = edges->edges.size() + 1;
  std::lock_guard lock(mutex_);
  // edges_ never exceeds kMaxEdges, so the subtraction cannot wrap. With 262000 of 262144 charged,
  // a set of 143 edges costs 144 and fits; one of 144 does not. Nothing is evicted to make room.
  if (n > kMaxEdges - edges_) return;
  if (sets_.try_emplace(outline.get(), Kept{outline, std::move(edges)}).second) edges_ += n;
}

std::size_t EdgeSets::count() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

std::size_t EdgeSets::edges() const {
  std::lock_guard lock(mutex_);
  return edges_;
}

std::uint64_t next_local_face() {
  static std::atomic<std::uint64_t> next{0};
  // Relaxed order is enough, because only the uniqueness of the number matters.
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quorvel::render
