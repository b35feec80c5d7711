/*
 * Turns Python arguments into checked C++ values for the binding code. Converters take the
 * argument's name and put it in their messages, so a caller learns which argument was refused. A
 * wrong kind of object raises TypeError, an unusable number or tuple length ValueError, and an
 * integer outside the target width OverflowError. The optional forms map None to nullopt and pass
 * anything else to the plain form. They call the Python C API, so the interpreter lock must be
 * held.
 */
#include "py/write/args.h"

#include <nanobind/stl/string.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/format.h"
#include "py/convert.h"

namespace nb = nanobind;

namespace quorvel::py::write {

std::string type_name_of(nb::handle h) {
  return nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(Py_TYPE(h.ptr()))).attr("__name__"));
}

// Does not return. A str inside layout's pages, for example, reads "argument 'pages': expected
// ints, not str".
void raise_type(const char* arg, const char* expected, nb::handle got) {
  std::string msg = std::string("argument '") + arg + "': expected " + expected + ", not " + type_name_of(got);
  throw nb::type_error(msg.c_str());
}

// The UTF-8 buffer belongs to the str object, so it is copied, with its length so that embedded
// NULs survive. A str holding a lone surrogate has no UTF-8 form, and Python's own error is passed
// on.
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

namespace {

std::string number_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s = core::float_text(v);
  // Whole numbers lose their ending in messages: "-3.0" becomes "-3".
  if (s.ends_with(".0")) s.resize(s.size() - 2);
  return s;
}

[[noreturn]] void raise_value(const char* arg, const std::string& why) {
  std::string msg = std::string("argument '") + arg + "': " + why;
  throw nb::value_error(msg.c_str());
}

}  // namespace

float num_arg(nb::handle h, const char* arg) {
  if (PyUnicode_Check(h.ptr()) || h.is_none()) raise_type(arg, "a number", h);
  double v = PyFloat_AsDouble(h.ptr());
  // -1.0 is also a valid number, so only a pending exception marks failure. That exception is
  // replaced by one naming the argument.
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    raise_type(arg, "a number", h);
  }
  // A content stream cannot carry NaN or infinity, and a double beyond the
  // 32-bit range would become one.
  if (!std::isfinite(v) || std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
    raise_value(arg, "expected a finite number, got " + number_text(v));
  }
  return static_cast<float>(v);
}

// The test runs on the narrowed float: 1e-50 is above zero as a double but rounds to 0 as a 32-bit
// float, and is refused.
float positive_num_arg(nb::handle h, const char* arg) {
  float v = num_arg(h, arg);
  if (!(v > 0.0f)) raise_value(arg, "must be greater than 0, got " + number_text(v));
  return v;
}

float non_negative_num_arg(nb::handle h, const char* arg) {
  float v = num_arg(h, arg);
  if (!(v >= 0.0f)) raise_value(arg, "must not be negative, got " + number_text(v));
  return v;
}

// None passes as "not given", while 0, -0.0 and numbers that round to 0 as a float are refused.
std::optional<float> opt_non_zero_num_arg(nb::handle h, const char* arg) {
  auto v = opt_num_arg(h, arg);
  if (v && *v == 0.0f) raise_value(arg, "must not be 0");
  return v;
}

std::optional<float> opt_num_arg(nb::handle h, const char* arg) {
  if (h.is_none()) return std::nullopt;
  return num_arg(h, arg);
}

// Takes a real tuple of exactly N items; a list is refused. The items are borrowed references,
// kept alive by the tuple, and an error in one names the whole argument.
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

// The template's body is visible only here, so each size used elsewhere needs its instantiation; a
// new size without one fails to link.
template std::array<float, 2> tuple_arg<2>(nb::handle, const char*);
template std::array<float, 3> tuple_arg<3>(nb::handle, const char*);
template std::array<float, 4> tuple_arg<4>(nb::handle, const char*);

