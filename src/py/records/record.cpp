/*
 * Turns engine values into the Python objects that record attributes return, with None for an
 * absent optional, and holds the shared integer argument check and the initializer that refuses
 * construction.
 */
#include "py/records/record.h"

#include "py/convert.h"

namespace nb = nanobind;

namespace quorvel::py {

namespace detail {

int no_constructor(PyObject* self, PyObject*, PyObject*) {
  // PyType_GetName returns a new reference, which has to live until the message is formatted and
  // be released after it.
  PyObject* name = PyType_GetName(Py_TYPE(self));
  if (!name) return -1;
  PyErr_Format(PyExc_TypeError, "No constructor defined for %U", name);
  Py_DECREF(name);
  return -1;
}

}  // namespace detail

nb::object none_or(const std::optional<core::ObjRef>& v) { return v ? nb::object(ref_to_py(*v)) : nb::none(); }

nb::object none_or(const std::optional<core::Rect>& v) { return v ? nb::object(rect_tuple(*v)) : nb::none(); }

// Passing the length keeps embedded NULs and lets the view lack a terminator.
nb::str text(std::string_view s) { return nb::str(s.data(), s.size()); }

nb::object iso_or_none(const std::optional<core::Date>& d) { return d ? nb::object(text(d->to_iso8601())) : nb::none(); }

nb::object none_or(const std::optional<core::ByteVec>& v) { return v ? nb::object(bytes_of(*v)) : nb::none(); }

nb::object none_or(const std::optional<std::vector<float>>& v) { return v ? nb::object(float_list(*v)) : nb::none(); }

nb::bytes bytes_of(const core::ByteVec& b) { return nb::bytes(reinterpret_cast<const char*>(b.data()), b.size()); }

// Widening to double is exact, so a stored 0.1f reads in Python as 0.10000000149011612.
nb::tuple rect_tuple(const core::Rect& r) {
  return nb::make_tuple(static_cast<double>(r.x0), static_cast<double>(r.y0), static_cast<double>(r.x1),
                        static_cast<double>(r.y1));
}

nb::list float_list(std::span<const float> v) {
  nb::list out;
  for (float f : v) out.append(nb::float_(static_cast<double>(f)));
  return out;
}

uint64_t index_arg(nb::handle value, const char* name) {
  // Tested first so that a float or str gets an error naming the argument; errors raised inside an
  // object's own __index__ still pass through unchanged.
  if (!PyLong_Check(value.ptr()) && !PyIndex_Check(value.ptr())) {
    std::string msg = std::string("argument '") + name + "': '" + Py_TYPE(value.ptr())->tp_name +
                      "' object cannot be interpreted as an integer";
    throw nb::type_error(msg.c_str());
  }
  nb::object num = nb::steal(PyNumber_Index(value.ptr()));
  if (!num.is_valid()) throw nb::python_error();
  unsigned long long v = PyLong_AsUnsignedLongLong(num.ptr());
  // 2^64 - 1 equals the failure marker and is valid when no error is pending.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw nb::python_error();
  return v;
}

}  // namespace quorvel::py
