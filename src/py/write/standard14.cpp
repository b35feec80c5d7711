/*
 * Exposes the standard fonts to Python as an enum-like class whose members are attributes holding
 * ordinary instances. Members compare by font value, convert to the enumerator's integer and print
 * under the name found in one table, which also supplies the attribute names.
 */
#include "py/write/standard14.h"

#include <string>

#include <nanobind/stl/string.h>

#include "py/write/module.h"

namespace nb = nanobind;

namespace quorvel::py::write {
namespace {

// Indexed by the numeric value of Standard14, so the order here must follow the enumerators.
constexpr const char* kMembers[quorvel::write::font::kStandard14Count] = {
    "HELVETICA",   "HELVETICA_BOLD",   "HELVETICA_OBLIQUE", "HELVETICA_BOLD_OBLIQUE", "TIMES_ROMAN",
    "TIMES_BOLD",  "TIMES_ITALIC",     "TIMES_BOLD_ITALIC", "COURIER",                "COURIER_BOLD",
    "COURIER_OBLIQUE", "COURIER_BOLD_OBLIQUE", "SYMBOL",    "ZAPF_DINGBATS"};

}  // namespace

void register_standard14(nb::module_& m) {
  auto cls = nb::class_<PyStandard14>(m, "Standard14",
                                      "One of the fourteen standard fonts every PDF consumer provides.");
  cls.def("__int__", [](const PyStandard14& s) { return static_cast<int>(s.font); });
  cls.def("__repr__", [](const PyStandard14& s) {
    return std::string("Standard14.") + kMembers[static_cast<size_t>(s.font)];
  });
  // Equality with another member by value; anything else is not ours to answer.
  cls.def("__eq__", [](const PyStandard14& a, nb::handle b) -> nb::object {
    // NotImplemented lets Python try the other operand and then fall back to identity, so
    // comparing with an unrelated object raises nothing.
    if (!nb::isinstance<PyStandard14>(b)) return nb::borrow(Py_NotImplemented);
    return nb::bool_(a.font == nb::cast<const PyStandard14&>(b).font);
  });
  cls.def("__ne__", [](const PyStandard14& a, nb::handle b) -> nb::object {
    if (!nb::isinstance<PyStandard14>(b)) return nb::borrow(Py_NotImplemented);
    return nb::bool_(a.font != nb::cast<const PyStandard14&>(b).font);
  });
  // Equality without a hash: instances are unhashable.
  cls.attr("__hash__") = nb::none();
  cls.attr("__module__") = kModuleName;
  // Runs after the class is registered, since nb::cast needs the type to make an instance.
  for (int i = 0; i < quorvel::write::font::kStandard14Count; ++i) {
    cls.attr(kMembers[i]) = nb::cast(PyStandard14{static_cast<quorvel::write::font::Standard14>(i)});
  }
}

}  // namespace quorvel::py::write
