// The document outline (ISO 32000-1 12.3.3): the bookmark tree under
// /Root /Outlines, read in panel order with bounded depth and item count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/catalog/destination.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;

struct OutlineItem {
  std::string title;
  std::optional<Destination> destination;
  std::array<float, 3> color{0.0f, 0.0f, 0.0f};
  bool italic = false;
  bool bold = false;
  bool open = false;
  std::optional<ObjRef> structure_element;
  std::vector<OutlineItem> children;
};

namespace outline {

// Items below this depth are not read (the top level is depth 0).
inline constexpr int kMaxDepth = 64;
inline constexpr size_t kMaxItems = 65536;

using FlatItem = std::pair<int, OutlineItem>;

// The top-level items with their children; empty without an outline.
std::vector<OutlineItem> outline_with(ObjectSource& src, const Dict& trailer);
// One item's own fields, children empty.
OutlineItem read_item(ObjectSource& src, const Dict& trailer, const Dict& item);
// The destination of a GoTo action in the item's /A.
std::optional<Destination> action_destination(ObjectSource& src, const Dict& trailer, const Dict& item);
// Three direct numbers clamped to 0..1; none for any other shape.
std::optional<std::array<float, 3>> rgb(const Object& value);
// Each item becomes a child of the nearest earlier item of smaller depth.
std::vector<OutlineItem> nest(std::vector<FlatItem> flat);
// outline_with over the loaded document.
std::vector<OutlineItem> outline(Document& doc);

}  // namespace outline

}  // namespace quorvel::core
