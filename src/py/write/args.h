// Argument conversions of the write classes: each failure raises the
// binding layer's TypeError (or ValueError, OverflowError) naming the
// argument, before anything is stored.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvel::py::write {

std::string type_name_of(nanobind::handle h);
[[noreturn]] void raise_type(const char* arg, const char* expected, nanobind::handle got);

// A str; a lone surrogate raises the UTF-8 encoder's error.
std::string text_arg(nanobind::handle h, const char* arg);
std::optional<std::string> opt_text_arg(nanobind::handle h, const char* arg);
// Anything float() accepts, stored as a 32-bit float.
float num_arg(nanobind::handle h, const char* arg);
std::optional<float> opt_num_arg(nanobind::handle h, const char* arg);
// A tuple of exactly N numbers.
template <size_t N>
std::array<float, N> tuple_arg(nanobind::handle h, const char* arg);
// A non-negative int below 2^64 (OverflowError otherwise).
uint64_t index_arg(nanobind::handle h, const char* arg);
std::optional<uint64_t> opt_index_arg(nanobind::handle h, const char* arg);
bool bool_arg(nanobind::handle h, const char* arg);

extern template std::array<float, 2> tuple_arg<2>(nanobind::handle, const char*);
extern template std::array<float, 3> tuple_arg<3>(nanobind::handle, const char*);
extern template std::array<float, 4> tuple_arg<4>(nanobind::handle, const char*);

}  // namespace quorvel::py::write
