/*
 * Gathers the optional content of several sources into one /OCProperties. Each add call keeps the
 * groups whose references the importer has mapped, appends their targets, states and display order
 * to arrays shared by all sources, and renames clashing groups inside the writer. It must run once
 * a source's pages are copied, since only then does the mapping tell which groups were reached.
 * properties then builds the dictionary from what has gathered.
 */
#include "write/oc_carry.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/immediate.h"
#include "core/tree.h"
#include "write/pdf.h"

namespace quorvel::write {
namespace {

using core::Array;
using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;

// /Order nests one array per level; deeper than this is not a display order.
constexpr int kMaxOrderDepth = 32;

using RefMap = std::unordered_map<ObjRef, ObjRef, core::ObjRefHash>;
using RefSet = std::unordered_set<ObjRef, core::ObjRefHash>;

// A missing key, a failed resolve or a value that is no array gives an empty set; elements that
// are not references are skipped.
RefSet ref_set(core::Document& doc, const Dict& d, std::string_view key) {
  RefSet out;
  const Object* v = d.get(key);
  auto r = v ? doc.resolve(*v) : core::Result<Object>(Object());
  if (r && r->as_array()) {
    for (const Object& e : *r->as_array()) {
      if (auto ref = e.as_ref()) out.insert(*ref);
    }
  }
  return out;
}

// The entries of one /Order array that name carried groups, with the text
// labels of nested arrays; a nested array left without a group goes.
Array filter_order(core::Document& doc, const Array& order, const RefMap& kept, int depth) {
  Array out;
  for (const Object& e : order) {
    // A reference to a group that was not kept falls through and resolves to a dictionary, so
    // neither branch below takes it. A reference to an array is followed like a direct one.
    if (auto ref = e.as_ref()) {
      if (auto it = kept.find(*ref); it != kept.end()) {
        out.emplace_back(it->second);
        continue;
      }
    }
    auto r = doc.resolve(e);
    if (!r) continue;
    if (const Array* nested = r->as_array()) {
      // The cap also ends the recursion when an array refers back to itself.
      if (depth >= kMaxOrderDepth) continue;
      Array sub = filter_order(doc, *nested, kept, depth + 1);
      bool has_group = false;
      // Whatever is not a string here is a kept group or a nested array that already passed this
      // test, so one level of looking is enough.
      for (const Object& s : sub) has_group = has_group || !s.as_string();
      if (has_group) out.emplace_back(std::move(sub));
    } else if (r->as_string() && depth > 0) {
      out.push_back(std::move(*r));
    }
  }
  return out;
}

}  // namespace

void OcCarry::add(core::Document& source, const Importer& imp, Writer& w) {
  core::Immediate src(source);
  auto catalog = core::tree::catalog_with(src, source.trailer());
  if (!catalog) return;
  auto props = core::tree::resolved_entry(src, *catalog, "OCProperties");
  const Dict* ocp = props ? props->dict_of() : nullptr;
  if (!ocp) return;

  RefMap kept;
  std::vector<ObjRef> order_of_kept;
  {
    const Object* v = ocp->get("OCGs");
    auto r = v ? source.resolve(*v) : core::Result<Object>(Object());
    if (r && r->as_array()) {
      for (const Object& e : *r->as_array()) {
        auto ref = e.as_ref();
        // A group listed twice counts once, at its first place.
        if (!ref || kept.contains(*ref)) continue;
        if (auto target = imp.mapped(*ref)) {
          kept.emplace(*ref, *target);
          order_of_kept.push_back(*ref);
        }
      }
    }
  }
  if (kept.empty()) return;

  std::set<std::string> mine;
  for (ObjRef s : order_of_kept) {
    ObjRef t = kept.at(s);
    ocgs_.emplace_back(t);
    // Object number n lives in slot n - 1. A group without a filled slot stays listed and only
    // misses the name check.
    if (t.num == 0 || t.num > w.slots.size() || !w.slots[t.num - 1]) continue;
    Dict* group = w.slots[t.num - 1]->as_dict();
    const Object* name = group ? group->get("Name") : nullptr;
    if (!name || !name->as_string()) continue;
    std::string text = core::decode_text_string(*name->as_string());
    if (names_.contains(text)) {
      std::string renamed;
      // With "Text" and "Text (2)" taken, the result is "Text (3)". Names already seen in this
      // source count too, so a rename cannot collide with them.
      for (unsigned n = 2;; ++n) {
        renamed = text + " (" + std::to_string(n) + ")";
        if (!names_.contains(renamed) && !mine.contains(renamed)) break;
      }
      group->insert(Name("Name"), pdf::text_string(renamed));
      text = std::move(renamed);
    }
    mine.insert(std::move(text));
  }
  // Added only after the loop, so two groups of one source that share a name do not set off a
  // rename.
  names_.insert(mine.begin(), mine.end());

  auto config = core::tree::resolved_entry(src, *ocp, "D");
  const Dict* d = config ? config->dict_of() : nullptr;
  if (!d) return;
  const Object* base = d->get("BaseState");
  // The merged configuration states no /BaseState, so a base of OFF is spelled out as /OFF entries
  // for the groups not listed under /ON.
  const bool base_off = base && base->is_name("OFF");
  const RefSet on = ref_set(source, *d, "ON"), off = ref_set(source, *d, "OFF");
  for (ObjRef s : order_of_kept) {
    ObjRef t = kept.at(s);
    if (on.contains(s)) {
      on_.emplace_back(t);
    } else if (off.contains(s) || base_off) {
      off_.emplace_back(t);
    }
  }
  if (auto order = core::tree::resolved_entry(src, *d, "Order"); order && order->as_array()) {
    has_order_ = true;
    for (Object& e : filter_order(source, *order->as_array(), kept, 0)) order_.push_back(std::move(e));
  }
}

// Copies the arrays, so the gathered state stays intact and further sources may still be added.
std::optional<Object> OcCarry::properties() const {
  if (ocgs_.empty()) return std::nullopt;
  Dict d;
  if (!on_.empty()) d.insert(Name("ON"), Object(on_));
  if (!off_.empty()) d.insert(Name("OFF"), Object(off_));
  if (has_order_) d.insert(Name("Order"), Object(order_));
  Dict props;
  props.insert(Name("OCGs"), Object(ocgs_));
  props.insert(Name("D"), Object(std::move(d)));
  return Object(std::move(props));
}

}  // namespace quorvel::write
