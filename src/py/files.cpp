#include "py/files.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvel::py {

core::Result<InputFile> InputFile::open(const std::string& path, Pipes pipes) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; its
  // reads then wait in poll(). Regular files ignore the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return core::fail(core::Error::io_from_errno(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return core::fail(core::Error::io_from_errno(err));
  }
  bool pipe = S_ISFIFO(st.st_mode) && pipes == Pipes::Read;
  if (!S_ISREG(st.st_mode) && !pipe) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return core::fail(core::Error::io_from_errno(EISDIR));
    std::string what = pipes == Pipes::Read ? "not a regular file or a pipe" : "not a regular file";
    return core::fail(core::err::Io{what, "Custom { kind: InvalidInput, error: \"" + what + "\" }"});
  }
  return InputFile(fd, !pipe && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0, pipe);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

core::Result<size_t> InputFile::read_head(std::span<uint8_t> buf) const {
  size_t have = 0;
  while (have < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + have, buf.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::fail(core::Error::io_from_errno(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  return have;
}

// One buffer sized from the length at open. It is not zero-filled first:
// only bytes read() wrote are handed on.
core::Result<core::Bytes> InputFile::read_all() const {
  size_t cap = size_ > 0 ? static_cast<size_t>(size_) : size_t{1} << 16;
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(cap);
  size_t have = 0;
  for (;;) {
    uint8_t probe[4096];
    // At the expected end one small read tells whether the file grew,
    // without growing (and copying) the buffer just to see the end.
    bool full = have == cap;
    if (pipe_) {
      // Until data or the end: a pipe read before its first writer came would
      // read as empty, one read while the writer is slow would fail.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        return core::fail(core::Error::io_from_errno(errno));
      }
    }
    ssize_t n = full ? ::read(fd_, probe, sizeof probe) : ::read(fd_, buf.get() + have, cap - have);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return core::fail(core::Error::io_from_errno(errno));
    }
    if (n == 0) break;
    if (full) {
      size_t grown = cap > SIZE_MAX / 2 ? SIZE_MAX : cap * 2;
      auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
      std::memcpy(bigger.get(), buf.get(), have);
      std::memcpy(bigger.get() + have, probe, static_cast<size_t>(n));
      buf = std::move(bigger);
      cap = grown;
    }
    have += static_cast<size_t>(n);
  }
  std::shared_ptr<const uint8_t[]> owner(std::move(buf));
  const uint8_t* data = owner.get();
  return core::Bytes(std::move(owner), data, have);
}

core::Result<core::Bytes> read_file(const std::string& path) {
  auto file = InputFile::open(path, InputFile::Pipes::Read);
  if (!file) return core::fail(std::move(file.error()));
  return file->read_all();
}

}  // namespace quorvel::py
