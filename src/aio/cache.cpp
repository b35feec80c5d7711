/*
 * Splits a read at chunk boundaries and copies each piece from a cached chunk, loading missing
 * chunks from the inner source in runs. Chunks are immutable shared buffers, so a reader can copy
 * from one after mu_ is released even if it is evicted meanwhile. The map and the recency list
 * hold the same indices, and total_ is the sum of the stored sizes; all three change together
 * under mu_. Two threads may fetch the same chunk at once, and the later insert then replaces the
 * earlier one.
 */
#include "aio/cache.h"

#include <algorithm>
#include <cstring>

namespace quorvel::aio {

// A chunk size of 0 becomes 1, so the divisions are defined. The window cap is a quarter of the
// budget, at most 8 MiB, counted in chunks: the defaults give 8 MiB / 64 KiB = 128.
CachedBackend::CachedBackend(BackendPtr inner, size_t chunk_size, size_t budget)
    : inner_(std::move(inner)),
      chunk_(std::max<size_t>(chunk_size, 1)),
      budget_(budget),
      max_window_(std::max<size_t>(1, std::min<size_t>(budget / 4, 8 * 1024 * 1024) / chunk_)) {}

IoResult<uint64_t> CachedBackend::len() {
  std::lock_guard lock(len_mu_);
  if (len_) return *len_;
  auto n = inner_->len();
  if (n) len_ = *n;
  return n;
}

size_t CachedBackend::window() const {
  std::lock_guard lock(mu_);
  return window_;
}

bool CachedBackend::ready(uint64_t offset, uint64_t n) const {
  std::lock_guard lock(mu_);
  if (n == 0) return true;
  // The last byte's offset saturates instead of wrapping. With 64 KiB chunks, offset 65530 and n
  // 10 end at byte 65539, so chunks 0 and 1 must both be held.
  uint64_t last = (offset + (n - 1 > UINT64_MAX - offset ? UINT64_MAX - offset : n - 1)) / chunk_;
  for (uint64_t c = offset / chunk_; c <= last; ++c)
    if (!chunks_.contains(c)) return false;
  return true;
}

bool CachedBackend::cached(uint64_t index) const {
  std::lock_guard lock(mu_);
  return chunks_.contains(index);
}

size_t CachedBackend::total() const {
  std::lock_guard lock(mu_);
  return total_;
}

std::optional<CachedBackend::Chunk> CachedBackend::lookup(uint64_t index) {
  std::lock_guard lock(mu_);
  auto it = chunks_.find(index);
  if (it == chunks_.end()) return std::nullopt;
  // splice moves the node without invalidating its iterator, so the entry's use stays correct.
  recency_.splice(recency_.end(), recency_, it->second.use);
  return it->second.bytes;
}

IoResult<size_t> CachedBackend::read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) {
  auto len = this->len();
  if (!len) return io_fail(std::move(len.error()));
  if (offset >= *len || buf.empty()) return 0;
  uint64_t want = std::min<uint64_t>(*len - offset, buf.size());
  uint64_t copied = 0;
  while (copied < want) {
    uint64_t pos = offset + copied;
    uint64_t c = pos / chunk_;
    size_t within = static_cast<size_t>(pos % chunk_);
    Chunk chunk;
    if (auto hit = lookup(c)) {
      chunk = std::move(*hit);
    } else {
      auto got = fetch_missing(c, *len, stop);
      if (!got) return io_fail(std::move(got.error()));
      chunk = std::move(*got);
    }
    if (chunk->size() <= within) break;  // the source's data ends here
    size_t k = static_cast<size_t>(std::min<uint64_t>(chunk->size() - within, want - copied));
    std::memcpy(buf.data() + copied, chunk->data() + within, k);
    copied += k;
  }
  return static_cast<size_t>(copied);
}

IoResult<CachedBackend::Chunk> CachedBackend::fetch_missing(uint64_t c, uint64_t len, std::stop_token stop) {
  uint64_t chunk_count = len / chunk_ + (len % chunk_ != 0);
  uint64_t first = c, last = c;
  {
    std::lock_guard lock(mu_);
    // With window_ at 4, a miss within 16 chunks of the last one raises it to 8, if the cap
    // allows, and a farther one drops it to 2. The first miss has no predecessor and leaves it at
    // 1.
    uint64_t distance = last_miss_ ? (c > *last_miss_ ? c - *last_miss_ : *last_miss_ - c) : 0;
    if (last_miss_ && distance <= 4 * static_cast<uint64_t>(window_))
      window_ = std::min(max_window_, 2 * window_);
    else
      window_ = std::max<size_t>(1, window_ / 2);
    last_miss_ = c;
    // The wanted chunk takes one place of the window. With a window of 4, a miss on chunk 10
    // fetches 7 to 10, or 9 to 12 when chunk 8 is already cached.
    size_t spare = window_ - 1;
    // Backwards first: the open flow reads the end of a file and moves towards its start.
    while (spare > 0 && first > 0 && !chunks_.contains(first - 1)) --first, --spare;
    while (spare > 0 && last + 1 < chunk_count && !chunks_.contains(last + 1)) ++last, --spare;
  }

  uint64_t start = first * chunk_;
  uint64_t size = std::min<uint64_t>((last - first + 1) * chunk_, len - start);
  core::ByteVec run(static_cast<size_t>(size));
  size_t filled = 0;
  while (filled < run.size()) {
    if (stop.stop_requested()) return io_fail(IoError::stopped());
    auto got = inner_->read_at(start + filled, std::span<uint8_t>(run).subspan(filled), stop);
    if (!got) return io_fail(std::move(got.error()));
    if (*got == 0) break;
    // The clamp keeps filled inside run even if the source reports more than it was asked for.
    filled += std::min(*got, run.size() - filled);
  }

  Chunk mine = std::make_shared<const core::ByteVec>();
  std::lock_guard lock(mu_);
  if (filled == 0) {
    // The empty chunk records that no data came, so a later read here ends without asking the
    // source again.
    insert_locked(c, mine);
    return mine;
  }
  for (uint64_t i = 0; i * chunk_ < filled; ++i) {
    size_t from = static_cast<size_t>(i * chunk_);
    size_t to = std::min(filled, from + chunk_);
    auto piece = std::make_shared<const core::ByteVec>(run.begin() + from, run.begin() + to);
    // If the data stopped before chunk c, mine stays empty and read_at ends there.
    if (first + i == c) mine = piece;
    insert_locked(first + i, std::move(piece));
  }
  return mine;
}

void CachedBackend::insert(uint64_t index, core::ByteVec bytes) {
  std::lock_guard lock(mu_);
  insert_locked(index, std::make_shared<const core::ByteVec>(std::move(bytes)));
}

// The caller holds mu_. A single chunk larger than the whole budget is still kept, since eviction
// stops at one entry.
void CachedBackend::insert_locked(uint64_t index, Chunk bytes) {
  total_ += bytes->size();
  auto it = chunks_.find(index);
  if (it != chunks_.end()) {
    total_ -= it->second.bytes->size();
    it->second.bytes = std::move(bytes);
    recency_.splice(recency_.end(), recency_, it->second.use);
  } else {
    recency_.push_back(index);
    chunks_.emplace(index, Entry{std::move(bytes), std::prev(recency_.end())});
  }
  // The chunk just stored is the most recent, so it is never the victim.
  while (total_ > budget_ && chunks_.size() >= 2) {
    auto victim = chunks_.find(recency_.front());
    total_ -= victim->second.bytes->size();
    chunks_.erase(victim);
    recency_.pop_front();
  }
}

}  // namespace quorvel::aio
