// CachedBackend: a chunk cache over a file or HTTP source. Reads are served
// from whole chunks kept up to a byte budget (least recently used leave
// first); a miss fetches a run of adjacent missing chunks whose length
// doubles while misses fall close together (the open flow's backward scan, a
// sequential read) and halves when one lands far away (random access).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "aio/backend.h"
#include "core/hash.h"

namespace quorvel::aio {

class CachedBackend final : public Backend {
 public:
  static constexpr size_t kChunkSize = 65536;
  static constexpr size_t kBudget = 32 * 1024 * 1024;

  explicit CachedBackend(BackendPtr inner, size_t chunk_size = kChunkSize, size_t budget = kBudget);

  IoResult<uint64_t> len() override;
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override;
  // Every chunk of the range is cached.
  bool ready(uint64_t offset, uint64_t n) const override;

  // Stores one chunk, evicting the least recently used others while the
  // total is over budget; the chunk just stored always stays.
  void insert(uint64_t index, core::ByteVec bytes);

  // The read-ahead in chunks, at most this many.
  size_t max_window() const { return max_window_; }
  size_t window() const;
  bool cached(uint64_t index) const;
  size_t total() const;

 private:
  using Chunk = std::shared_ptr<const core::ByteVec>;
  struct Entry {
    Chunk bytes;
    std::list<uint64_t>::iterator use;  // position in the recency list
  };

  std::optional<Chunk> lookup(uint64_t index);
  IoResult<Chunk> fetch_missing(uint64_t c, uint64_t len, std::stop_token stop);
  void insert_locked(uint64_t index, Chunk bytes);

  BackendPtr inner_;
  const size_t chunk_;
  const size_t budget_;
  const size_t max_window_;

  mutable std::mutex mu_;  // held for lookups, window steps and one insert; never across a source read
  std::unordered_map<uint64_t, Entry, core::FxHash> chunks_;
  std::list<uint64_t> recency_;  // least recent first
  size_t total_ = 0;
  std::optional<uint64_t> last_miss_;
  size_t window_ = 1;

  std::mutex len_mu_;  // one length request at a time until one succeeds
  std::optional<uint64_t> len_;
};

}  // namespace quorvel::aio
