// Argument conversions of the write classes: each failure raises the
// binding layer's TypeError (or ValueError, OverflowError) naming the
// argument, before anything is stored.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace quorvel::py::write {

std::string type_name_of(nanobind::handle h);
[[noreturn]] void raise_type(const char* arg, const char* expected, nanobind::handle got);

// A str; a lone surrogate raises the UTF-8 encoder's error.
std::string text_arg(nanobind::handle h, const char* arg);
std::optional<std::string> opt_text_arg(nanobind::handle h, const char* arg);
// Anything float() accepts that is finite as a 32-bit float, stored as one.
float num_arg(nanobind::handle h, const char* arg);
// Finite, else ValueError naming the argument.
std::optional<float> opt_num_arg(nanobind::handle h, const char* arg);
// A font size; a line width; a placed image's side (0 would make its
// matrix singular).
float positive_num_arg(nanobind::handle h, const char* arg);
float non_negative_num_arg(nanobind::handle h, const char* arg);
std::optional<float> opt_non_zero_num_arg(nanobind::handle h, const char* arg);
// A tuple of exactly N numbers.
template <size_t N>
std::array<float, N> tuple_arg(nanobind::handle h, const char* arg);
// A non-negative int below 2^64 (OverflowError otherwise).
uint64_t index_arg(nanobind::handle h, const char* arg);
std::optional<uint64_t> opt_index_arg(nanobind::handle h, const char* arg);
bool bool_arg(nanobind::handle h, const char* arg);
// An int (anything with __index__) in range; OverflowError otherwise.
int64_t int64_arg(nanobind::handle h, const char* arg);
int32_t int32_arg(nanobind::handle h, const char* arg);
// Bytes-like: bytes, bytearray, an unsigned-byte buffer or a sequence of
// ints 0..255; the conversion's TypeError names the argument.
core::ByteVec bytes_arg(nanobind::handle h, const char* arg);

// The file bytes of a bytes-like argument, as bytes_arg reads them. A
// `bytes` object cannot change, so its buffer is read in place under a
// reference to it (a file is not copied with the interpreter lock held);
// every other kind is copied. The last holder of the view drops that
// reference with the interpreter lock, taking it if need be.
core::Bytes file_arg(nanobind::handle h, const char* arg);
// A sequence other than a str, read by iteration.
std::vector<size_t> index_list_arg(nanobind::handle h, const char* arg);
std::vector<std::string> text_list_arg(nanobind::handle h, const char* arg);
// TypeError naming the argument unless it is a sequence other than a str.
void check_list_arg(nanobind::handle h, const char* arg);

extern template std::array<float, 2> tuple_arg<2>(nanobind::handle, const char*);
extern template std::array<float, 3> tuple_arg<3>(nanobind::handle, const char*);
extern template std::array<float, 4> tuple_arg<4>(nanobind::handle, const char*);

}  // namespace quorvel::py::write
