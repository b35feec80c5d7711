#include "render/render_cache.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "core/hash.h"

namespace quorvel::render {

namespace {

// The components that decide whether two directory paths name the same
// directory for the cache: empty and "." components drop out.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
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
    for (const std::string& c : components(*dir)) h.write_str(c);
  }
  h.add(key.num);
  h.add(key.gen);
  h.add(key.mode);
  return static_cast<std::size_t>(h.finish());
}

std::uint64_t next_local_face() {
  static std::atomic<std::uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

std::optional<OptionalFont> RenderCache::font(const FontKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = fonts_.find(key);
  if (it == fonts_.end()) return std::nullopt;
  return it->second;
}

std::optional<OptionalFont> RenderCache::font_or_claim(const FontKey& key, Claim& claim) {
  claim.release();
  std::unique_lock lock(mutex_);
  for (;;) {
    if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
    if (!loading_.contains(key)) break;
    ++waiting_;
    settled_.wait(lock);
    --waiting_;
  }
  loading_.insert(key);
  claim.cache_ = this;
  claim.key_ = key;
  return std::nullopt;
}

void RenderCache::store(const FontKey& key, OptionalFont value) {
  {
    std::lock_guard lock(mutex_);
    fonts_.try_emplace(key, std::move(value));
    if (loading_.erase(key) == 0) return;
  }
  settled_.notify_all();
}

void RenderCache::Claim::release() {
  if (!cache_) return;
  RenderCache* cache = std::exchange(cache_, nullptr);
  {
    std::lock_guard lock(cache->mutex_);
    if (cache->loading_.erase(key_) == 0) return;
  }
  cache->settled_.notify_all();
}

std::size_t RenderCache::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t RenderCache::font_count() const {
  std::lock_guard lock(mutex_);
  return fonts_.size();
}

}  // namespace quorvel::render
