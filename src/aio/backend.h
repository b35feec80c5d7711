// Backend: a random-access byte source asked for its length once and then
// for ranges at offsets. A read blocks the calling worker until its bytes
// arrive; a stop requested on the caller's token ends it with a cancelled
// error. Sources are shared between threads and may be read concurrently.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "aio/error.h"
#include "core/bytes.h"

namespace quorvel::aio {

class Backend {
 public:
  virtual ~Backend() = default;

  virtual IoResult<uint64_t> len() = 0;
  // Up to buf.size() bytes from offset into the start of buf: fewer at the
  // end of the data or when the source delivers less (ask again from the new
  // position), 0 at or past the end.
  virtual IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) = 0;
  // Whether [offset, offset + n) can be read without waiting for a source.
  virtual bool ready(uint64_t /*offset*/, uint64_t /*n*/) const { return false; }
};

using BackendPtr = std::shared_ptr<Backend>;

// Bytes already in memory; reads copy from them and never fail.
class MemBackend final : public Backend {
 public:
  explicit MemBackend(core::Bytes data) : data_(std::move(data)) {}
  explicit MemBackend(core::ByteVec data) : data_(std::move(data)) {}

  IoResult<uint64_t> len() override { return data_.size(); }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override;
  bool ready(uint64_t, uint64_t) const override { return true; }

 private:
  core::Bytes data_;
};

// A file read with positioned reads on the calling thread: the descriptor
// has no shared position, so concurrent reads need no lock. The size is the
// one the file had when it was opened.
class FileBackend final : public Backend {
 public:
  static IoResult<std::shared_ptr<FileBackend>> open(const std::string& path);
  ~FileBackend() override;
  FileBackend(const FileBackend&) = delete;
  FileBackend& operator=(const FileBackend&) = delete;

  IoResult<uint64_t> len() override { return len_; }
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) override;

 private:
  FileBackend(int fd, uint64_t len) : fd_(fd), len_(len) {}
  int fd_;
  uint64_t len_;
};

}  // namespace quorvel::aio
