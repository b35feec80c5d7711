// Explicit and named destinations (ISO 32000-1 12.3.2): a page and how a
// viewer shows it, read as data. Every reader gives none instead of failing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;

enum class FitKind : uint8_t { XYZ, Fit, FitH, FitV, FitR, FitB, FitBH, FitBV };

// "xyz", "fit", "fit-h", ...
std::string_view fit_name(FitKind k);

struct Destination {
  // A page object's reference, or a page number (destinations into other
  // documents), taken as written.
  std::variant<ObjRef, uint32_t> page;
  FitKind fit = FitKind::Fit;
  // Absent operands keep the viewer's current value; a zoom of 0 is absent.
  std::optional<float> left, top, right, bottom, zoom;

  // The elements of an explicit destination array, operands already resolved.
  static std::optional<Destination> parse(std::span<const Object> elements);
  const ObjRef* page_ref() const { return std::get_if<ObjRef>(&page); }
  bool operator==(const Destination&) const = default;
};

using NamedDestination = std::pair<ByteVec, Destination>;

// An explicit destination array (a reference to one followed); every later
// element resolved, the page element kept as written.
std::optional<Destination> destination_with(ObjectSource& src, const Object& obj);
// The value stored under a name: an array, or a dictionary whose /D is one.
std::optional<Destination> destination_entry_with(ObjectSource& src, const Object& obj);
// Any destination value: an array, a name or string looked up, or a
// dictionary whose /D is one of those.
std::optional<Destination> destination_value_with(ObjectSource& src, const Dict& trailer, const Object& obj);
// The catalogue's old-style /Dests dictionary.
std::optional<Dict> catalog_dests_with(ObjectSource& src, const Dict& trailer);
// The /Names /Dests tree first, then /Root /Dests.
std::optional<Destination> named_destination_with(ObjectSource& src, const Dict& trailer, ByteSpan name);
// Every named destination, sorted stably by name bytes; a tree entry hides a
// /Dests entry of the same name.
std::vector<NamedDestination> named_destinations_with(ObjectSource& src, const Dict& trailer);
std::vector<NamedDestination> named_destinations(Document& doc);

}  // namespace quorvel::core
