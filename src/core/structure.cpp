#include "core/structure.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_set>
#include <utility>

#include "core/document.h"
#include "core/immediate.h"
#include "core/tree.h"

namespace quorvel::core::structure {

namespace {

constexpr std::array<std::string_view, 49> kStandardTypes = {
    "Document", "Part",    "Art",     "Sect",     "Div",      "BlockQuote", "Caption", "TOC",   "TOCI",  "Index",
    "NonStruct", "Private", "P",      "H",        "H1",       "H2",         "H3",      "H4",    "H5",    "H6",
    "L",        "LI",      "Lbl",     "LBody",    "Table",    "TR",         "TH",      "TD",    "THead", "TBody",
    "TFoot",    "Span",    "Quote",   "Note",     "Reference", "BibEntry",  "Code",    "Link",  "Annot", "Ruby",
    "RB",       "RT",      "RP",      "Warichu",  "WT",       "WP",         "Figure",  "Formula", "Form"};

constexpr std::array<std::string_view, 11> kStandardOwners = {
    "Layout",    "List",     "PrintField", "Table",    "XML-1.00", "HTML-3.20",
    "HTML-4.01", "OEB-1.00", "RTF-1.05",   "CSS-1.00", "CSS-2.00"};

template <size_t N>
uint8_t index_in(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<uint8_t>(i);
  return 255;
}

std::optional<uint32_t> as_u32(const Object* o) {
  if (!o) return std::nullopt;
  auto i = o->as_int();
  if (!i || *i < 0 || *i > int64_t{UINT32_MAX}) return std::nullopt;
  return static_cast<uint32_t>(*i);
}

}  // namespace

StandardType StandardType::from_name(std::string_view name) { return {index_in(kStandardTypes, name)}; }

std::string_view StandardType::name() const { return value < kStandardTypes.size() ? kStandardTypes[value] : ""; }

StandardOwner StandardOwner::from_name(std::string_view name) { return {index_in(kStandardOwners, name)}; }

StructureTree::StructureTree(StructureTree&& o) noexcept
    : root(std::move(o.root)),
      role_map(std::move(o.role_map)),
      class_map(std::move(o.class_map)),
      parent_tree(std::move(o.parent_tree)),
      root_ref(o.root_ref) {
  std::lock_guard lock(o.mutex_);
  caches_ = std::move(o.caches_);
}

StructureTree& StructureTree::operator=(StructureTree&& o) noexcept {
  if (this == &o) return *this;
  root = std::move(o.root);
  role_map = std::move(o.role_map);
  class_map = std::move(o.class_map);
  parent_tree = std::move(o.parent_tree);
  root_ref = o.root_ref;
  std::scoped_lock lock(mutex_, o.mutex_);
  caches_ = std::move(o.caches_);
  return *this;
}

ParentTree parent_entries_of(ObjectSource& src, const Object* value) {
  ParentTree out;
  if (!value) return out;
  auto root = tree::resolved_dict(src, *value);
  if (!root) return out;
  for (auto& [k, v] : tree::entries<int64_t>(src, *root)) out.try_emplace(k, std::move(v));
  return out;
}

TextMap role_map_of(const std::optional<Dict>& d) {
  TextMap out;
  if (!d) return out;
  for (const auto& e : *d)
    if (const Name* n = e.value.as_name()) out.emplace(e.key.str(), n->str());
  return out;
}

ObjectMap class_map_of(const std::optional<Dict>& d) {
  ObjectMap out;
  if (!d) return out;
  for (const auto& e : *d) out.emplace(e.key.str(), e.value);
  return out;
}

std::optional<StructureTree> StructureTree::load_with(ObjectSource& src, const Dict& trailer) {
  auto catalog = tree::catalog_with(src, trailer);
  if (!catalog) return std::nullopt;
  const Object* str_root = catalog->get("StructTreeRoot");
  if (!str_root) return std::nullopt;
  auto root = tree::resolved_dict(src, *str_root);
  if (!root) return std::nullopt;
  StructureTree t;
  t.root_ref = str_root->as_ref();
  auto map_dict = [&](std::string_view key) -> std::optional<Dict> {
    const Object* v = root->get(key);
    return v ? tree::resolved_dict(src, *v) : std::nullopt;
  };
  t.role_map = role_map_of(map_dict("RoleMap"));
  t.class_map = class_map_of(map_dict("ClassMap"));
  t.parent_tree = std::make_shared<const ParentTree>(parent_entries_of(src, root->get("ParentTree")));
  t.root = std::make_shared<const Dict>(std::move(*root));
  return t;
}

std::string StructureTree::mapped_type(std::string_view name) const {
  if (role_map.empty()) return std::string(name);
  std::unordered_set<std::string_view, FxHash> followed;
  std::string_view cur = name;
  for (;;) {
    auto it = role_map.find(cur);
    if (it == role_map.end()) return std::string(cur);
    if (!followed.insert(cur).second) return std::string(name);
    cur = it->second;
  }
}

StructureTree StructureTree::clone() const {
  StructureTree t;
  t.root = root;
  t.role_map = role_map;
  t.class_map = class_map;
  t.parent_tree = parent_tree;
  t.root_ref = root_ref;
  return t;
}

Walk StructureTree::walk(ObjectSource& src, const PageRec* page) const {
  Caches taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(caches_, Caches{});
  }
  return Walk(std::move(taken), src, *this, page ? page->page_ref : std::nullopt);
}

