// Engine values as plain Python values, and Python arguments as engine values.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/object.h"

namespace quorvel::core {
class Document;
struct Metadata;
struct PageRec;
}

namespace quorvel::py {

// Never follows references: a Ref becomes {"ref": (num, gen)}, a Stream
// {"dict": ..., "length": stored byte count}.
nanobind::object object_to_py(const core::Object& obj);
nanobind::dict dict_to_py(const core::Dict& dict);
nanobind::tuple ref_to_py(core::ObjRef ref);

// Each page object's reference to its 0-based index; a page listed twice
// keeps its later index. Touches no Python object: run it under the
// document lock, with or without the interpreter lock.
using PageIndex = std::unordered_map<core::ObjRef, uint64_t, core::ObjRefHash>;
PageIndex page_index_of(core::Document& doc);

// The crop box's width and height, swapped for a quarter turn; 32-bit
// differences, as the page attributes give them.
std::pair<float, float> page_size(const core::PageRec& p);

// The present entries of an information record in the fixed order title,
// author, subject, keywords, creator, producer, creation_date, mod_date.
nanobind::dict metadata_dict(const core::Metadata& m);

// The page indexes of a 'pages' argument: a sequence of non-negative ints,
// never a str (nor bytes when `refuse_bytes`).
std::vector<size_t> page_indexes_arg(nanobind::handle pages, bool refuse_bytes);

// An argument that must be an instance of the record class T (Python name
// `cls`): TypeError naming the argument otherwise.
template <class T>
const T& record_arg(nanobind::handle value, const char* name, const char* cls) {
  if (!nanobind::isinstance<T>(value)) {
    std::string msg = std::string("argument '") + name + "': expected " + cls + ", got '" +
                      Py_TYPE(value.ptr())->tp_name + "'";
    throw nanobind::type_error(msg.c_str());
  }
  return nanobind::cast<const T&>(value);
}

// bytes, bytearray, an unsigned-byte buffer, or a sequence of ints 0..255.
core::ByteVec byte_arg(nanobind::handle value);

// A str argument as UTF-8; one that cannot be encoded (a lone surrogate)
// raises the encoding's own error, with a note naming the argument.
std::string utf8_arg(nanobind::handle value, const char* name);

}  // namespace quorvel::py
