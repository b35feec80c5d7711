#include "py/records.h"

#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include "py/module.h"

namespace nb = nanobind;

namespace quorvel::py {

void register_record_classes(nb::module_& m) {
  auto lin = nb::class_<PyLinearization>(m, "Linearization",
                                         "The linearization parameter dictionary of a linearized file, as written.",
                                         nb::is_final());
  lin.def_prop_ro(
         "version", [](const PyLinearization& l) { return l.record.version; }, "The /Linearized value.")
      .def_prop_ro(
          "file_length", [](const PyLinearization& l) { return l.record.file_length; },
          "/L: the file's length in bytes when it was linearized.")
      .def_prop_ro(
          "hint_streams", [](const PyLinearization& l) { return l.record.hint_streams; },
          "/H: `(offset, length)` of each hint stream.")
      .def_prop_ro(
          "first_page_object", [](const PyLinearization& l) { return l.record.first_page_object; },
          "/O: the object number of the first page's page object.")
      .def_prop_ro(
          "first_page_end", [](const PyLinearization& l) { return l.record.first_page_end; },
          "/E: the offset just past the end of the first page.")
      .def_prop_ro(
          "page_count", [](const PyLinearization& l) { return l.record.page_count; }, "/N: the number of pages.")
      .def_prop_ro(
          "main_xref_offset", [](const PyLinearization& l) { return l.record.main_xref_offset; },
          "/T: the offset of the main cross-reference table's first entry.")
      .def_prop_ro(
          "first_page", [](const PyLinearization& l) { return l.record.first_page; },
          "/P: the 0-based index of the first page; 0 when absent.");
  add_export(m, "Linearization", lin);
}

}  // namespace quorvel::py