void StructureTree::store(Walk&& walk) const {
  std::lock_guard lock(mutex_);
  Caches& mine = caches_;
  Caches& theirs = walk.caches_;
  if (mine.dicts.empty()) {
    mine = std::move(theirs);
    return;
  }
  for (auto& [k, v] : theirs.dicts) mine.dicts.insert_or_assign(k, std::move(v));
  for (auto& [k, v] : theirs.paths) mine.paths.insert_or_assign(k, std::move(v));
  for (auto& [k, v] : theirs.parent_arrays) mine.parent_arrays.insert_or_assign(k, std::move(v));
  for (auto& [k, v] : theirs.ancestors) mine.ancestors.insert_or_assign(k, std::move(v));
}

SharedDict Walk::dict(ObjRef r) {
  if (auto it = caches_.dicts.find(r); it != caches_.dicts.end()) return it->second;
  auto got = src_.get(r);
  if (!got) {
    ++failures_;  // failures are not cached
    return nullptr;
  }
  SharedDict d;
  if (Dict* p = got->as_dict())
    d = std::make_shared<const Dict>(std::move(*p));
  else if (Stream* s = got->as_stream())
    d = std::make_shared<const Dict>(std::move(s->dict));
  caches_.dicts.insert_or_assign(r, d);
  return d;
}

bool Walk::is_root(ObjRef r) {
  if (root_ref_ && *root_ref_ == r) return true;
  SharedDict d = dict(r);
  if (!d) return false;
  const Object* t = d->get("Type");
  return t && t->is_name("StructTreeRoot");
}

Result<Object> Walk::resolve(const Object& v) {
  auto r = src_.resolve(v);
  if (!r) ++failures_;
  return r;
}

std::optional<std::string> Walk::text_string(const Object& v) {
  auto r = resolve(v);
  if (!r) return std::nullopt;
  const ByteVec* s = r->as_string();
  if (!s) return std::nullopt;
  return decode_text_string(*s);
}

SharedArray Walk::parent_array(uint32_t n) {
  if (auto it = caches_.parent_arrays.find(n); it != caches_.parent_arrays.end()) return it->second;
  auto entry = tree_.parent_tree ? tree_.parent_tree->find(int64_t{n}) : ParentTree::const_iterator{};
  if (!tree_.parent_tree || entry == tree_.parent_tree->end()) {
    caches_.parent_arrays.insert_or_assign(n, nullptr);
    return nullptr;
  }
  auto r = resolve(entry->second);
  if (!r) return nullptr;
  SharedArray a;
  if (Array* p = r->as_array()) a = std::make_shared<const Array>(std::move(*p));
  caches_.parent_arrays.insert_or_assign(n, a);
  return a;
}

