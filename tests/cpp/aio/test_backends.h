// Byte sources for the tests: a pattern of bytes, a source that counts its
// reads, and one that delivers less than asked or fails as told.
#pragma once

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "aio/backend.h"

namespace quorvel::test {

// n bytes that differ from their neighbours, so a misplaced copy shows.
inline core::ByteVec pattern(size_t n, uint32_t seed = 1) {
  core::ByteVec v(n);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

inline std::filesystem::path temp_dir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("quorvel-aio-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

inline void write_file(const std::filesystem::path& p, const core::ByteVec& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Serves bytes, logging every read as (offset, size asked); it may deliver
// at most `piece` bytes a call, stop delivering past `cut`, or fail.
class ScriptedBackend : public aio::Backend {
 public:
  explicit ScriptedBackend(core::ByteVec data) : data_(std::move(data)) {}

  size_t piece = SIZE_MAX;
  uint64_t cut = UINT64_MAX;
  std::optional<aio::IoError> failure;

  aio::IoResult<uint64_t> len() override { return data_.size(); }
  aio::IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override {
    {
      std::lock_guard lock(mu_);
      reads_.emplace_back(offset, buf.size());
    }
    if (stop.stop_requested()) return aio::io_fail(aio::IoError::stopped());
    if (failure) return aio::io_fail(*failure);
    uint64_t end = std::min<uint64_t>(data_.size(), cut);
    if (offset >= end) return 0;
    size_t n = static_cast<size_t>(std::min<uint64_t>({buf.size(), end - offset, piece}));
    std::memcpy(buf.data(), data_.data() + offset, n);
    return n;
  }

  std::vector<std::pair<uint64_t, size_t>> reads() {
    std::lock_guard lock(mu_);
    return reads_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    reads_.clear();
  }
  const core::ByteVec& data() const { return data_; }

 private:
  core::ByteVec data_;
  std::mutex mu_;
  std::vector<std::pair<uint64_t, size_t>> reads_;
};

}  // namespace quorvel::test
