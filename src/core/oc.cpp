/*
 * Works out which optional content groups are off and, from that, whether a piece of content is
 * visible. OcState::from_properties builds the off set in a fixed order: configured states, then
 * usage-driven changes for an event, then removal of groups whose intent does not match. The
 * visibility methods only read that set, resolving references through the ObjectSource they are
 * given. Groups are identified by their reference, so references are kept alongside the
 * dictionaries they resolve to. The group listing builds the same state and adds each group's
 * name, intent and usage.
 */
#include "core/oc.h"

#include <array>

#include "core/document.h"
#include "core/immediate.h"
#include "core/tree.h"

namespace quorvel::core::oc {

namespace {

struct Category {
  std::string_view usage_key, state_key;
};
// The row order must match the values of OcEvent: event_from_name casts a row index to the enum,
// and usage_state indexes the table with it. "Print" is row 1, which is OcEvent::Print.
constexpr std::array<Category, 3> kCategories = {{{"View", "ViewState"}, {"Print", "PrintState"},
                                                  {"Export", "ExportState"}}};

// Folds a resolve error into an empty result, so callers treat an unreadable value like an absent
// one.
std::optional<Object> resolved(ObjectSource& src, const Object& v) {
  auto r = src.resolve(v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// A membership dictionary by /Type /OCMD, or, without a name /Type, by its entries.
bool is_ocmd(const Dict& d) {
  const Object* t = d.get("Type");
  // A name here settles the question alone, even when /OCGs or /VE is present. The entries are
  // consulted only when /Type is missing or is not a direct name.
  if (t && t->as_name()) return t->is_name("OCMD");
  return d.contains("OCGs") || d.contains("VE");
}

void refs_of(const Array& a, std::vector<ObjRef>& out) {
  for (const Object& o : a)
    if (auto r = o.as_ref()) out.push_back(*r);
}

// The /OFF set of the default configuration before auto-states.
void configured_off(ObjectSource& src, const Dict& props, const Dict& config, OcState& state) {
  // The order of the three steps decides conflicts: /OFF comes last, so a group in both lists ends
  // up off. With /BaseState /OFF, groups 1, 2, 3 and /ON holding 2, the set starts as 1, 2, 3 and
  // ends as 1, 3.
  tree::Entries e(src, config);
  if (auto base = e.value("BaseState"); base && base->is_name("OFF"))
    for (ObjRef r : group_refs(src, props.get("OCGs"))) state.off.insert(r);
  for (ObjRef r : group_refs(src, config.get("ON"))) state.off.erase(r);
  for (ObjRef r : group_refs(src, config.get("OFF"))) state.off.insert(r);
}

// Lets the groups' own usage dictionaries override the configured state, through those /AS entries
// whose /Event equals the requested event. Entries apply in array order, so a later one overrides
// an earlier one for the same group.
void apply_usage(ObjectSource& src, const Dict& config, OcEvent event, OcState& state) {
  const Object* as = config.get("AS");
  if (!as) return;
  auto list = resolved(src, *as);
  if (!list || !list->as_array()) return;
  for (const Object& item : *list->as_array()) {
    auto d = tree::resolved_dict(src, item);
    if (!d) continue;
    tree::Entries e(src, *d);
    auto ev = e.named("Event", event_from_name);
    if (!ev || *ev != event) continue;
    std::vector<OcEvent> cats;
    for (const std::string& n : names(src, d->get("Category")).value_or(std::vector<std::string>{}))
      if (auto c = event_from_name(n)) cats.push_back(*c);
    if (cats.empty()) continue;
    for (ObjRef r : group_refs(src, d->get("OCGs"))) {
      auto group = tree::resolved_dict(src, Object(r));
      if (!group) continue;
      auto usage = sub_dict(src, *group, "Usage");
      if (!usage) continue;
      // The last category with a stated value wins. For View then Print, with ViewState OFF and
      // PrintState ON, the group is first inserted and then erased, so it ends up on. A category
      // without a state changes nothing.
      for (OcEvent c : cats) {
        auto on = usage_state(src, *usage, c);
        if (!on) continue;
        if (*on)
          state.off.erase(r);
        else
          state.off.insert(r);
      }
    }
  }
}

bool intents_meet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (const auto& x : a)
    for (const auto& y : b)
      if (x == y) return true;
  return false;
}

// A group stays off only if it shares an intent with the configuration; the others are dropped
// from the set and so count as visible. This has to run after the steps that add groups.
void retain_matching_intents(ObjectSource& src, const Dict& config, OcState& state) {
  if (state.off.empty()) return;
  std::vector<std::string> wanted = intent_names(src, config);
  for (const auto& w : wanted)
    if (w == "All") return;
  // Iterates over a copy because erasing from the set invalidates the iterator to the erased
  // element.
  std::vector<ObjRef> snapshot(state.off.begin(), state.off.end());
  for (ObjRef r : snapshot) {
    auto group = tree::resolved_dict(src, Object(r));
    // A group that cannot be resolved is given the same default intent as one without /Intent.
    std::vector<std::string> own = group ? intent_names(src, *group) : std::vector<std::string>{"View"};
    if (!intents_meet(own, wanted)) state.off.erase(r);
  }
}

std::optional<double> number_entry(ObjectSource& src, const Dict& d, std::string_view key) {
  auto v = tree::Entries(src, d).value(key);
  if (!v) return std::nullopt;
  if (auto r = v->as_real()) return r;
  if (auto i = v->as_int()) return static_cast<double>(*i);
  return std::nullopt;
}

}  // namespace

std::optional<OcEvent> event_from_name(std::string_view name) {
  for (size_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i].usage_key == name) return static_cast<OcEvent>(i);
  return std::nullopt;
}

std::optional<Dict> properties(ObjectSource& src, const Dict& trailer) {
  auto catalog = tree::catalog_with(src, trailer);
  if (!catalog) return std::nullopt;
  const Object* p = catalog->get("OCProperties");
  if (!p) return std::nullopt;
  return tree::resolved_dict(src, *p);
}

// Accepts an array, direct or behind a reference, and gives an empty list for a null pointer or
// another type. Elements that are not references are skipped, since a group has no identity
// without one.
std::vector<ObjRef> group_refs(ObjectSource& src, const Object* value) {
  std::vector<ObjRef> out;
  if (!value) return out;
  auto v = resolved(src, *value);
  if (v && v->as_array()) refs_of(*v->as_array(), out);
  return out;
}

// A single name becomes a list of one. No value, or one of the wrong type, gives nullopt, while an
// array without direct names gives an empty list. intent_names relies on the difference: its
// "View" default replaces the former but not the latter.
std::optional<std::vector<std::string>> names(ObjectSource& src, const Object* value) {
  if (!value) return std::nullopt;
  auto v = resolved(src, *value);
  if (!v) return std::nullopt;
  if (const Name* n = v->as_name()) return std::vector<std::string>{n->str()};
  const Array* a = v->as_array();
  if (!a) return std::nullopt;
  std::vector<std::string> out;
  for (const Object& o : *a)
    if (const Name* n = o.as_name()) out.push_back(n->str());
  return out;
}

std::vector<std::string> intent_names(ObjectSource& src, const Dict& d) {
  return names(src, d.get("Intent")).value_or(std::vector<std::string>{"View"});
}

std::optional<std::string> name_entry(ObjectSource& src, const Dict& d, std::string_view key) {
  return tree::Entries(src, d).named(key, [](std::string_view s) { return std::optional<std::string>(s); });
}

std::optional<Dict> sub_dict(ObjectSource& src, const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  if (!v) return std::nullopt;
  return tree::resolved_dict(src, *v);
}

// Three outcomes: on, off, or nullopt when the usage dictionary states nothing usable. apply_usage
// depends on the third to leave a group's state alone.
std::optional<bool> usage_state(ObjectSource& src, const Dict& usage, OcEvent category) {
  const Category& c = kCategories[static_cast<size_t>(category)];
  auto sub = sub_dict(src, usage, c.usage_key);
  if (!sub) return std::nullopt;
  auto v = tree::Entries(src, *sub).value(c.state_key);
  if (!v) return std::nullopt;
  if (v->is_name("ON")) return true;
  if (v->is_name("OFF")) return false;
  return std::nullopt;
}

std::optional<OcState> OcState::load_with(ObjectSource& src, const Dict& trailer) {
  return load_for_with(src, trailer, OcEvent::View);
}

std::optional<OcState> OcState::load_for_with(ObjectSource& src, const Dict& trailer,
                                              std::optional<OcEvent> event) {
  auto props = properties(src, trailer);
  if (!props) return std::nullopt;
  return from_properties(src, *props, event);
}

OcState OcState::from_properties(ObjectSource& src, const Dict& props, std::optional<OcEvent> event) {
  OcState state;
  auto config = sub_dict(src, props, "D");
  // Without a default configuration the set stays empty, so no group is off.
  if (!config) return state;
  configured_off(src, props, *config, state);
  if (event) apply_usage(src, *config, *event, state);
  retain_matching_intents(src, *config, state);
  return state;
}

bool OcState::visible_with(ObjectSource& src, const Object& value) const {
  // A direct dictionary that is not a membership dictionary has no reference to look up in the off
  // set, so it counts as visible.
  if (const Dict* d = value.as_dict()) return is_ocmd(*d) ? ocmd_visible(src, *d) : true;
  auto r = value.as_ref();
  if (!r) return true;
  auto d = tree::resolved_dict(src, value);
  if (!d) return true;
  if (is_ocmd(*d)) return ocmd_visible(src, *d);
  // The lookup uses the reference as written in the value, the same form in which group_refs
  // collected the set.
  return !is_off(*r);
}

std::optional<Object> properties_value(ObjectSource& src, std::span<const Dict* const> resources,
                                       std::string_view name) {
  for (const Dict* res : resources) {
    if (!res) continue;
    auto props = sub_dict(src, *res, "Properties");
    if (!props) continue;
    // The first resource dictionary that has the name wins, so the order of the span matters. The
    // value is returned unresolved because visible_with needs its reference to find a group in the
    // off set.
    if (const Object* v = props->get(name)) return *v;
  }
  return std::nullopt;
}

bool OcState::props_visible_with(ObjectSource& src, std::span<const Dict* const> resources,
                                 const Object& operand) const {
  if (const Name* n = operand.as_name()) {
    auto v = properties_value(src, resources, n->view());
    return v ? visible_with(src, *v) : true;
  }
  return visible_with(src, operand);
}

bool OcState::ocmd_visible(ObjectSource& src, const Dict& ocmd) const {
  // /VE takes precedence: once it is present, /OCGs and /P are not consulted, even if the
  // expression is unusable. Undecided then counts as visible.
  if (const Object* ve = ocmd.get("VE")) {
    auto v = resolved(src, *ve);
    if (!v || !v->as_array()) return true;
    return expression_visible(src, *v->as_array()) != Truth::False;
  }
  const Object* ocgs = ocmd.get("OCGs");
  if (!ocgs) return true;
  std::vector<ObjRef> groups;
  if (const Array* a = ocgs->as_array()) {
    refs_of(*a, groups);
  } else if (auto r = ocgs->as_ref()) {
    // A reference may lead to an array of groups or to one group. In the second case the reference
    // itself is recorded, as that is the group's identity.
    auto v = resolved(src, *ocgs);
    if (v && v->as_array())
      refs_of(*v->as_array(), groups);
    else if (v && (v->as_dict() || v->as_stream()))
      groups.push_back(*r);
  }
  if (groups.empty()) return true;
  std::string policy = "AnyOn";
  if (const Object* p = ocmd.get("P"))
    if (auto v = resolved(src, *p); v && v->as_name()) policy = v->as_name()->str();
  // Counting the off groups is enough for the four policies. With three groups and one off, AllOn
  // is false, AnyOff true, AllOff false and AnyOn true, since 1 < 3. An unknown policy name ends
  // in the AnyOn test.
  size_t off_count = 0;
  for (ObjRef g : groups) off_count += is_off(g);
  if (policy == "AllOn") return off_count == 0;
  if (policy == "AnyOff") return off_count > 0;
  if (policy == "AllOff") return off_count == groups.size();
  return off_count < groups.size();
}

// Checks the operator and operand count before a level is opened: And and Or need at least one
// operand, Not exactly one. The operands are copied, so a frame does not depend on the array it
// was made from.
std::optional<VeFrame> VeFrame::make(ObjectSource& src, std::span<const Object> elements) {
  if (elements.empty()) return std::nullopt;
  std::string op;
  if (const Name* n = elements[0].as_name()) {
    op = n->str();
  } else {
    auto v = resolved(src, elements[0]);
    if (!v || !v->as_name()) return std::nullopt;
    op = v->as_name()->str();
  }
  if (op != "And" && op != "Or" && op != "Not") return std::nullopt;
  if (elements.size() < 2 || (op == "Not" && elements.size() > 2)) return std::nullopt;
  VeFrame f;
  f.op = std::move(op);
  f.operands.assign(elements.begin() + 1, elements.end());
  return f;
}

// Evaluates the expression with an explicit stack instead of recursion. For [And g1 [Not g2]] with
// g1 on and g2 off, g1 folds true into And, then Not is pushed and g2 folds false into it. Not
// yields true, is popped, and that true is folded into And, giving True. There is no early exit,
// so a malformed operand makes the result Undecided even after an Or has seen a true one.
Truth OcState::expression_visible(ObjectSource& src, std::span<const Object> elements) const {
  auto root = VeFrame::make(src, elements);
  if (!root) return Truth::Undecided;
  std::vector<VeFrame> stack;
  stack.push_back(std::move(*root));
  auto fold = [&](bool value) {
    stack.back().all = stack.back().all && value;
    stack.back().any = stack.back().any || value;
  };
  // Pushes a nested level; false when the depth bound or the array forbids it.
  auto nest = [&](const Array& a) {
    // The root counts as a level, so with a bound of 9 the tenth level is refused. This also ends
    // an array that refers back to itself.
    if (stack.size() >= kMaxVeDepth) return false;
    auto f = VeFrame::make(src, a);
    if (!f) return false;
    stack.push_back(std::move(*f));
    return true;
  };
  for (;;) {
    VeFrame& top = stack.back();
    if (top.next < top.operands.size()) {
      // The operand is copied and next advanced before anything is pushed, because push_back may
      // reallocate the stack and leave top dangling.
      Object operand = top.operands[top.next++];
      if (const Array* a = operand.as_array()) {
        if (!nest(*a)) return Truth::Undecided;
        continue;
      }
      auto r = operand.as_ref();
      if (!r) return Truth::Undecided;
      auto v = resolved(src, operand);
      if (!v) return Truth::Undecided;
      if (const Array* a = v->as_array()) {
        if (!nest(*a)) return Truth::Undecided;
      } else if (v->as_dict() || v->as_stream()) {
        fold(!is_off(*r));
      } else {
        return Truth::Undecided;
      }
      continue;
    }
    // Not has exactly one operand, so the negation of any is the negation of that operand.
    bool value = top.op == "Or" ? top.any : top.op == "And" ? top.all : !top.any;
    stack.pop_back();
    if (stack.empty()) return value ? Truth::True : Truth::False;
    // The finished level is already popped, so fold now acts on its parent.
    fold(value);
  }
}

OcUsage read_usage(ObjectSource& src, const Dict& usage) {
  OcUsage u;
  u.view = usage_state(src, usage, OcEvent::View);
  u.print = usage_state(src, usage, OcEvent::Print);
  u.export_ = usage_state(src, usage, OcEvent::Export);
  if (auto p = sub_dict(src, usage, "Print")) u.print_subtype = name_entry(src, *p, "Subtype");
  if (auto z = sub_dict(src, usage, "Zoom")) {
    u.zoom_min = number_entry(src, *z, "min");
    u.zoom_max = number_entry(src, *z, "max");
  }
  if (auto l = sub_dict(src, usage, "Language")) {
    tree::Entries e(src, *l);
    u.language = e.text("Lang");
    auto pref = e.value("Preferred");
    // A missing entry or any value other than /ON leaves this false.
    u.language_preferred = pref && pref->is_name("ON");
  }
  if (auto pe = sub_dict(src, usage, "PageElement")) u.page_element = name_entry(src, *pe, "Subtype");
  if (auto c = sub_dict(src, usage, "CreatorInfo")) {
    u.creator = tree::Entries(src, *c).text("Creator");
    u.creator_subtype = name_entry(src, *c, "Subtype");
  }
  if (auto user = sub_dict(src, usage, "User")) {
    u.user_type = name_entry(src, *user, "Type");
    // /Name may be one string or an array of them; array elements that are not direct strings are
    // skipped.
    if (auto n = tree::Entries(src, *user).value("Name")) {
      if (const ByteVec* s = n->as_string()) {
        u.user_names.push_back(decode_text_string(*s));
      } else if (const Array* a = n->as_array()) {
        for (const Object& o : *a)
          if (const ByteVec* s = o.as_string()) u.user_names.push_back(decode_text_string(*s));
      }
    }
  }
  return u;
}

std::vector<OcGroup> optional_content_groups_with(ObjectSource& src, const Dict& trailer,
                                                  std::optional<OcEvent> event) {
  std::vector<OcGroup> out;
  auto props = properties(src, trailer);
  if (!props) return out;
  // The state is computed once for the whole list. Without an event the usage-driven changes are
  // skipped, and visible reflects the configuration and intents alone.
  OcState state = OcState::from_properties(src, *props, event);
  for (ObjRef r : group_refs(src, props->get("OCGs"))) {
    auto d = tree::resolved_dict(src, Object(r));
    // A reference that does not resolve to a dictionary is left out of the list; the rest keep the
    // order of /OCGs.
    if (!d) continue;
    OcGroup g;
    g.ref = r;
    if (auto u = sub_dict(src, *d, "Usage")) g.usage = read_usage(src, *u);
    g.name = tree::Entries(src, *d).text("Name");
    g.intent = intent_names(src, *d);
    g.visible = !state.is_off(r);
    out.push_back(std::move(g));
  }
  return out;
}

std::optional<OcState> oc_state(Document& doc) {
  Immediate src(doc);
  return OcState::load_with(src, doc.trailer());
}

std::vector<OcGroup> optional_content_groups(Document& doc, std::optional<OcEvent> event) {
  Immediate src(doc);
  return optional_content_groups_with(src, doc.trailer(), event);
}

}  // namespace quorvel::core::oc
