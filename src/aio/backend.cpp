/*
 * Copies byte ranges out of memory or reads them from a file descriptor. In both cases a read that
 * reaches the end of the data returns a short count, or 0 past it, rather than an error.
 */
#include "aio/backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorvel::aio {

IoResult<size_t> MemBackend::read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token) {
  // Clamping the start first keeps the subtraction below from wrapping: with 10 bytes held, offset
  // 12 gives start 10 and n 0.
  uint64_t start = std::min<uint64_t>(offset, data_.size());
  size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), data_.size() - start));
  if (n > 0) std::memcpy(buf.data(), data_.data() + start, n);
  return n;
}

IoResult<std::shared_ptr<FileBackend>> FileBackend::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return io_fail(IoError{"file name contained an unexpected NUL byte"});
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return io_fail(IoError::from_errno(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the fstat failure is saved first.
    int e = errno;
    ::close(fd);
    return io_fail(IoError::from_errno(e));
  }
  uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  return std::shared_ptr<FileBackend>(new FileBackend(fd, size));
}

FileBackend::~FileBackend() { ::close(fd_); }

IoResult<size_t> FileBackend::read_at(uint64_t offset, std::span<uint8_t> buf, std::stop_token stop) {
  size_t filled = 0;
  while (filled < buf.size()) {
    if (stop.stop_requested()) return io_fail(IoError::stopped());
    uint64_t at = offset + filled;
    if (at < offset || at > static_cast<uint64_t>(INT64_MAX)) break;  // past any file's end
    ssize_t got = ::pread(fd_, buf.data() + filled, buf.size() - filled, static_cast<off_t>(at));
    if (got < 0) {
      // An interrupted call moved no bytes; the retry passes the stop check again before it reads.
      if (errno == EINTR) continue;
      return io_fail(IoError::from_errno(errno));
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  return filled;
}

}  // namespace quorvel::aio
