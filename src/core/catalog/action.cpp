/*
 * Reads action dictionaries into Action trees, and additional-actions dictionaries into lists
 * tagged with trigger codes. triggered_actions looks up the keys of one table and hands each value
 * found to action_with, which walks /Next with its own stack, lets read_action_kind fill in the
 * variant, and folds the flat result into a tree. A ReadContext passes through all of this and
 * carries the source, the trailer and the cache of stream texts. The entry points taking a
 * Document build a new context on every call, so the cache lasts for one call.
 */
#include "core/catalog/action.h"

#include <algorithm>
#include <unordered_set>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"
#include "core/utf8.h"

namespace quorvel::core {
namespace {

// The codes run on through the three tables because they share kTriggerNames: 0 to 13 here, 14 and
// 15 for pages, 16 to 20 for the document. A key alone is ambiguous: "C" is 13, calculate, here
// but 15, close, on a page.
constexpr Trigger kAnnotation[] = {{"E", 0}, {"X", 1},  {"D", 2},  {"U", 3},  {"Fo", 4}, {"Bl", 5}, {"PO", 6},
                                   {"PC", 7}, {"PV", 8}, {"PI", 9}, {"K", 10}, {"F", 11}, {"V", 12}, {"C", 13}};
constexpr Trigger kPage[] = {{"O", 14}, {"C", 15}};
constexpr Trigger kDocument[] = {{"WC", 16}, {"WS", 17}, {"DS", 18}, {"WP", 19}, {"DP", 20}};
// A name's position is its trigger code, so inserting or reordering entries would rename the
// triggers after them.
constexpr std::string_view kTriggerNames[] = {
    "cursor-enter", "cursor-exit", "mouse-down", "mouse-up",       "focus",      "blur",      "page-open",
    "page-close",   "page-visible", "page-invisible", "keystroke", "format",     "validate",  "calculate",
    "open",         "close",        "will-close",     "will-save", "did-save",   "will-print", "did-print"};

// Empty for anything but an integer that checked_cast accepts, which lets read_target go on to try
// the value as a string.
std::optional<uint32_t> u32_of(const Object& o) {
  auto i = o.as_int();
  if (!i) return std::nullopt;
  return checked_cast<uint32_t>(*i);
}

ActionKind read_action_kind(ReadContext& cx, const Dict& d, const Name& s) {
  tree::Entries e(cx.src, d);
  // Generic because GoTo and GoToR are unrelated types with the same two fields; GoToE derives
  // from GoToR and so also fits remote_fields.
  auto goto_fields = [&](auto& k, bool remote) {
    if (const Object* dv = d.get("D")) std::tie(k.destination, k.named_destination) = destination_entry(cx, *dv, remote);
  };
  auto remote_fields = [&](action::GoToR& k) {
    goto_fields(k, true);
    if (const Object* f = d.get("F")) k.file = file_spec_with(cx.src, *f);
    k.new_window = e.flag("NewWindow");
  };
  std::string_view name = s.view();
  if (name == "GoTo") {
    action::GoTo k;
    goto_fields(k, false);
    return k;
  }
  if (name == "GoToR") {
    action::GoToR k;
    remote_fields(k);
    return k;
  }
  if (name == "GoToE") {
    action::GoToE k;
    remote_fields(k);
    if (const Object* t = d.get("T")) k.target = read_target(cx, *t);
    return k;
  }
  if (name == "Launch") {
    action::Launch k;
    if (const Object* f = d.get("F")) k.file = file_spec_with(cx.src, *f);
    k.windows = read_windows_launch(cx, d);
    k.new_window = e.flag("NewWindow");
    return k;
  }
  if (name == "URI") return action::Uri{e.text("URI").value_or(""), e.flag("IsMap").value_or(false)};
  if (name == "Named") {
    auto n = e.named("N", [](std::string_view t) { return std::optional<std::string>(t); });
    return action::Named{n.value_or("")};
  }
  if (name == "JavaScript") return action::JavaScript{text_or_stream(cx, d.get("JS"))};
  // An unrecognised type keeps its whole dictionary, so its entries stay available to the caller.
  return action::Other{s.str(), d};
}

// The parent is an index, not a pointer, because the node list reallocates as it grows.
struct Node {
  std::optional<size_t> parent;
  Action action;
};

}  // namespace

const std::span<const Trigger> kAnnotationTriggers(kAnnotation);
const std::span<const Trigger> kPageTriggers(kPage);
const std::span<const Trigger> kDocumentTriggers(kDocument);

std::string_view trigger_name(uint8_t code) { return code < std::size(kTriggerNames) ? kTriggerNames[code] : ""; }

// kNames must follow the order of the variant's alternatives. Other comes last and is answered
// first, so index() stays within 0 to 6 below.
std::string_view action_kind_name(const ActionKind& k) {
  static constexpr std::string_view kNames[] = {"GoTo", "GoToR", "GoToE", "Launch", "URI", "Named", "JavaScript"};
  if (const auto* o = std::get_if<action::Other>(&k)) return o->name;
  return kNames[k.index()];
}

// An array is an explicit destination; a string or name is a named one. A local name that leads to
// no destination is still returned, beside an empty destination.
std::pair<std::optional<Destination>, std::optional<ByteVec>> destination_entry(ReadContext& cx, const Object& value,
                                                                                 bool remote) {
  auto r = cx.src.resolve(value);
  if (!r) return {};
  if (r->as_array()) return {destination_with(cx.src, *r), std::nullopt};
  ByteVec name;
  if (ByteVec* s = std::get_if<ByteVec>(&r->value())) {
    name = std::move(*s);
  } else if (const Name* n = r->as_name()) {
    name.assign(n->view().begin(), n->view().end());
  } else {
    return {};
  }
  std::optional<Destination> dest;
  if (!remote) dest = named_destination_with(cx.src, cx.trailer, name);
  return {std::move(dest), std::move(name)};
}

std::optional<std::string> text_or_stream(ReadContext& cx, const Object* value) {
  if (!value) return std::nullopt;
  auto ref = value->as_ref();
  // Only streams reached by reference are cached, since a direct value has no key.
  if (ref)
    if (auto hit = cx.stream_texts.find(*ref); hit != cx.stream_texts.end()) return hit->second;
  auto r = cx.src.resolve(*value);
  if (!r) return std::nullopt;
  if (const ByteVec* s = r->as_string()) return decode_text_string(*s);
  const Stream* st = r->as_stream();
  if (!st) return std::nullopt;
  std::optional<std::string> text;
  if (auto data = cx.src.stream_data(*st)) text = decode_text_string(data->span());
  // A failed decode is stored too, as an empty text, so a broken stream is not tried again.
  if (ref) cx.stream_texts.emplace(*ref, text);
  return text;
}

// Follows /T from step to step; the step limit also ends a chain that loops. A step without an /R
// name discards the whole path, while an unknown relationship or an unreadable dictionary ends it
// and keeps the steps before.
std::vector<TargetStep> read_target(ReadContext& cx, const Object& value) {
  std::vector<TargetStep> steps;
  Object cur = value;
  while (steps.size() < kMaxTargetSteps) {
    auto d = tree::resolved_dict(cx.src, cur);
    if (!d) break;
    tree::Entries e(cx.src, *d);
    auto rel = e.value("R");
    const Name* r = rel ? rel->as_name() : nullptr;
    if (!r) return {};
    TargetStep step;
    if (*r == "P")
      step.relationship = TargetStep::Relationship::Parent;
    else if (*r == "C")
      step.relationship = TargetStep::Relationship::Child;
    else
      break;
    if (auto p = e.value("P")) {
      if (auto n = u32_of(*p))
        step.page = *n;
      else if (ByteVec* s = std::get_if<ByteVec>(&p->value()))
        step.page = std::move(*s);
    }
    if (auto a = e.value("A")) {
      if (auto n = u32_of(*a))
        step.annotation = *n;
      else if (const ByteVec* s = a->as_string())
        step.annotation = decode_text_string(*s);
    }
    if (auto n = e.value("N"))
      if (ByteVec* s = std::get_if<ByteVec>(&n->value())) step.name = std::move(*s);
    steps.push_back(std::move(step));
    const Object* next = d->get("T");
    if (!next) break;
    // Copied because next points into d, which is gone when the next round starts.
    cur = *next;
  }
  return steps;
}

// Without a readable /F there is no result at all; the other entries are optional, and operation
// keeps its default of "open".
std::optional<WindowsLaunch> read_windows_launch(ReadContext& cx, const Dict& action) {
  const Object* w = action.get("Win");
  if (!w) return std::nullopt;
  auto d = tree::resolved_dict(cx.src, *w);
  if (!d) return std::nullopt;
  auto file = bytes_entry(cx.src, *d, "F");
  if (!file) return std::nullopt;
  WindowsLaunch out;
  out.file = std::move(*file);
  out.directory = bytes_entry(cx.src, *d, "D");
  if (auto o = bytes_entry(cx.src, *d, "O")) out.operation = utf8_lossy(*o);
  out.parameters = bytes_entry(cx.src, *d, "P");
  return out;
}

// Visits the tree depth first, parents before children, so a node's index is always greater than
// its parent's. The explicit stack keeps deep /Next chains from using up the call stack.
std::optional<Action> action_with(ReadContext& cx, const Object& value) {
  std::vector<std::pair<std::optional<size_t>, Object>> stack;
  stack.emplace_back(std::nullopt, value);
  std::vector<Node> nodes;
  std::unordered_set<ObjRef, ObjRefHash> seen;
  while (!stack.empty() && nodes.size() < kMaxActions) {
    auto [parent, obj] = std::move(stack.back());
    stack.pop_back();
    auto ref = obj.as_ref();
    // Each reference is taken once. This ends /Next cycles, and an action listed under two parents
    // stays with the one reached first.
    if (ref && !seen.insert(*ref).second) continue;
    auto d = tree::resolved_dict(cx.src, obj);
    if (!d) continue;
    auto s = tree::Entries(cx.src, *d).value("S");
    const Name* kind = s ? s->as_name() : nullptr;
    if (!kind) continue;
    nodes.push_back(Node{parent, Action{ref, read_action_kind(cx, *d, *kind), {}}});
    const size_t self = nodes.size() - 1;
    const Object* next = d->get("Next");
    if (!next) continue;
    auto r = cx.src.resolve(*next);
    if (!r) continue;
    if (const Array* a = r->as_array()) {
      // Pushed last to first so that they pop in array order: for [A B], A and everything under it
      // is read before B.
      for (auto it = a->rbegin(); it != a->rend(); ++it) stack.emplace_back(self, *it);
    } else if (r->as_dict()) {
      // The value is pushed unresolved, so its reference survives for the cycle check and for
      // Action::ref.
      stack.emplace_back(self, *next);
    }
  }
  if (nodes.empty()) return std::nullopt;
  // Going backwards, every node has all its children before it is moved into its parent. Children
  // arrive last first, hence the reversals: with 1 and 3 under 0, and 2 under 1, node 0 collects 3
  // then 1 and is turned round to 1, 3.
  for (size_t i = nodes.size(); i-- > 1;) {
    std::reverse(nodes[i].action.next.begin(), nodes[i].action.next.end());
    nodes[*nodes[i].parent].action.next.push_back(std::move(nodes[i].action));
  }
  std::reverse(nodes[0].action.next.begin(), nodes[0].action.next.end());
  return std::move(nodes[0].action);
}

// The result follows the table's order, not the dictionary's. Each trigger gets its own
// action_with call, so an action shared by two triggers appears under both.
std::vector<TriggeredAction> triggered_actions(ReadContext& cx, const Dict& holder, std::span<const Trigger> table) {
  std::vector<TriggeredAction> out;
  const Object* aa = holder.get("AA");
  if (!aa) return out;
  auto d = tree::resolved_dict(cx.src, *aa);
  if (!d) return out;
  for (const Trigger& t : table)
    if (const Object* v = d->get(t.key))
      if (auto a = action_with(cx, *v)) out.push_back(TriggeredAction{std::move(*a), t.code});
  return out;
}

std::vector<TriggeredAction> document_additional_actions_with(ReadContext& cx) {
  auto cat = tree::catalog_with(cx.src, cx.trailer);
  if (!cat) return {};
  return triggered_actions(cx, *cat, kDocumentTriggers);
}

std::vector<TriggeredAction> additional_actions(Document& doc) {
  // The context holds a reference to src, so src must be declared first and outlive it.
  Immediate src(doc);
  ReadContext cx(src, doc.trailer());
  return document_additional_actions_with(cx);
}

std::vector<TriggeredAction> page_additional_actions(Document& doc, const PageRec& page) {
  Immediate src(doc);
  ReadContext cx(src, doc.trailer());
  return triggered_actions(cx, page.dict, kPageTriggers);
}

}  // namespace quorvel::core
