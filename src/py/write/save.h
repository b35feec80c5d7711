// Saving a whole file so that a failure leaves the target as it was, and
// the path argument of the save methods.
#pragma once

#include <nanobind/nanobind.h>

#include <optional>
#include <string>

#include "core/bytes.h"

namespace quorvel::py::write {

// A temporary file beside the target, synced, renamed over it (a symlink's
// target is what gets replaced), the directory synced; an existing file
// keeps its mode, a new one gets 0666 less the umask. On failure the
// temporary is removed and the operating system's message returned.
std::optional<std::string> atomic_write(const std::string& path, core::ByteSpan bytes);

// atomic_write with the interpreter lock released; a failure raises
// PdfError "i/o error: {}".
void save_bytes(const std::string& path, core::ByteSpan bytes);

// A str or path-like object (TypeError naming `path` otherwise).
std::string path_arg(nanobind::handle h);

}  // namespace quorvel::py::write
