#include "py/write/args.h"

#include <nanobind/stl/string.h>

#include <string>

namespace nb = nanobind;

namespace quorvel::py::write {

std::string type_name_of(nb::handle h) {
  return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(h.ptr()))).attr("__name__"));
}

void raise_type(const char* arg, const char* expected, nb::handle got) {
  std::string msg = std::string("argument '") + arg + "': expected " + expected + ", not " + type_name_of(got);
  throw nb::type_error(msg.c_str());
}

std::string text_arg(nb::handle h, const char* arg) {
  if (!PyUnicode_Check(h.ptr())) raise_type(arg, "str", h);
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(h.ptr(), &n);
  if (!s) throw nb::python_error();
  return std::string(s, static_cast<size_t>(n));
}

std::optional<std::string> opt_text_arg(nb::handle h, const char* arg) {
  if (h.is_none()) return std::nullopt;
  return text_arg(h, arg);
}

float num_arg(nb::handle h, const char* arg) {
  if (PyUnicode_Check(h.ptr()) || h.is_none()) raise_type(arg, "a number", h);
  double v = PyFloat_AsDouble(h.ptr());
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    raise_type(arg, "a number", h);
  }
  return static_cast<float>(v);
}

std::optional<float> opt_num_arg(nb::handle h, const char* arg) {
  if (h.is_none()) return std::nullopt;
  return num_arg(h, arg);
}

template <size_t N>
std::array<float, N> tuple_arg(nb::handle h, const char* arg) {
  if (!PyTuple_Check(h.ptr())) raise_type(arg, "a tuple", h);
  size_t n = static_cast<size_t>(PyTuple_GET_SIZE(h.ptr()));
  if (n != N) {
    std::string msg = std::string("argument '") + arg + "': expected a tuple of " + std::to_string(N) +
                      " numbers, got " + std::to_string(n);
    throw nb::value_error(msg.c_str());
  }
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) out[i] = num_arg(PyTuple_GET_ITEM(h.ptr(), static_cast<Py_ssize_t>(i)), arg);
  return out;
}

template std::array<float, 2> tuple_arg<2>(nb::handle, const char*);
template std::array<float, 3> tuple_arg<3>(nb::handle, const char*);
template std::array<float, 4> tuple_arg<4>(nb::handle, const char*);

uint64_t index_arg(nb::handle h, const char* arg) {
  if (!PyLong_Check(h.ptr()) || PyBool_Check(h.ptr())) raise_type(arg, "int", h);
  unsigned long long v = PyLong_AsUnsignedLongLong(h.ptr());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    std::string msg = std::string("argument '") + arg + "': out of range for an unsigned 64-bit index";
    PyErr_SetString(PyExc_OverflowError, msg.c_str());
    throw nb::python_error();
  }
  return v;
}

std::optional<uint64_t> opt_index_arg(nb::handle h, const char* arg) {
  if (h.is_none()) return std::nullopt;
  return index_arg(h, arg);
}

bool bool_arg(nb::handle h, const char* arg) {
  if (!PyBool_Check(h.ptr())) raise_type(arg, "bool", h);
  return h.ptr() == Py_True;
}

}  // namespace quorvel::py::write
