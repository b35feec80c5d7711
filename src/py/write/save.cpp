/*
 * Puts a finished byte buffer on disk in one step and turns Python path arguments into strings. A
 * caller runs path_arg first, with the interpreter lock held, and then save_bytes, which drops the
 * lock around atomic_write and raises only once it is back.
 */
#include "py/write/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nanobind/stl/string.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "core/error.h"
#include "py/errors.h"
#include "py/module.h"
#include "py/write/args.h"

namespace nb = nanobind;

namespace quorvel::py::write {

std::optional<std::string> atomic_write(const std::string& path, core::ByteSpan bytes) {
  std::string target = path;
  char resolved[PATH_MAX];
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && realpath(path.c_str(), resolved)) target = resolved;
  bool exists = stat(target.c_str(), &st) == 0;
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  // The temporary must share the target's directory, because rename cannot cross file systems:
  // /tmp/a.pdf is written as /tmp/.a.pdf.tmp-XXXXXX.
  std::string tmpl = (dir == "/" ? "" : dir) + "/." + base + ".tmp-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  // Drops the 11 characters of "i/o error: ", which save_bytes puts back.
  auto os_error = [](int e) { return core::Error::io_from_errno(e).display().substr(11); };
  if (fd < 0) return os_error(errno);
  auto fail_with = [&](int e) {
    close(fd);
    unlink(name.data());
    return std::optional<std::string>(os_error(e));
  };
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, hence the second call. A mask of 022 gives mode
    // 0644.
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) return fail_with(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail_with(errno);
  // close can report a late write error, and the descriptor must not be closed twice, so fail_with
  // is not used.
  if (close(fd) != 0) {
    int e = errno;
    unlink(name.data());
    return os_error(e);
  }
  if (rename(name.data(), target.c_str()) != 0) {
    int e = errno;
    unlink(name.data());
    return os_error(e);
  }
  // The file is already in place, so a failure here is ignored.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return std::nullopt;
}


void save_bytes(const std::string& path, core::ByteSpan bytes) {
  std::optional<std::string> error;
  {
    ReleasedLock release;
    error = atomic_write(path, bytes);
  }
  if (error) throw DeferredPdfError("i/o error: " + *error);
}

std::string path_arg(nb::handle h) {
  PyObject* fs = PyOS_FSPath(h.ptr());
  if (!fs) {
    PyErr_Clear();
    raise_type("path", "str or os.PathLike", h);
  }
  nb::object o = nb::steal(fs);
  if (!PyUnicode_Check(o.ptr())) raise_type("path", "str or os.PathLike", h);
  return text_arg(o, "path");
}

}  // namespace quorvel::py::write
