// Content-stream operations written back as PDF content (ISO 32000-1 7.8.2,
// Annex A): one line per operation, operands each followed by one space,
// reals with the shortest digits of their 32-bit value. Never fails.
#pragma once

#include <span>

#include "core/content.h"
#include "write/ser.h"

namespace quorvel::write {

core::ByteVec serialize_ops(std::span<const core::Op> ops);
void serialize_ops_into(std::span<const core::Op> ops, ser::Buffer& out);

// An object operand; one that cannot be serialised (a stream, a name holding
// NUL) is cut back and written as null.
void push_object_or_null(const core::Object& obj, ser::Buffer& out);

}  // namespace quorvel::write
