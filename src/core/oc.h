// Optional content (ISO 32000-1 8.11): the set of groups that are OFF for a
// usage event, visibility of groups and membership dictionaries, and the
// document's list of groups. Nothing here fails: what cannot be read counts
// as visible.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {
class Document;
}

namespace quorvel::core::oc {

enum class OcEvent : uint8_t { View = 0, Print = 1, Export = 2 };

std::optional<OcEvent> event_from_name(std::string_view name);

enum class Truth : uint8_t { False, True, Undecided };

// One open level of a visibility expression.
struct VeFrame {
  std::string op;  // "And", "Or" or "Not"
  Array operands;
  size_t next = 0;
  bool all = true;
  bool any = false;

  static std::optional<VeFrame> make(ObjectSource& src, std::span<const Object> elements);
};

class OcState {
 public:
  // Visibility expressions nest at most this many levels.
  static constexpr size_t kMaxVeDepth = 9;

  std::unordered_set<ObjRef, ObjRefHash> off;

  // The View state of the document's default configuration; none without /OCProperties.
  static std::optional<OcState> load_with(ObjectSource& src, const Dict& trailer);
  static std::optional<OcState> load_for_with(ObjectSource& src, const Dict& trailer, std::optional<OcEvent> event);
  static OcState from_properties(ObjectSource& src, const Dict& properties, std::optional<OcEvent> event);

  bool is_off(ObjRef r) const { return off.contains(r); }
  // Visibility of content whose /OC entry is `value`.
  bool visible_with(ObjectSource& src, const Object& value) const;
  // Visibility of a marked-content sequence tagged /OC with this property operand.
  bool props_visible_with(ObjectSource& src, std::span<const Dict* const> resources, const Object& operand) const;
  bool ocmd_visible(ObjectSource& src, const Dict& ocmd) const;
  Truth expression_visible(ObjectSource& src, std::span<const Object> elements) const;
};

struct OcUsage {
  std::optional<bool> view, print;
  std::optional<std::string> print_subtype;
  std::optional<bool> export_;
  std::optional<double> zoom_min, zoom_max;
  std::optional<std::string> language;
  bool language_preferred = false;
  std::optional<std::string> page_element;
  std::optional<std::string> creator, creator_subtype;
  std::optional<std::string> user_type;
  std::vector<std::string> user_names;
};

struct OcGroup {
  ObjRef ref;
  std::optional<std::string> name;
  std::vector<std::string> intent;
  OcUsage usage;
  bool visible = true;
};

// Small readers shared by the state, visibility and group listing.
std::optional<Dict> properties(ObjectSource& src, const Dict& trailer);
std::vector<ObjRef> group_refs(ObjectSource& src, const Object* value);
std::optional<std::vector<std::string>> names(ObjectSource& src, const Object* value);
std::vector<std::string> intent_names(ObjectSource& src, const Dict& d);
std::optional<std::string> name_entry(ObjectSource& src, const Dict& d, std::string_view key);
std::optional<Dict> sub_dict(ObjectSource& src, const Dict& d, std::string_view key);
std::optional<bool> usage_state(ObjectSource& src, const Dict& usage, OcEvent category);
std::optional<Object> properties_value(ObjectSource& src, std::span<const Dict* const> resources,
                                       std::string_view name);

OcUsage read_usage(ObjectSource& src, const Dict& usage);
std::vector<OcGroup> optional_content_groups_with(ObjectSource& src, const Dict& trailer,
                                                  std::optional<OcEvent> event);

// Over a loaded document.
std::optional<OcState> oc_state(Document& doc);
std::vector<OcGroup> optional_content_groups(Document& doc, std::optional<OcEvent> event);

}  // namespace quorvel::core::oc
