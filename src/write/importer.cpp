/*
 * Copies objects from a loaded document into a Writer, giving each source reference a new number
 * when it is first met. copy() only translates a direct value: references inside it go through
 * reference(), which records the target in map_ and queues the source in work_. finish() drains
 * that queue, and translating one object may queue more. page_in() writes a page dictionary and
 * then runs finish(), so what the page reaches is written before it returns. After select_pages(),
 * references to unselected pages and tree nodes turn into null, and named destinations are
 * replaced by their arrays or left out.
 */
#include "write/importer.h"

#include <charconv>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/catalog/destination.h"
#include "core/immediate.h"
#include "core/tree.h"
#include "write/deflate.h"

namespace quorvel::write {
namespace {

using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;

// Goes through the shortest decimal text instead of widening the float. For 0.1f the text is "0.1"
// and the result is the double 0.1, where a plain cast would give 0.10000000149.
double shortest_double(float v) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, r.ptr, d);
  return d;
}

bool is_goto(const Dict& d) {
  const Object* s = d.get("S");
  return s && s->is_name("GoTo");
}

}  // namespace

core::Array rect_array(const core::Rect& r) {
  return core::Array{Object(shortest_double(r.x0)), Object(shortest_double(r.y0)), Object(shortest_double(r.x1)),
                     Object(shortest_double(r.y1))};
}

// In the flat array a target with number 0 means "none", so a slot that was resized but not filled
// reads as absent.
std::optional<ObjRef> TargetTable::find(ObjRef source) const {
  if (flat(source)) {
    const ObjRef t = flat_[source.num];
    return t.num ? std::optional<ObjRef>(t) : std::nullopt;
  }
  if (auto it = rest_.find(source); it != rest_.end()) return it->second;
  return std::nullopt;
}

// The first target wins in both stores: the map's emplace leaves an existing key alone, and the
// flat slot is written only while its number is 0.
void TargetTable::emplace(ObjRef source, ObjRef target) {
  if (!flat(source)) {
    rest_.emplace(source, target);
  } else if (!flat_[source.num].num) {
    flat_[source.num] = target;
  }
}

void TargetTable::flatten(size_t end) {
  if (end <= flat_.size()) return;
  // The resize has to come before the loop, because flat() tests against the new size. With an end
  // of 64, source 10 of generation 0 moves over, while 10 of generation 1 and 70 of generation 0
  // stay in the map.
  flat_.resize(end);
  for (auto it = rest_.begin(); it != rest_.end();) {
    if (flat(it->first)) {
      flat_[it->first.num] = it->second;
      it = rest_.erase(it);
    } else {
      ++it;
    }
  }
}

ObjRef TargetTable::at(ObjRef source) const {
  if (auto t = find(source)) return *t;
  throw std::out_of_range("no target for a source reference");
}

ObjRef Importer::reference(ObjRef source) {
  if (auto t = map_.find(source)) return *t;
  ObjRef target = writer_.reserve();
  // The target is recorded before the object is read, so a later reference to the same source,
  // even from within its own object, finds it and is not queued again. Whatever is queued here
  // gets written only when finish() runs.
  map_.emplace(source, target);
  work_.push_back(source);
  return target;
}

