#include "core/structure.h"

#include <array>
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
  const Object* root_entry = trailer.get("Root");
  if (!root_entry) return std::nullopt;
  auto catalog = tree::resolved_dict(src, *root_entry);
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
  for (auto& [k, v] : theirs.parent_arrays) mine.parent_arrays.insert_or_assign(k, std::move(v));
}

SharedDict Walk::dict(ObjRef r) {
  if (auto it = caches_.dicts.find(r); it != caches_.dicts.end()) return it->second;
  auto got = src_.get(r);
  if (!got) return nullptr;  // failures are not cached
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

std::optional<std::string> Walk::text_string(const Object& v) {
  auto r = src_.resolve(v);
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
  auto r = src_.resolve(entry->second);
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
  auto r = src_.resolve(v);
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
    auto got = src_.resolve(item);
    if (!got) continue;
    if (Dict* d = got->as_dict()) make(std::move(*d));
  }
}

std::optional<StructureTree> structure_tree(Document& doc) {
  Immediate src(doc);
  return StructureTree::load_with(src, doc.trailer());
}

}  // namespace quorvel::core::structure
