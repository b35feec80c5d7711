/*
 * Reads PDF name and number trees through an ObjectSource. Collecting a whole tree and looking up
 * one key share a single depth-first traversal, which keeps a stack of node dictionaries, a Walk
 * remembering the references already entered, and a callback that reads one node and can end the
 * traversal. A read that fails or finds another type becomes an empty optional or array, so a
 * damaged node drops out while its siblings are still read. The names functions start from the
 * trailer and go through the catalogue's /Names dictionary.
 */
#include "core/tree.h"

#include <algorithm>

namespace quorvel::core::tree {

std::optional<Dict> resolved_dict(ObjectSource& src, const Object& obj) {
  auto r = src.resolve(obj);
  if (!r) return std::nullopt;
  if (Dict* d = r->as_dict()) return std::move(*d);
  if (Stream* s = r->as_stream()) return std::move(s->dict);
  return std::nullopt;
}

std::optional<Object> resolved_entry(ObjectSource& src, const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  if (!v) return std::nullopt;
  auto r = src.resolve(*v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

namespace {

std::optional<int64_t> int_key(ObjectSource& src, const Object& obj) {
  if (auto i = obj.as_int()) return i;
  if (!obj.as_ref()) return std::nullopt;
  auto r = src.resolve(obj);
  if (!r) return std::nullopt;
  return r->as_int();
}

// A node's own pairs from its leaf array (/Names or /Nums).
template <class Key>
void append_pairs(ObjectSource& src, const Dict& node, std::vector<std::pair<Key, Object>>& out) {
  constexpr bool kNames = std::is_same_v<Key, ByteVec>;
  auto arr = resolved_entry(src, node, kNames ? "Names" : "Nums");
  if (!arr) return;
  const Array* a = arr->as_array();
  if (!a) return;
  // Stops before a trailing key that has no value: five elements give the pairs at 0 and 2.
  for (size_t i = 0; i + 1 < a->size(); i += 2) {
    std::optional<Key> k;
    if constexpr (kNames)
      k = key_of(src, (*a)[i]);
    else
      k = int_key(src, (*a)[i]);
    // An unreadable key loses only its own pair. The value is kept as written, so a reference
    // stays unresolved for the caller.
    if (k) out.emplace_back(std::move(*k), (*a)[i + 1]);
  }
}

// Pushes the node's kids so that the first pops first. Kids are marked
// visited in array order, so a kid listed twice keeps its first position.
void push_kids(Walk& walk, const Dict& node, std::vector<Dict>& stack, const ByteSpan* key) {
  Array ks = kids(walk.source(), node);
  const size_t base = stack.size();
  // The reference is recorded by first_visit before the limits are tested, so a pruned kid is not
  // read again if another node lists it.
  for (const Object& k : ks)
    if (auto d = walk.first_visit(k); d && (!key || within_limits(walk.source(), *d, *key)))
      stack.push_back(std::move(*d));
  // Only the part added here is reversed: with X already waiting, kids A, B, C leave X, C, B, A,
  // so A is next and X waits until their subtrees are done.
  std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
}

// Visits nodes depth-first from the root, at most kMaxNodes of them, until
// `visit` says stop; a lookup prunes kids by their /Limits.
template <class Visit>
void for_each_node(ObjectSource& src, const Dict& root, const ByteSpan* key, Visit&& visit) {
  Walk walk(src);
  std::vector<Dict> stack{root};
  size_t entered = 0;
  while (!stack.empty()) {
    Dict node = std::move(stack.back());
    stack.pop_back();
    // Counting comes first, so node 4096 is still visited and the next one ends the walk; what was
    // gathered until then is kept.
    if (++entered > kMaxNodes || visit(node)) return;
    push_kids(walk, node, stack, key);
  }
}

template <class Key>
std::vector<std::pair<Key, Object>> collect(ObjectSource& src, const Dict& root) {
  std::vector<std::pair<Key, Object>> out;
  for_each_node(src, root, nullptr, [&](const Dict& node) {
    append_pairs<Key>(src, node, out);
    return false;
  });
  return out;
}

bool bytes_less(ByteSpan a, ByteSpan b) { return std::ranges::lexicographical_compare(a, b); }

}  // namespace

std::optional<Dict> catalog_with(ObjectSource& src, const Dict& trailer) {
  const Object* root = trailer.get("Root");
  if (!root) return std::nullopt;
  return resolved_dict(src, *root);
}

std::optional<Dict> Walk::first_visit(const Object& obj) {
  if (auto r = obj.as_ref()) {
    // Recording before resolving ends cycles, and a reference that fails to resolve is not tried
    // again.
    if (!seen_.insert(*r).second) return std::nullopt;
  }
  return resolved_dict(src_, obj);
}

Array kids(ObjectSource& src, const Dict& node) {
  auto v = resolved_entry(src, node, "Kids");
  if (!v) return {};
  if (Array* a = v->as_array()) return std::move(*a);
  return {};
}

std::vector<NamePair> pairs(ObjectSource& src, const Dict& node) {
  std::vector<NamePair> out;
  append_pairs<ByteVec>(src, node, out);
  return out;
}

std::optional<ByteVec> key_of(ObjectSource& src, const Object& obj) {
  if (const ByteVec* s = obj.as_string()) return *s;
  auto r = src.resolve(obj);
  if (!r) return std::nullopt;
  if (ByteVec* s = std::get_if<ByteVec>(&r->value())) return std::move(*s);
  return std::nullopt;
}

template <>
std::vector<NamePair> entries<ByteVec>(ObjectSource& src, const Dict& root) {
  return collect<ByteVec>(src, root);
}

template <>
std::vector<NumberPair> entries<int64_t>(ObjectSource& src, const Dict& root) {
  return collect<int64_t>(src, root);
}

// Missing or malformed limits admit the node: that costs a wasted visit at worst, whereas refusing
// could hide a key.
bool within_limits(ObjectSource& src, const Dict& node, ByteSpan key) {
  auto lim = resolved_entry(src, node, "Limits");
  if (!lim) return true;
  const Array* a = lim->as_array();
  if (!a || a->size() < 2) return true;
  auto lo = key_of(src, (*a)[0]);
  auto hi = key_of(src, (*a)[1]);
  if (!lo || !hi) return true;
  // Both ends are inclusive: with limits b and d, the key d passes, while da fails because its
  // prefix d sorts before it.
  return !bytes_less(key, *lo) && !bytes_less(*hi, key);
}

// Scans the pairs of each entered node in array order without relying on sorting; the first match
// in traversal order wins. The root's own /Limits are not consulted, since only kids are tested.
std::optional<Object> lookup(ObjectSource& src, const Dict& root, ByteSpan key) {
  std::optional<Object> found;
  for_each_node(src, root, &key, [&](const Dict& node) {
    for (auto& [k, v] : pairs(src, node))
      if (std::ranges::equal(k, key)) {
        found = std::move(v);
        return true;
      }
    return false;
  });
  return found;
}

std::optional<Object> Entries::value(std::string_view key) const { return resolved_entry(src_, dict_, key); }

std::optional<std::string> Entries::text(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  const ByteVec* s = v->as_string();
  if (!s) return std::nullopt;
  return decode_text_string(*s);
}

std::optional<bool> Entries::flag(std::string_view key) const {
  auto v = value(key);
  if (!v) return std::nullopt;
  return v->as_bool();
}

}  // namespace quorvel::core::tree

namespace quorvel::core::names {

std::string_view key_of(NameTree t) {
  // Indexed by the enumerator's value, so the order must follow NameTree: IDS is 5 and selects the
  // sixth string. A new enumerator needs its key at the same position.
  static constexpr std::string_view kKeys[] = {"Dests", "AP",   "JavaScript",    "Pages",
                                               "Templates", "IDS", "URLS", "EmbeddedFiles",
                                               "AlternatePresentations", "Renditions"};
  return kKeys[static_cast<size_t>(t)];
}

std::optional<Dict> names_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  const Object* names = cat->get("Names");
  if (!names) return std::nullopt;
  return tree::resolved_dict(src, *names);
}

std::optional<Dict> name_tree_root_with(ObjectSource& src, const Dict& trailer, NameTree which) {
  auto names = names_with(src, trailer);
  if (!names) return std::nullopt;
  const Object* t = names->get(key_of(which));
  if (!t) return std::nullopt;
  return tree::resolved_dict(src, *t);
}

}  // namespace quorvel::core::names