bool Walk::is_reference_for(const Dict& kid, MarkedContentId id, std::optional<ObjRef> element_page) {
  auto mcid = as_u32(kid.get("MCID"));
  if (!mcid || *mcid != id.mcid) return false;
  std::optional<ObjRef> page = element_page;
  if (const Object* pg = kid.get("Pg"); pg && pg->as_ref()) page = pg->as_ref();
  if (page && page_ref_ && *page != *page_ref_) return false;
  const Object* stm = kid.get("Stm");
  if (!stm || !stm->as_ref()) return true;
  SharedDict form = dict(*stm->as_ref());
  if (!form) return true;
  const Object* sp = form->get("StructParents");
  if (!sp || !sp->as_int()) return true;
  auto n = as_u32(sp);
  return n && *n == id.struct_parents;
}

void Walk::direct_attributes(const Object& v, ObjRef element, std::vector<AttributeObject>& out) {
  auto make = [&](Dict d) {
    AttributeObject a;
    if (const Object* o = d.get("O"); o && o->as_name()) a.owner = o->as_name()->str();
    a.dict = std::move(d);
    a.element = element;
    out.push_back(std::move(a));
  };
  auto r = resolve(v);
  if (!r) return;
  if (Dict* d = r->as_dict()) return make(std::move(*d));
  const Array* items = r->as_array();
  if (!items) return;
  const size_t start = out.size();
  for (const Object& item : *items) {
    if (auto i = item.as_int()) {
      if (out.size() > start) out.back().revision = *i;
      continue;
    }
    auto got = resolve(item);
    if (!got) continue;
    if (Dict* d = got->as_dict()) make(std::move(*d));
  }
}

namespace {

// The entries of /K as stored: an array's entries, else the one value.
std::span<const Object> kids_of(const Dict& element) {
  const Object* k = element.get("K");
  if (!k) return {};
  if (const Array* a = k->as_array()) return *a;
  return {k, 1};
}

std::optional<uint32_t> kid_index(const Dict& parent, ObjRef child) {
  auto ks = kids_of(parent);
  for (size_t i = 0; i < ks.size() && i <= UINT32_MAX; ++i)
    if (auto r = ks[i].as_ref(); r && *r == child) return static_cast<uint32_t>(i);
  return std::nullopt;
}

std::optional<ObjRef> ref_entry(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  return v ? v->as_ref() : std::nullopt;
}

bool page_check(std::optional<ObjRef> pg, std::optional<ObjRef> walk_page) {
  return !pg || !walk_page || *pg == *walk_page;
}

struct Working {
  ContentItem item;
  Path position;
  SharedAncestors ancestors;
};

}  // namespace

std::optional<uint32_t> Walk::root_kid_index(ObjRef child) {
  if (!root_ref_) return std::nullopt;
  SharedDict root = dict(*root_ref_);
  if (!root) return std::nullopt;
  return kid_index(*root, child);
}

