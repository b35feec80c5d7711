// A map of values loaded once per key by many threads at once: a thread
// that misses a key another thread is loading waits for that value instead
// of loading it again. The first stored value for a key wins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quorvel::core {

template <class Key, class Value, class Hash>
class OnceMap {
 public:
  // A thread's right to load one key that is not stored yet; letting it go
  // without storing wakes the threads waiting for the key to load it
  // themselves.
  class Claim {
   public:
    Claim() = default;
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim() { release(); }

    bool held() const { return map_ != nullptr; }

    void release() {
      if (!map_) return;
      OnceMap* map = std::exchange(map_, nullptr);
      {
        std::lock_guard lock(map->mutex_);
        if (map->loading_.erase(*key_) == 0) return;
      }
      map->settled_.notify_all();
    }

   private:
    friend class OnceMap;
    OnceMap* map_ = nullptr;
    std::optional<Key> key_;
  };

  // None when the key is not stored.
  std::optional<Value> get(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  // The stored value, waiting first while another claim holds the key; none
  // when the key is not stored, and `claim` (its earlier key let go first)
  // then holds this key until the value is stored or the claim ends. A
  // thread holds one claim at a time and none while it waits.
  std::optional<Value> get_or_claim(const Key& key, Claim& claim) {
    claim.release();
    std::unique_lock lock(mutex_);
    for (;;) {
      if (auto it = values_.find(key); it != values_.end()) return it->second;
      if (!loading_.contains(key)) break;
      ++waiting_;
      settled_.wait(lock);
      --waiting_;
    }
    loading_.insert(key);
    claim.map_ = this;
    claim.key_ = key;
    return std::nullopt;
  }

  // As get_or_claim, but never waits: while another claim holds the key,
  // none is returned and `claim` holds nothing.
  std::optional<Value> get_or_try_claim(const Key& key, Claim& claim) {
    claim.release();
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (loading_.contains(key)) return std::nullopt;
    loading_.insert(key);
    claim.map_ = this;
    claim.key_ = key;
    return std::nullopt;
  }

  // The value stored under the key after the call: the given one, or the
  // one stored first.
  Value store(const Key& key, Value value) {
    Value stored;
    bool was_loading;
    {
      std::lock_guard lock(mutex_);
      stored = values_.try_emplace(key, std::move(value)).first->second;
      was_loading = loading_.erase(key) > 0;
    }
    if (was_loading) settled_.notify_all();
    return stored;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }

  // Threads waiting for a key another thread is loading.
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  // Held for one lookup or insertion, never while a value loads.
  mutable std::mutex mutex_;
  std::condition_variable settled_;
  std::unordered_map<Key, Value, Hash> values_;
  std::unordered_set<Key, Hash> loading_;
  std::size_t waiting_ = 0;
};

}  // namespace quorvel::core
