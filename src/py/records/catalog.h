// The catalog group of record classes: Destination, OutlineItem, PageLabel
// and their converters.
#pragma once

#include <nanobind/nanobind.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/destination.h"
#include "core/catalog/catalog_misc.h"
#include "core/catalog/embedded_file.h"
#include "core/catalog/viewer_preferences.h"
#include "core/catalog/outline.h"
#include "core/catalog/page_label.h"
#include "py/convert.h"

namespace quorvel::py {

struct PyDestination {
  std::optional<uint64_t> page;  // 0-based index; a page number as written
  core::Destination dest;
};

struct PyOutlineItem {
  std::string title;
  std::optional<PyDestination> destination;
  std::array<float, 3> color{};
  bool italic = false, bold = false, open = false;
  std::optional<core::ObjRef> structure_element;
  std::vector<PyOutlineItem> children;
};

struct PyPageLabel {
  core::PageLabel label;
};

struct PyEmbeddedFile {
  core::EmbeddedFile file;
};

struct PyViewerPreferences {
  core::ViewerPreferences prefs;
};

struct PyDeveloperExtension {
  core::DeveloperExtension ext;
};

// The page a destination names: its index through the map for a
// reference (none when it names no page here), the number for a number.
PyDestination destination_value(const core::Destination& d, const PageIndex& pages);
std::vector<PyOutlineItem> outline_items(std::vector<core::OutlineItem> items, const PageIndex& pages);
// Each name decoded, each destination's page through the map, in order;
// touches no Python object.
using NamedDestinationPairs = std::vector<std::pair<std::string, PyDestination>>;
NamedDestinationPairs named_destination_pairs(std::vector<core::NamedDestination> named, const PageIndex& pages);
// The dict from name to Destination, filled in order: of names that decode
// alike the later value stays, at the first one's place.
nanobind::dict destination_dict(NamedDestinationPairs pairs);

namespace catalog {
// Destination, OutlineItem, PageLabel, EmbeddedFile, ViewerPreferences,
// DeveloperExtension.
void register_classes(nanobind::module_& m);
}  // namespace catalog

}  // namespace quorvel::py
