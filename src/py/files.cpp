#include "py/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quorvel::py {

// The whole file in one buffer sized from its length. The buffer is not
// zero-filled first: only bytes read() wrote are handed on.
core::Result<core::Bytes> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail(core::Error::io_from_errno(errno));
  struct stat st;
  size_t cap = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : size_t{1} << 16;
  auto buf = std::make_unique_for_overwrite<uint8_t[]>(cap);
  size_t have = 0;
  for (;;) {
    uint8_t probe[4096];
    // At the expected end one small read tells whether the file grew,
    // without growing (and copying) the buffer just to see the end.
    bool full = have == cap;
    ssize_t n = full ? ::read(fd, probe, sizeof probe) : ::read(fd, buf.get() + have, cap - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return core::fail(core::Error::io_from_errno(err));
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
  ::close(fd);
  std::shared_ptr<const uint8_t[]> owner(std::move(buf));
  const uint8_t* data = owner.get();
  return core::Bytes(std::move(owner), data, have);
}

}  // namespace quorvel::py