SharedPath Walk::path_of(ObjRef e) {
  if (auto it = caches_.paths.find(e); it != caches_.paths.end()) return it->second;
  const size_t failures = failures_;
  std::vector<ObjRef> chain{e};
  std::unordered_set<ObjRef, ObjRefHash> met{e};
  SharedPath base;
  std::optional<ObjRef> base_element;  // none: the root
  enum class Climb { Failed, Bounded, Reached } climb = Climb::Bounded;
  for (int steps = 0; steps < kMaxClimb; ++steps) {
    SharedDict d = dict(chain.back());
    std::optional<ObjRef> parent = d ? ref_entry(*d, "P") : std::nullopt;
    if (!parent) {
      climb = Climb::Failed;
      break;
    }
    if (is_root(*parent)) {
      base = std::make_shared<const Path>();
      climb = Climb::Reached;
      break;
    }
    if (auto it = caches_.paths.find(*parent); it != caches_.paths.end()) {
      base = it->second;
      base_element = *parent;
      climb = base ? Climb::Reached : Climb::Failed;
      break;
    }
    // A /P cycle never reaches the root: every element on it has no path.
    if (!met.insert(*parent).second) {
      climb = Climb::Failed;
      break;
    }
    chain.push_back(*parent);
  }
  if (climb != Climb::Reached) {
    if (failures_ != failures) return nullptr;  // the source failed: ask again next time
    // Only a real failure condemns the whole chain; an element cut off by the
    // bound alone may reach the root within the bound when asked itself.
    if (climb == Climb::Failed)
      for (ObjRef r : chain) caches_.paths.insert_or_assign(r, nullptr);
    else
      caches_.paths.insert_or_assign(e, nullptr);
    return nullptr;
  }
  Path path = *base;
  SharedPath last;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    std::optional<uint32_t> index;
    if (!base_element && it == chain.rbegin()) {
      index = root_kid_index(*it);
    } else {
      ObjRef parent = it == chain.rbegin() ? *base_element : *(it - 1);
      if (SharedDict pd = dict(parent)) index = kid_index(*pd, *it);
    }
    if (!index) {
      if (failures_ == failures) caches_.paths.insert_or_assign(*it, nullptr);
      return nullptr;
    }
    path.push_back(*index);
    last = std::make_shared<const Path>(path);
    caches_.paths.insert_or_assign(*it, last);
  }
  return last;
}

void Walk::class_attributes(const Dict& element, ObjRef ref, std::vector<AttributeObject>& out) {
  const Object* c = element.get("C");
  if (!c) return;
  auto resolved = resolve(*c);
  if (!resolved) return;
  std::span<const Object> names;
  if (const Array* a = resolved->as_array())
    names = *a;
  else if (resolved->as_name())
    names = {&*resolved, 1};
  // The attribute objects the nearest class name before an integer gave.
  size_t from = 0, to = 0;
  for (const Object& entry : names) {
    if (const Name* n = entry.as_name()) {
      auto it = tree_.class_map.find(n->view());
      if (it == tree_.class_map.end()) {
        from = to = 0;
        continue;
      }
      size_t start = out.size();
      direct_attributes(it->second, ref, out);
      from = start;
      to = out.size();
    } else if (auto rev = entry.as_int()) {
      for (size_t i = from; i < to; ++i) out[i].revision = *rev;
    }
  }
}

std::vector<AttributeObject> Walk::attribute_objects(const Dict& element, ObjRef ref) {
  std::vector<AttributeObject> out;
  class_attributes(element, ref, out);
  if (const Object* a = element.get("A")) direct_attributes(*a, ref, out);
  return out;
}

SharedAncestors Walk::ancestry(ObjRef e) {
  if (auto it = caches_.ancestors.find(e); it != caches_.ancestors.end()) return it->second;
  const size_t failures = failures_;
  std::vector<Ancestor> list;
  std::unordered_set<ObjRef, ObjRefHash> met;
  std::optional<ObjRef> cur = e;
  for (int steps = 0; cur && steps < kMaxClimb; ++steps) {
    // A /P cycle would repeat ancestors: stop where it closes.
    if (!met.insert(*cur).second) break;
    SharedDict d = dict(*cur);
    if (!d) break;
    Ancestor a;
    auto text = [&](std::string_view key) -> std::optional<std::string> {
      const Object* v = d->get(key);
      return v ? text_string(*v) : std::nullopt;
    };
    a.alt = text("Alt");
    a.lang = text("Lang");
    a.expansion = text("E");
    a.attributes = attribute_objects(*d, *cur);
    if (const Object* s = d->get("S"); s && s->as_name()) a.structure_type = s->as_name()->str();
    if (const Object* r = d->get("R")) a.revision = r->as_int().value_or(0);
    a.reference = *cur;
    list.push_back(std::move(a));
    cur = ref_entry(*d, "P");
    if (cur && is_root(*cur)) break;
  }
  std::reverse(list.begin(), list.end());
  auto shared = std::make_shared<const std::vector<Ancestor>>(std::move(list));
  if (failures_ == failures) caches_.ancestors.insert_or_assign(e, shared);
  return shared;
}

