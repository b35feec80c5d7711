#include "py/document_catalog.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include "core/destination.h"
#include "core/outline.h"
#include "core/page_label.h"
#include "py/convert.h"
#include "py/records/catalog.h"
#include "py/records/record.h"

namespace nb = nanobind;
using namespace nb::literals;

namespace quorvel::py {

void add_catalog_methods(nb::class_<PyDocument>& cls) {
  cls.def(
         "outline",
         [](PyDocument& d) {
           auto items = read_released(d, [](core::Document& doc) {
             PageIndex pages = page_index_of(doc);
             return outline_items(core::outline::outline(doc), pages);
           });
           return instances(std::move(items));
         },
         "outline($self)\n--\n\n"
         "The outline, the bookmark panel: the top-level items with their\n"
         "children in panel order, each destination's page resolved to its\n"
         "0-based index. Empty without one. Releases the GIL.")
      .def(
          "named_destinations",
          [](PyDocument& d) {
            auto pairs = read_released(d, [](core::Document& doc) {
              PageIndex pages = page_index_of(doc);
              std::vector<std::pair<std::string, PyDestination>> out;
              for (auto& [name, dest] : core::named_destinations(doc))
                out.emplace_back(core::decode_text_string(name), destination_value(dest, pages));
              return out;
            });
            // Names that decode alike: the later one stays.
            nb::dict out;
            for (auto& [name, dest] : pairs) out[text(name)] = instance(std::move(dest));
            return out;
          },
          "named_destinations($self)\n--\n\n"
          "The named destinations from the catalog's `/Dests` dictionary and\n"
          "its `/Names` tree, as a dict from the decoded name to its\n"
          "destination. Releases the GIL while they are read.")
      .def(
          "page_labels",
          [](PyDocument& d) -> nb::object {
            auto labels = read_held(d, [](core::Document& doc) { return core::page_labels(doc); });
            if (!labels) return nb::none();
            nb::list out;
            for (core::PageLabel& l : *labels) out.append(instance(PyPageLabel{std::move(l)}));
            return out;
          },
          "page_labels($self)\n--\n\n"
          "The page-numbering ranges, sorted by first page; `None` when the\n"
          "document defines none.")
      .def(
          "page_label",
          [](PyDocument& d, nb::handle index) {
            uint64_t i = index_arg(index, "index");
            return read_held(d, [i](core::Document& doc) { return core::page_label(doc, i); });
          },
          "index"_a,
          "page_label($self, index)\n--\n\n"
          "The label the page at 0-based `index` shows, such as `\"iv\"` or\n"
          "`\"A-3\"`; `None` when the document defines no page labels or has no\n"
          "such page.");
}

}  // namespace quorvel::py
