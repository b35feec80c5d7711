/*
 * Loads a picture named in a Markdown text, refusing paths that resolve outside the base
 * directory. load_image rejects a bad source by its spelling, then resolves it and the base with
 * real_path and compares the two through inside. Only then is the file opened, its first bytes and
 * size checked, and the whole read and decoded. Failures come back as Error::Image with the source
 * as written, and each return after a successful open closes the descriptor first.
 */
#include "markdown/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/error.h"
#include "write/image.h"

namespace quorvel::markdown {
namespace {

constexpr std::string_view kOutside = "image paths must stay inside base_dir; copy the file next to the markdown";

Error image_error(std::string_view source, std::string message) {
  return Error::Image{std::string(source), std::move(message)};
}

std::string os_text(int e) { return core::Error::io_from_errno(e).get_if<core::err::Io>()->text; }

// Compares whole components, so "a/../b" is caught at its second part while "a..b" passes. The
// loop runs up to start == size so that the last component is looked at too.
bool has_dot_dot(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The canonical path, symlinks resolved, or the errno of the failure.
std::pair<std::string, int> real_path(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> r(realpath(path.c_str(), nullptr), &std::free);
  if (!r) return {{}, errno};
  return {std::string(r.get()), 0};
}

// The directory itself counts as inside; it is refused as no regular file.
bool inside(const std::string& path, const std::string& dir) {
  // The slash after the prefix matters: with dir "/srv/doc", "/srv/docs/a.png" shares the prefix
  // but has an 's' at index 8. The root needs its own case, as it already ends in that slash.
  if (dir == "/" || path == dir) return true;
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

}  // namespace

Result<write::ImageData> load_image(std::string_view source, const std::string& base_dir) {
  if (source.starts_with("http://") || source.starts_with("https://")) {
    return std::unexpected(image_error(source, "remote images are not supported; copy the file next to the markdown"));
  }
  // A NUL would end the path early at c_str, so the file looked up would not be the one written.
  if (source.starts_with('/') || has_dot_dot(source) || source.find('\0') != std::string_view::npos) {
    return std::unexpected(image_error(source, std::string(kOutside)));
  }
  std::string joined = base_dir.empty() ? std::string(source) : base_dir + "/" + std::string(source);
  // The base is resolved too: inside compares text, and a base reached through a symlink need not
  // be a prefix of the resolved file.
  auto [base, base_err] = real_path(base_dir.empty() ? std::string(".") : base_dir);
  if (base_err) return std::unexpected(image_error(source, os_text(base_err)));
  auto [real, err] = real_path(joined);
  if (err) return std::unexpected(image_error(source, os_text(err)));
  // Catches a symlink within the base that leads out of it, which the check on spelling cannot
  // see.
  if (!inside(real, base)) return std::unexpected(image_error(source, std::string(kOutside)));

  // Non-blocking, so that opening a FIFO returns at once; only a regular
  // file is read.
  int fd = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(image_error(source, os_text(errno)));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno;
    close(fd);
    return std::unexpected(image_error(source, S_ISREG(st.st_mode) ? os_text(e) : "not a regular file"));
  }
  // The signature and the size are checked before the file is read whole.
  uint8_t head[write::kImageHeadBytes];
  size_t have = 0;
  while (have < sizeof head) {
    // pread leaves the file offset at zero, so the full read below still starts at the first byte.
    ssize_t n = pread(fd, head + have, sizeof head - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      close(fd);
      return std::unexpected(image_error(source, os_text(e)));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (auto ok = write::check_image_file(core::ByteSpan(head, have), size); !ok) {
    close(fd);
    return std::unexpected(image_error(source, ok.error().display()));
  }
  core::ByteVec bytes;
  bytes.reserve(static_cast<size_t>(size));
  uint8_t buf[1 << 16];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      close(fd);
      return std::unexpected(image_error(source, os_text(e)));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  close(fd);
  auto image = write::ImageData::decode(core::Bytes(std::move(bytes)));
  if (!image) return std::unexpected(image_error(source, image.error().display()));
  return std::move(*image);
}

}  // namespace quorvel::markdown