Placements Walk::place(const std::vector<ContentItem>& items) {
  std::unordered_set<ContentItem, ContentItemHash> seen;
  std::vector<Working> records;
  auto locate = [&](ObjRef element, auto&& find_kid) -> std::optional<Working> {
    SharedPath path = path_of(element);
    if (!path) return std::nullopt;
    SharedDict d = dict(element);
    if (!d) return std::nullopt;
    std::optional<uint32_t> k = find_kid(*d);
    if (!k) return std::nullopt;
    Working w;
    w.position = *path;
    w.position.push_back(*k);
    w.ancestors = ancestry(element);
    return w;
  };
  for (const ContentItem& item : items) {
    if (!seen.insert(item).second) continue;
    std::optional<Working> w;
    if (const MarkedContentId* id = item.marked()) {
      SharedArray arr = parent_array(id->struct_parents);
      if (!arr || id->mcid >= arr->size()) continue;
      auto element = (*arr)[id->mcid].as_ref();
      if (!element) continue;
      w = locate(*element, [&](const Dict& el) { return mcid_index(el, *id); });
    } else {
      ObjRef r = *item.object();
      SharedDict od = dict(r);
      if (!od) continue;
      auto sp = as_u32(od->get("StructParent"));
      if (!sp || !tree_.parent_tree) continue;
      auto entry = tree_.parent_tree->find(int64_t{*sp});
      if (entry == tree_.parent_tree->end() || !entry->second.as_ref()) continue;
      w = locate(*entry->second.as_ref(), [&](const Dict& el) { return object_index(el, r); });
    }
    if (!w) continue;
    w->item = item;
    records.push_back(std::move(*w));
  }
  std::ranges::stable_sort(records, std::ranges::less{}, &Working::position);
  Placements out;
  out.reserve(records.size());
  for (size_t n = 0; n < records.size(); ++n) {
    const auto& ancestors = *records[n].ancestors;
    Placement p;
    p.rank = static_cast<uint32_t>(n);
    if (!ancestors.empty() && ancestors.back().structure_type) {
      p.structure_type = ancestors.back().structure_type;
      p.mapped_type = tree_.mapped_type(*p.structure_type);
      p.standard_type = StandardType::from_name(*p.mapped_type);
    }
    for (const Ancestor& a : ancestors) {
      if (a.structure_type) {
        StandardType t = StandardType::from_name(tree_.mapped_type(*a.structure_type));
        if (t.value != StandardType::kNone) p.path.push_back({a.reference, a.revision, t});
      }
      p.attributes.insert(p.attributes.end(), a.attributes.begin(), a.attributes.end());
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
      if (!p.alt && it->alt) p.alt = it->alt;
      if (!p.lang && it->lang) p.lang = it->lang;
      if (!p.expansion && it->expansion) p.expansion = it->expansion;
    }
    out.insert_or_assign(records[n].item, std::move(p));
  }
  return out;
}

