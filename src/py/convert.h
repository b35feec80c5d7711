// Engine values as plain Python values, and Python arguments as engine values.
#pragma once

#include <nanobind/nanobind.h>

#include "core/object.h"

namespace quorvel::py {

// Never follows references: a Ref becomes {"ref": (num, gen)}, a Stream
// {"dict": ..., "length": stored byte count}.
nanobind::object object_to_py(const core::Object& obj);
nanobind::dict dict_to_py(const core::Dict& dict);
nanobind::tuple ref_to_py(core::ObjRef ref);

// bytes, bytearray, an unsigned-byte buffer, or a sequence of ints 0..255.
core::ByteVec byte_arg(nanobind::handle value);

}  // namespace quorvel::py