// Recursion follows direct nesting only. A reference ends it with a target number or, for a page
// or tree node left out of the selection, with null, so the depth does not depend on how objects
// link to each other.
Result<Object> Importer::copy(const Object& obj) {
  switch (obj.kind()) {
    case core::Kind::Ref: {
      ObjRef r = *obj.as_ref();
      if (nulled(r)) return Object();
      return Object(reference(r));
    }
    case core::Kind::Array: {
      core::Array out;
      out.reserve(obj.as_array()->size());
      for (const Object& e : *obj.as_array()) {
        auto v = copy(e);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return Object(std::move(out));
    }
    case core::Kind::Dict: {
      auto d = copy_dict(*obj.as_dict());
      if (!d) return fail(std::move(d.error()));
      return Object(std::move(*d));
    }
    case core::Kind::Stream:
      return fail(err::NestedStream{});
    default:
      return obj;
  }
}

Result<Dict> Importer::copy_dict(const Dict& dict) { return copy_entries(dict, nullptr); }

Result<Dict> Importer::copy_entries(const Dict& dict, const Dict* resources, const Dict* values) {
  Dict out;
  // A dictionary made by keys_only() has lost its /S value, so the action type is read from
  // `values` when that is given.
  const bool go_to = resolve_names_ && is_goto(values ? *values : dict);
  for (const auto& e : dict) {
    const Object* value = &e.value;
    // Null marks a key whose value still has to come from the record. A /MediaBox set by
    // page_shape() is not null and stays, while a /Contents left null is fetched from `values`.
    if (values && value->is_null()) {
      if (const Object* v = values->get(e.key.view())) value = v;
    }
    // Declared outside the branch because `value` may point at its array until copy() below has
    // run.
    NamedTarget named;
    if (resolve_names_) {
      if (e.key == "Dest" || (go_to && e.key == "D")) {
        named = named_target(*value);
        if (named.kind == Named::Dropped) continue;
        if (named.kind == Named::Resolved) value = &named.array;
      } else if (e.key == "A" && goto_dropped(*value)) {
        continue;
      }
    }
    if (resources && e.key == "Resources") {
      auto d = copy_dict(*resources);
      if (!d) return fail(std::move(d.error()));
      out.insert(e.key, Object(std::move(*d)));
      continue;
    }
    auto v = copy(*value);
    if (!v) return fail(std::move(v.error()));
    out.insert(e.key, std::move(*v));
  }
  return out;
}

void Importer::copy_whole() {
  read_once_ = true;
  // Room for every number the cross-reference data names, and a margin.
  const size_t objects = source_.xref().entries.size();
  // With 100 entries the flat part covers numbers 0 to 263. References beyond that, or of another
  // generation, still work through the map.
  map_.flatten(2 * objects + 64);
  writer_.expect(objects);
}

std::optional<ObjRef> Importer::mapped(ObjRef source) const { return map_.find(source); }

// Expects a string or a name, which named_target() has checked; for any other kind as_name() would
// have nothing to return. Both kinds share the cache by their bytes, and failed lookups are cached
// too, so a missing name is searched for once.
std::optional<Object> Importer::lookup_named(const Object& name) {
  std::string key;
  if (const core::ByteVec* s = name.as_string()) {
    key.assign(s->begin(), s->end());
  } else {
    key = name.as_name()->str();
  }
  if (auto it = named_cache_.find(key); it != named_cache_.end()) return it->second;
  core::Immediate src(source_);
  const core::ByteSpan bytes(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  std::optional<Object> entry;
  // The name tree is asked first, and the catalog's /Dests dictionary only when the tree gives no
  // entry.
  if (auto root = core::names::name_tree_root_with(src, source_.trailer(), core::names::NameTree::Dests)) {
    entry = core::tree::lookup(src, *root, bytes);
  }
  if (!entry) {
    if (auto dests = core::catalog_dests_with(src, source_.trailer())) {
      if (const Object* v = dests->get(key)) entry = *v;
    }
  }
  // The stored value is the array, or a dictionary whose /D is.
  std::optional<Object> array;
  if (entry) {
    auto r = source_.resolve(*entry);
    if (r && r->dict_of()) {
      const Object* d = r->dict_of()->get("D");
      r = d ? source_.resolve(*d) : core::Result<Object>(Object());
    }
    // Empty arrays count as not found, since named_target() reads the first element without
    // checking.
    if (r && r->as_array() && !r->as_array()->empty()) array = std::move(*r);
  }
  named_cache_.emplace(std::move(key), array);
  return array;
}

// Answers No for anything that does not resolve to a name or string, and the caller then copies
// the value as it stands. An explicit array is such a case: if its page was left out, copy() makes
// that element null. A name is Dropped when it leads to no array or to a page left out, and
// otherwise Resolved to its array, still in source numbering.
Importer::NamedTarget Importer::named_target(const Object& value) {
  auto r = source_.resolve(value);
  if (!r || !(r->as_name() || r->as_string())) return {};
  auto array = lookup_named(*r);
  if (!array) return {Named::Dropped, Object()};
  const Object& page = array->as_array()->front();
  if (auto ref = page.as_ref(); ref && nulled(*ref)) return {Named::Dropped, Object()};
  return {Named::Resolved, std::move(*array)};
}

bool Importer::goto_dropped(const Object& action) {
  auto r = source_.resolve(action);
  if (!r) return false;
  const Dict* d = r->dict_of();
  if (!d || !is_goto(*d)) return false;
  const Object* dest = d->get("D");
  return dest && named_target(*dest).kind == Named::Dropped;
}

Result<void> Importer::finish() {
  while (!work_.empty()) {
    ObjRef src = work_.back();
    // Popped before copying, because copying may push further sources onto the same vector.
    work_.pop_back();
    ObjRef dst = map_.at(src);
    // An override is moved out and written without translation, so it must already use target
    // numbering. Its source object is not read.
    if (auto it = overrides.find(src); it != overrides.end()) {
      Object o = std::move(it->second);
      overrides.erase(it);
      if (auto r = writer_.fill(dst, std::move(o)); !r) return r;
      continue;
    }
    auto obj = read_once_ ? source_.take_shared(src) : source_.get_shared(src);
    if (!obj) {
      // A reference to an object that does not exist is null (ISO 32000-1
      // 7.3.10), and is copied as one; so is an object that does not parse,
      // as the reader resolves it. Only a cycle of references stays an
      // error, as there.
      if (obj.error().get_if<core::err::CircularReference>()) return fail(core_error(obj.error()));
      if (auto r = writer_.fill(dst, Object()); !r) return r;
      continue;
    }
    const Object& o = **obj;
    if (const core::Stream* s = o.as_stream()) {
      Dict d;
      for (const auto& e : s->dict) {
        // The source's length would be wrong once the data is deflated, and if it were a
        // reference, copying it would pull in an object of its own.
        if (e.key == "Length") continue;
        auto v = copy(e.value);
        if (!v) return fail(std::move(v.error()));
        d.insert(e.key, std::move(*v));
      }
      core::Bytes data = s->data;
      // Metadata stays readable by tools that scan files for XMP packets.
      const Object* type = d.get("Type");
      // Data that already names a filter is passed on as it is, so nothing is compressed twice.
      if (compress_ && !d.contains("Filter") && !(type && type->is_name("Metadata"))) {
        d.insert(Name("Filter"), Object::name("FlateDecode"));
        data = core::Bytes(deflate(data.span()));
      }
      if (auto r = writer_.fill(dst, Object(core::Stream{std::move(d), std::move(data), s->sealed})); !r) return r;
      // A stream is read again cheaply (its data stays in the file's
      // bytes), and most are copied once: the source need not keep it.
      if (!read_once_) source_.forget(src);
      continue;
    }
    // This route can only swap reference numbers. A selection of pages also has to null references
    // and rewrite destinations, so it takes copy() below.
    if (!tree_ && !resolve_names_ && writer_.spells_objects()) {
      // Spelled straight from the source: no copy is built and freed.
      if (auto r = reserve_refs(o); !r) return r;
      if (auto r = writer_.fill_mapped(dst, o, Targets(*this)); !r) return r;
      continue;
    }
    auto c = copy(o);
    if (!c) return fail(std::move(c.error()));
    if (auto r = writer_.fill(dst, std::move(*c)); !r) return r;
  }
  return {};
}

// Has to visit every reference copy() would and refuse nested streams as it does. It does not ask
// nulled(), which is sound only because finish() calls it when no tree is set.
Result<void> Importer::reserve_refs(const Object& obj) {
  switch (obj.kind()) {
    case core::Kind::Ref:
      reference(*obj.as_ref());
      return {};
    case core::Kind::Array:
      for (const Object& e : *obj.as_array()) {
        if (auto r = reserve_refs(e); !r) return r;
      }
      return {};
    case core::Kind::Dict:
      for (const auto& e : *obj.as_dict()) {
        if (auto r = reserve_refs(e.value); !r) return r;
      }
      return {};
    case core::Kind::Stream:
      return fail(err::NestedStream{});
    default:
      return {};
  }
}

std::shared_ptr<const RefSet> page_tree_refs(core::Document& doc) {
  auto refs = std::make_shared<RefSet>();
  for (const core::PageRec& rec : doc.pages()) {
    if (rec.page_ref) refs->insert(*rec.page_ref);
    const Object* parent = rec.dict.get("Parent");
    // insert() reports whether the node is new, so the climb stops at an ancestor already seen.
    // Pages sharing a parent climb from it once, and a /Parent cycle ends.
    while (parent && parent->as_ref() && refs->insert(*parent->as_ref()).second) {
      auto node = doc.get_shared(*parent->as_ref());
      const Dict* d = node ? (*node)->dict_of() : nullptr;
      parent = d ? d->get("Parent") : nullptr;
    }
  }
  return refs;
}

void Importer::select_pages(std::span<const core::Page> selected, std::shared_ptr<const RefSet> tree) {
  std::vector<PageIn> in;
  in.reserve(selected.size());
  for (const core::Page& rec : selected) in.push_back(PageIn{&rec, rec.index});
  select_pages(std::span<const PageIn>(in), std::move(tree));
}

void Importer::select_pages(std::span<const PageIn> selected, std::shared_ptr<const RefSet> tree) {
  for (const PageIn& p : selected) {
    const core::PageRec& rec = *p.rec;
    if (!rec.page_ref || map_.contains(*rec.page_ref)) continue;
    // Reserved without queuing: page_in() fills these numbers itself, so each selected page has to
    // be passed to it. A page listed twice is reserved once here, and its second copy gets a fresh
    // number in page_in().
    map_.emplace(*rec.page_ref, writer_.reserve());
    reserved_pages_.insert(*rec.page_ref);
    chosen_.insert(*rec.page_ref);
  }
  tree_ = tree ? std::move(tree) : page_tree_refs(source_);
  resolve_names_ = true;
}

// Sets the attributes a page may inherit, since its parent changes. A rotation of 0 or a crop box
// equal to the media box adds no key, but one already in `page` stays. /Parent is removed so that
// the source tree is not followed; page_in() adds the new one.
Dict Importer::page_shape(Dict page, const core::PageRec& rec, Object resources) {
  page.remove("Parent");
  page.insert(Name("Type"), Object::name("Page"));
  page.insert(Name("Resources"), std::move(resources));
  page.insert(Name("MediaBox"), Object(rect_array(rec.media_box)));
  if (rec.rotation != 0) page.insert(Name("Rotate"), Object(static_cast<int64_t>(rec.rotation)));
  if (!(rec.crop_box == rec.media_box)) page.insert(Name("CropBox"), Object(rect_array(rec.crop_box)));
  return page;
}

Dict Importer::self_contained(const core::PageRec& rec) { return page_shape(rec.dict, rec, Object(rec.resources)); }

Result<ObjRef> Importer::page_with(const core::Page& rec, ObjRef parent) { return page_in(PageIn{&rec, rec.index}, parent); }

bool Importer::listed(const core::PageRec* rec) {
  const core::PageList& list = source_.pages();
  // std::less orders pointers into unrelated arrays consistently, which the built-in < does not
  // promise, and the record may lie anywhere.
  const std::less<const core::PageRec*> before;
  return !list.empty() && !before(rec, list.data()) && before(rec, list.data() + list.size());
}

Result<ObjRef> Importer::page_in(PageIn in, ObjRef parent) {
  const core::PageRec& rec = *in.rec;
  if (rec.page_ref && !listed(in.rec)) {
    // A page's own object is read here only, for this check; a record of
    // the source's own page list passes it by where it lies.
    auto stored = source_.take_shared(*rec.page_ref);
    const Dict* d = stored ? (*stored)->dict_of() : nullptr;
    // The whole dictionary is compared, so a record from another document is refused even when its
    // object number exists here.
    if (!d || !(*d == rec.dict)) {
      return fail(Error::other("page " + std::to_string(in.index + 1) +
                               " does not come from the source being copied: object " +
                               std::to_string(rec.page_ref->num) + " " + std::to_string(rec.page_ref->gen) +
                               " R there is a different object"));
    }
  }
  // The shape holds the record's keys and only the values it sets; the
  // resources and every other value are copied from the record, not into
  // the shape first.
  auto copied = copy_entries(page_shape(rec.dict.keys_only(), rec, Object()), &rec.resources, &rec.dict);
  if (!copied) return fail(std::move(copied.error()));
  copied->insert(Name("Parent"), Object(parent));

  ObjRef target;
  // A page reserved by select_pages() is filled under that number, and erasing it makes this
  // happen once. An unmapped page is queued through reference() with its finished dictionary as
  // the override, so finish() writes that instead of the raw source object. A page without a
  // reference, or with one already mapped, gets a new number, and references to the source page
  // keep their earlier target.
  if (rec.page_ref && reserved_pages_.erase(*rec.page_ref)) {
    target = map_.at(*rec.page_ref);
    if (auto r = writer_.fill(target, Object(std::move(*copied))); !r) return fail(std::move(r.error()));
  } else if (rec.page_ref && !map_.contains(*rec.page_ref)) {
    target = reference(*rec.page_ref);
    overrides.insert_or_assign(*rec.page_ref, Object(std::move(*copied)));
  } else {
    target = writer_.reserve();
    if (auto r = writer_.fill(target, Object(std::move(*copied))); !r) return fail(std::move(r.error()));
  }
  if (auto r = finish(); !r) return fail(std::move(r.error()));
  return target;
}

Result<ObjRef> Importer::page(size_t index, ObjRef parent) {
  auto rec = source_.page(index);
  if (!rec) return fail(core_error(rec.error()));
  return page_with(*rec, parent);
}

}  // namespace quorvel::write