std::optional<uint32_t> Walk::mcid_index(const Dict& element, MarkedContentId id) {
  auto element_page = ref_entry(element, "Pg");
  auto ks = kids_of(element);
  for (size_t i = 0; i < ks.size() && i <= UINT32_MAX; ++i) {
    if (ks[i].as_int()) {
      auto v = as_u32(&ks[i]);
      if (v && *v == id.mcid && page_check(element_page, page_ref_)) return static_cast<uint32_t>(i);
    } else if (const Dict* d = ks[i].as_dict()) {
      if (is_reference_for(*d, id, element_page)) return static_cast<uint32_t>(i);
    }
  }
  for (size_t i = 0; i < ks.size() && i <= UINT32_MAX; ++i) {
    auto r = ks[i].as_ref();
    if (!r) continue;
    if (SharedDict d = dict(*r); d && is_reference_for(*d, id, element_page)) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

std::optional<uint32_t> Walk::object_index(const Dict& element, ObjRef obj) {
  auto element_page = ref_entry(element, "Pg");
  auto matches = [&](const Dict& d) {
    auto o = ref_entry(d, "Obj");
    if (!o || *o != obj) return false;
    auto pg = ref_entry(d, "Pg");
    return page_check(pg ? pg : element_page, page_ref_);
  };
  auto ks = kids_of(element);
  for (size_t i = 0; i < ks.size() && i <= UINT32_MAX; ++i)
    if (const Dict* d = ks[i].as_dict(); d && matches(*d)) return static_cast<uint32_t>(i);
  for (size_t i = 0; i < ks.size() && i <= UINT32_MAX; ++i) {
    auto r = ks[i].as_ref();
    if (!r) continue;
    if (SharedDict d = dict(*r); d && matches(*d)) return static_cast<uint32_t>(i);
  }
  return std::nullopt;
}

Placements StructureTree::place_items_with(const std::vector<ContentItem>& items, const PageRec* page,
                                           ObjectSource& src) const {
  Walk w = walk(src, page);
  Placements out = w.place(items);
  store(std::move(w));
  return out;
}

std::unordered_map<MarkedContentId, Placement, MarkedContentIdHash> StructureTree::place_with(
    const std::vector<MarkedContentId>& ids, const PageRec* page, ObjectSource& src) const {
  std::vector<ContentItem> items;
  items.reserve(ids.size());
  for (MarkedContentId id : ids) items.push_back(ContentItem::marked_content(id));
  std::unordered_map<MarkedContentId, Placement, MarkedContentIdHash> out;
  for (auto& [item, p] : place_items_with(items, page, src))
    if (const MarkedContentId* id = item.marked()) out.insert_or_assign(*id, std::move(p));
  return out;
}

std::vector<PlacedItem> StructureTree::content_items_with(ObjectSource& src, const PageRec& page) const {
  Walk w = walk(src, &page);
  std::vector<ContentItem> items;
  if (auto sp = as_u32(page.dict.get("StructParents")))
    if (SharedArray arr = w.parent_array(*sp))
      for (size_t i = 0; i < arr->size() && i <= UINT32_MAX; ++i)
        if ((*arr)[i].as_ref()) items.push_back(ContentItem::marked_content({*sp, static_cast<uint32_t>(i)}));
  if (const Object* annots = page.dict.get("Annots"))
    if (auto resolved = src.resolve(*annots); resolved && resolved->as_array())
      for (const Object& a : *resolved->as_array())
        if (auto r = a.as_ref())
          if (SharedDict d = w.dict(*r); d && d->contains("StructParent"))
            items.push_back(ContentItem::whole_object(*r));
  Placements placed = w.place(items);
  store(std::move(w));
  std::vector<PlacedItem> out;
  out.reserve(placed.size());
  for (auto& [item, p] : placed) {
    PlacedItem pi;
    static_cast<Placement&>(pi) = std::move(p);
    pi.item = item;
    out.push_back(std::move(pi));
  }
  std::ranges::stable_sort(out, std::ranges::less{}, &PlacedItem::rank);
  return out;
}

size_t ContentItemHash::operator()(const ContentItem& c) const {
  FxHasher h;
  h.add(static_cast<uint64_t>(c.value.index()));
  if (const MarkedContentId* m = c.marked()) {
    h.add(uint64_t{m->struct_parents});
    h.add(uint64_t{m->mcid});
  } else {
    h.add(uint64_t{c.object()->num});
    h.add(uint64_t{c.object()->gen});
  }
  return h.finish();
}

size_t MarkedContentIdHash::operator()(const MarkedContentId& m) const {
  FxHasher h;
  h.add(uint64_t{m.struct_parents});
  h.add(uint64_t{m.mcid});
  return h.finish();
}

std::vector<PlacedItem> content_items(Document& doc, const PageRec& page) {
  auto t = structure_tree(doc);
  if (!t) return {};
  Immediate src(doc);
  return t->content_items_with(src, page);
}

std::optional<StructureTree> structure_tree(Document& doc) {
  Immediate src(doc);
  return StructureTree::load_with(src, doc.trailer());
}

}  // namespace quorvel::core::structure
