// Actions (ISO 32000-1 12.6) with their /Next trees, and additional-actions
// dictionaries read through the trigger tables. Actions are data: nothing
// here runs, opens or launches anything.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/catalog/destination.h"
#include "core/catalog/embedded_file.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;
struct PageRec;

// One call's reading state: the source, the trailer for named-destination
// lookups, and the decoded text of script and rich-text streams by
// reference, so a stream shared by many actions is decoded once.
struct ReadContext {
  ReadContext(ObjectSource& s, const Dict& t) : src(s), trailer(t) {}
  ObjectSource& src;
  const Dict& trailer;
  std::unordered_map<ObjRef, std::optional<std::string>, ObjRefHash> stream_texts;
};

// One step of an embedded go-to's path to its target document.
struct TargetStep {
  enum class Relationship : uint8_t { Parent, Child };
  Relationship relationship = Relationship::Parent;
  std::optional<ByteVec> name;                           // /N
  std::variant<std::monostate, uint32_t, ByteVec> page;  // /P: a page number or a named destination
  std::variant<std::monostate, uint32_t, std::string> annotation;  // /A: an index or a name
  bool operator==(const TargetStep&) const = default;
};

struct WindowsLaunch {
  ByteVec file;
  std::optional<ByteVec> directory;
  std::string operation = "open";
  std::optional<ByteVec> parameters;
  bool operator==(const WindowsLaunch&) const = default;
};

namespace action {
struct GoTo {
  std::optional<Destination> destination;
  std::optional<ByteVec> named_destination;
  bool operator==(const GoTo&) const = default;
};
struct GoToR {
  std::optional<FileSpec> file;
  std::optional<Destination> destination;
  std::optional<ByteVec> named_destination;
  std::optional<bool> new_window;
  bool operator==(const GoToR&) const = default;
};
struct GoToE : GoToR {
  std::vector<TargetStep> target;  // the path's steps in order; empty: none
  bool operator==(const GoToE&) const = default;
};
struct Launch {
  std::optional<FileSpec> file;
  std::optional<WindowsLaunch> windows;
  std::optional<bool> new_window;
  bool operator==(const Launch&) const = default;
};
struct Uri {
  std::string uri;
  bool is_map = false;
  bool operator==(const Uri&) const = default;
};
struct Named {
  std::string name;
  bool operator==(const Named&) const = default;
};
struct JavaScript {
  std::optional<std::string> script;
  bool operator==(const JavaScript&) const = default;
};
struct Other {
  std::string name;  // the /S name as written
  Dict entries;      // the whole action dictionary
  bool operator==(const Other&) const = default;
};
}  // namespace action

using ActionKind = std::variant<action::GoTo, action::GoToR, action::GoToE, action::Launch, action::Uri, action::Named,
                                action::JavaScript, action::Other>;

struct Action {
  std::optional<ObjRef> ref;
  ActionKind kind;
  std::vector<Action> next;
  bool operator==(const Action&) const = default;
};

struct TriggeredAction {
  Action action;
  uint8_t trigger = 0;
  bool operator==(const TriggeredAction&) const = default;
};

struct Trigger {
  std::string_view key;
  uint8_t code;
};

// (key, code) in lookup order; the code indexes trigger_name.
extern const std::span<const Trigger> kAnnotationTriggers;  // E X D U Fo Bl PO PC PV PI K F V C
extern const std::span<const Trigger> kPageTriggers;        // O C
extern const std::span<const Trigger> kDocumentTriggers;    // WC WS DS WP DP
// "cursor-enter" ... "did-print".
std::string_view trigger_name(uint8_t code);
// "GoTo", "GoToR", ... or the other kind's name.
std::string_view action_kind_name(const ActionKind& k);

// Limits on hostile input.
inline constexpr size_t kMaxActions = 256;
inline constexpr size_t kMaxTargetSteps = 32;

std::optional<Action> action_with(ReadContext& cx, const Object& value);
std::vector<TriggeredAction> triggered_actions(ReadContext& cx, const Dict& holder, std::span<const Trigger> table);
// A /D or /Dest value: the destination and the name it was given by. A
// remote name belongs to another document and is not looked up.
std::pair<std::optional<Destination>, std::optional<ByteVec>> destination_entry(ReadContext& cx, const Object& value,
                                                                                 bool remote);
// A text string, or a stream's decoded data read as one.
std::optional<std::string> text_or_stream(ReadContext& cx, const Object* value);
std::vector<TargetStep> read_target(ReadContext& cx, const Object& value);
std::optional<WindowsLaunch> read_windows_launch(ReadContext& cx, const Dict& action);

std::vector<TriggeredAction> document_additional_actions_with(ReadContext& cx);
std::vector<TriggeredAction> additional_actions(Document& doc);
std::vector<TriggeredAction> page_additional_actions(Document& doc, const PageRec& page);

}  // namespace quorvel::core
