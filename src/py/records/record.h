// What every record class shares: a final class without a constructor,
// read-only attributes with docstrings, identity equality, no instance
// dictionary and no weak references, and a fixed __repr__. Instances are
// made only by the module from engine records.
//
//   RecordClass<PyThing>(m, "Thing", "One thing.")
//       .attr("name", [](const PyThing& t) { return t.name; }, "The name.")
//       .repr([](const PyThing& t) { return Repr("Thing").field("name", t.name); });
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/geom.h"
#include "core/object.h"
#include "py/module.h"
#include "py/records/repr.h"

namespace quorvel::py {

namespace detail {
// TypeError "No constructor defined for {}" in place of the binding layer's
// text; the class cannot be instantiated from Python.
int no_constructor(PyObject* self, PyObject*, PyObject*);
inline PyType_Slot kRecordSlots[] = {{Py_tp_init, reinterpret_cast<void*>(no_constructor)}, {0, nullptr}};
}  // namespace detail

template <class T>
class RecordClass {
 public:
  // Creates the class in `m` and lists it in __all__.
  RecordClass(nanobind::module_& m, const char* name, const char* doc)
      : cls_(m, name, doc, nanobind::is_final(), nanobind::type_slots(detail::kRecordSlots)) {
    add_export(m, name, cls_);
  }

  template <class Getter>
  RecordClass& attr(const char* name, Getter&& get, const char* doc) {
    cls_.def_prop_ro(name, std::forward<Getter>(get), doc);
    return *this;
  }

  template <class Fn, class... Extra>
  RecordClass& method(const char* name, Fn&& fn, const Extra&... extra) {
    cls_.def(name, std::forward<Fn>(fn), extra...);
    return *this;
  }

  // `text` gives the Repr builder (or a std::string) for one instance.
  template <class Text>
  RecordClass& repr(Text&& text) {
    cls_.def("__repr__", [text = std::forward<Text>(text)](const T& self) -> std::string {
      if constexpr (std::is_same_v<decltype(text(self)), Repr>) {
        return text(self).text();
      } else {
        return text(self);
      }
    });
    return *this;
  }

  nanobind::class_<T>& cls() { return cls_; }

 private:
  nanobind::class_<T> cls_;
};

// A new instance of a record class holding `value`.
template <class T>
nanobind::object instance(T value) {
  return nanobind::cast(std::move(value), nanobind::rv_policy::move);
}

// Python values of the common kinds.
inline nanobind::object none_or(const std::optional<float>& v) {
  return v ? nanobind::object(nanobind::float_(static_cast<double>(*v))) : nanobind::none();
}
inline nanobind::object none_or(const std::optional<double>& v) {
  return v ? nanobind::object(nanobind::float_(*v)) : nanobind::none();
}
inline nanobind::object none_or(const std::optional<std::string>& v) {
  return v ? nanobind::object(nanobind::str(v->data(), v->size())) : nanobind::none();
}
nanobind::object none_or(const std::optional<core::ObjRef>& v);
nanobind::object none_or(const std::optional<core::Rect>& v);
template <class I>
  requires std::is_integral_v<I>
nanobind::object none_or(const std::optional<I>& v) {
  if (!v) return nanobind::none();
  if constexpr (std::is_same_v<I, bool>)
    return nanobind::bool_(*v);
  else
    return nanobind::int_(*v);
}

nanobind::str text(std::string_view s);
// A date as ISO 8601 text, None without one.
nanobind::object iso_or_none(const std::optional<core::Date>& d);
nanobind::object none_or(const std::optional<core::ByteVec>& v);
nanobind::object none_or(const std::optional<std::vector<float>>& v);
nanobind::bytes bytes_of(const core::ByteVec& b);
nanobind::tuple rect_tuple(const core::Rect& r);
nanobind::list float_list(std::span<const float> v);

// A list of new instances, one per value, in order: `wrapped<W>` holds each
// value in the record type W, `instances` takes the values as they are.
template <class W, class T>
nanobind::list wrapped(const std::vector<T>& values) {
  nanobind::list out;
  for (const T& v : values) out.append(instance(W{v}));
  return out;
}
template <class W, class T>
nanobind::list wrapped(std::vector<T>&& values) {
  nanobind::list out;
  for (T& v : values) out.append(instance(W{std::move(v)}));
  return out;
}
template <class T>
nanobind::list instances(const std::vector<T>& values) {
  return wrapped<T>(values);
}
template <class T>
nanobind::list instances(std::vector<T>&& values) {
  return wrapped<T>(std::move(values));
}

// An argument that must be an int from 0 to 2^64-1: TypeError naming the
// argument otherwise, the interpreter's OverflowError out of range.
uint64_t index_arg(nanobind::handle value, const char* name);

}  // namespace quorvel::py