uint64_t index_arg(nb::handle h, const char* arg) {
  // bool is a subclass of int in Python and has to be refused by itself, or True would become
  // index 1.
  if (!PyLong_Check(h.ptr()) || PyBool_Check(h.ptr())) raise_type(arg, "int", h);
  unsigned long long v = PyLong_AsUnsignedLongLong(h.ptr());
  // The largest 64-bit value equals the error mark, so the pending exception decides. Negative
  // ints fail here too.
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

namespace {

// Needs a pending Python error, which constructing python_error takes over. Errors other than
// TypeError, such as one raised inside an object's __index__, go on unchanged.
[[noreturn]] void renamed_type_error(const char* arg) {
  // The conversion's own TypeError, with the argument named first.
  nb::python_error e;
  if (!e.matches(PyExc_TypeError)) throw e;
  std::string msg = std::string("argument '") + arg + "': " + nb::cast<std::string>(nb::str(e.value()));
  throw nb::type_error(msg.c_str());
}

template <class T>
T int_arg(nb::handle h, const char* arg, const char* what) {
  // Accepts ints and objects with __index__, so 3.0 is refused rather than cut to 3.
  PyObject* index = PyNumber_Index(h.ptr());
  if (!index) renamed_type_error(arg);
  nb::object owned = nb::steal(index);
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  // An int too big for long long sets only the overflow flag, not a Python error. For int32_t,
  // 2147483648 fits long long and is caught by the limit instead.
  if (overflow != 0 || v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
    std::string msg = std::string("argument '") + arg + "': out of range for a " + what;
    PyErr_SetString(PyExc_OverflowError, msg.c_str());
    throw nb::python_error();
  }
  return static_cast<T>(v);
}

}  // namespace

int64_t int64_arg(nb::handle h, const char* arg) { return int_arg<int64_t>(h, arg, "signed 64-bit integer"); }
int32_t int32_arg(nb::handle h, const char* arg) { return int_arg<int32_t>(h, arg, "signed 32-bit integer"); }

core::ByteVec bytes_arg(nb::handle h, const char* arg) {
  try {
    return byte_arg(h);
  } catch (nb::python_error& e) {
    // Puts the caught error back as the pending one, where renamed_type_error expects it.
    e.restore();
    renamed_type_error(arg);
  } catch (const nb::builtin_exception& e) {
    std::string msg = std::string("argument '") + arg + "': " + e.what();
    throw nb::type_error(msg.c_str());
  }
}

// A bytes object is immutable, so its buffer is shared without a copy and the reference taken here
// keeps it alive. Other inputs are copied through bytes_arg.
core::Bytes file_arg(nb::handle h, const char* arg) {
  PyObject* o = h.ptr();
  if (!PyBytes_Check(o)) return core::Bytes(bytes_arg(h, arg));
  Py_INCREF(o);
  std::shared_ptr<const void> owner(o, [](const void* p) {
    // The last owner may let go on a thread that does not hold the interpreter lock, and dropping
    // a reference requires it.
    PyGILState_STATE state = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject*>(const_cast<void*>(p)));
    PyGILState_Release(state);
  });
  return core::Bytes(std::move(owner), reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(o)),
                     static_cast<size_t>(PyBytes_GET_SIZE(o)));
}

void check_list_arg(nb::handle h, const char* arg) {
  // A str is itself a sequence; let through, "abc" would become the list "a", "b", "c".
  if (PyUnicode_Check(h.ptr())) {
    std::string msg = std::string("argument '") + arg + "': Can't extract `str` to `Vec`";
    throw nb::type_error(msg.c_str());
  }
  if (!PySequence_Check(h.ptr())) {
    std::string msg = std::string("argument '") + arg + "': '" + type_name_of(h) + "' object cannot be converted to 'Sequence'";
    throw nb::type_error(msg.c_str());
  }
}

std::vector<size_t> index_list_arg(nb::handle h, const char* arg) {
  check_list_arg(h, arg);
  std::vector<size_t> out;
  for (nb::handle item : h) {
    PyObject* index = PyNumber_Index(item.ptr());
    if (!index) renamed_type_error(arg);
    nb::object owned = nb::steal(index);
    size_t v = PyLong_AsSize_t(index);
    // Negative items and items too large both end here. Whether an index exists in its target is
    // not checked.
    if (v == static_cast<size_t>(-1) && PyErr_Occurred()) {
      PyErr_Clear();
      std::string msg = std::string("argument '") + arg + "': out of range for an unsigned machine-size integer";
      PyErr_SetString(PyExc_OverflowError, msg.c_str());
      throw nb::python_error();
    }
    out.push_back(v);
  }
  return out;
}

std::vector<std::string> text_list_arg(nb::handle h, const char* arg) {
  check_list_arg(h, arg);
  std::vector<std::string> out;
  // The first item that is not a str raises, and the partial list is dropped.
  for (nb::handle item : h) out.push_back(text_arg(item, arg));
  return out;
}

}  // namespace quorvel::py::write
