// A page's annotations (ISO 32000-1 12.5) read as data: the common entries,
// markup entries, text-annotation state, and the link, file and action
// entries the system reads. Nothing is drawn or performed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog/action.h"
#include "core/catalog/destination.h"
#include "core/catalog/embedded_file.h"
#include "core/date.h"
#include "core/geom.h"
#include "core/object.h"

namespace quorvel::core {

class Document;
struct PageRec;

enum class ReplyType : uint8_t { Reply, Group };
std::optional<ReplyType> reply_type_from_name(std::string_view name);

struct Markup {
  std::optional<std::string> title;
  std::optional<ObjRef> popup;
  float opacity = 1.0f;
  std::optional<std::string> rich_contents;
  std::optional<Date> created;
  std::optional<ObjRef> in_reply_to;
  std::optional<std::string> subject;
  ReplyType reply_type = ReplyType::Reply;
  std::optional<std::string> intent;
  bool operator==(const Markup&) const = default;
};

struct Border {
  float horizontal_radius = 0, vertical_radius = 0, width = 0;
  std::optional<std::vector<float>> dash;
  bool operator==(const Border&) const = default;
};

struct AnnotationState {
  std::string state;
  std::optional<std::string> state_model;
  bool operator==(const AnnotationState&) const = default;
};

struct Annotation {
  std::optional<ObjRef> ref;
  std::string subtype;
  std::optional<Rect> rect;
  std::optional<std::string> contents;
  std::optional<ObjRef> page_ref;
  std::optional<std::string> name;
  std::optional<std::string> modified;
  std::optional<Date> modified_date;
  uint32_t flags = 0;
  bool has_appearance = false;
  std::optional<std::string> appearance_state;
  std::optional<Border> border;
  std::optional<std::vector<float>> color;
  std::optional<int64_t> struct_parent;
  std::optional<ObjRef> optional_content;
  std::optional<Markup> markup;
  std::optional<AnnotationState> state;
  std::optional<bool> open;
  std::optional<std::string> icon;
  std::optional<ObjRef> parent;
  std::optional<FileSpec> file;
  std::optional<Destination> destination;
  std::optional<Action> action;
  std::vector<TriggeredAction> additional_actions;
  bool operator==(const Annotation&) const = default;
};

bool is_markup_subtype(std::string_view subtype);
// Numbers resolved one by one; none as a whole when any is not a finite number.
std::optional<std::vector<float>> number_array(ObjectSource& src, const Object* value);
std::optional<Border> read_border(ObjectSource& src, const Dict& d);
// /State, or the default of /StateModel Marked or Review. Both keys are
// read as a text string or as a name: writers use either.
std::optional<AnnotationState> read_state(ObjectSource& src, const Dict& d);
Markup read_markup(ReadContext& cx, const Dict& d);
Annotation read_annotation(ReadContext& cx, const Dict& d, std::string subtype, std::optional<ObjRef> ref);
// /Annots in array order; elements without a direct /Subtype name are left out.
std::vector<Annotation> annotations_with(ReadContext& cx, const PageRec& page);
std::vector<Annotation> annotations(Document& doc, const PageRec& page);

}  // namespace quorvel::core
