// Reading a whole file named by a path given from Python.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::py {

// A file open for reading, closed with this object: a regular file, or a
// pipe where the caller reads pipes. Nothing else is taken: a device such as
// /dev/zero would never end.
class InputFile {
 public:
  enum class Pipes : uint8_t { Refused, Read };
  // A directory gives EISDIR's I/O error, another kind of file the I/O
  // error "not a regular file" (or "not a regular file or a pipe"), a failing
  // call its own. Opening never waits for a pipe's writer.
  static core::Result<InputFile> open(const std::string& path, Pipes pipes = Pipes::Refused);
  InputFile(InputFile&& o) noexcept : fd_(o.fd_), size_(o.size_), pipe_(o.pipe_) { o.fd_ = -1; }
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();

  // The size when it was opened; 0 for a pipe.
  uint64_t size() const { return size_; }
  // Up to buf's size from the start of a regular file; fewer only at its end.
  core::Result<size_t> read_head(std::span<uint8_t> buf) const;
  // The whole file in one buffer, however much it grew since it was opened;
  // a pipe is read until its writers close it, waiting for them as long as
  // that takes.
  core::Result<core::Bytes> read_all() const;

 private:
  InputFile(int fd, uint64_t size, bool pipe) : fd_(fd), size_(size), pipe_(pipe) {}
  int fd_;
  uint64_t size_;
  bool pipe_;
};

// The whole of a regular file or a pipe; as InputFile::open for any other.
core::Result<core::Bytes> read_file(const std::string& path);

}  // namespace quorvel::py
