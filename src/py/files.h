// Reading a whole file named by a path given from Python.
#pragma once

#include <string>

#include "core/bytes.h"
#include "core/error.h"

namespace quorvel::py {

// The whole file in one buffer; a directory or an unreadable file gives the
// I/O error of the failing call.
core::Result<core::Bytes> read_file(const std::string& path);

}  // namespace quorvel::py
