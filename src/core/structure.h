// The logical structure tree (ISO 32000-1 14.7), loaded on demand: the
// StructTreeRoot, its RoleMap and ClassMap and every ParentTree entry. Elements
// are reached bottom-up, from content items through their /P links, by a Walk
// that checks the tree's caches out and stores them back.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/hash.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {
struct PageRec;
}

namespace quorvel::core::structure {

// One of the 49 standard structure types of ISO 32000-1 14.8.4; 255 for none.
struct StandardType {
  static constexpr uint8_t kNone = 255;
  uint8_t value = kNone;

  static StandardType from_name(std::string_view name);
  // The standard's name, empty for none.
  std::string_view name() const;
  bool operator==(const StandardType&) const = default;
};

// One of the eleven standard attribute owners of ISO 32000-1 14.8.5; 255 for any other.
struct StandardOwner {
  static constexpr uint8_t kOther = 255;
  static constexpr uint8_t kList = 1;
  static constexpr uint8_t kTable = 3;
  uint8_t value = kOther;

  static StandardOwner from_name(std::string_view name);
  bool operator==(const StandardOwner&) const = default;
};

struct AttributeObject {
  std::string owner;  // the /O entry when a direct name, else empty
  Dict dict;
  ObjRef element;
  int64_t revision = 0;
  bool operator==(const AttributeObject&) const = default;
};

using TextMap = std::unordered_map<std::string, std::string, FxHash, std::equal_to<>>;
using ObjectMap = std::unordered_map<std::string, Object, FxHash, std::equal_to<>>;
using ParentTree = std::unordered_map<int64_t, Object, FxHash>;
using SharedDict = std::shared_ptr<const Dict>;
using SharedArray = std::shared_ptr<const Array>;

// One element on a /P chain.
struct Ancestor {
  std::vector<AttributeObject> attributes;
  std::optional<std::string> structure_type;  // /S as written
  std::optional<std::string> alt, lang, expansion;
  ObjRef reference;
  int64_t revision = 0;
};

using Path = std::vector<uint32_t>;
using SharedPath = std::shared_ptr<const Path>;
using SharedAncestors = std::shared_ptr<const std::vector<Ancestor>>;

// A null pointer records an answer of "none" that follows from the document.
struct Caches {
  std::unordered_map<ObjRef, SharedDict, ObjRefHash> dicts;
  std::unordered_map<ObjRef, SharedPath, ObjRefHash> paths;
  std::unordered_map<uint64_t, SharedArray, FxHash> parent_arrays;
  std::unordered_map<ObjRef, SharedAncestors, ObjRefHash> ancestors;
};

class Walk;
struct ContentItem;
struct Placement;
struct PlacedItem;
struct ContentItemHash {
  size_t operator()(const ContentItem& c) const;
};
struct MarkedContentId;
struct MarkedContentIdHash {
  size_t operator()(const MarkedContentId& m) const;
};
using Placements = std::unordered_map<ContentItem, Placement, ContentItemHash>;

class StructureTree {
 public:
  std::shared_ptr<const Dict> root;
  TextMap role_map;
  ObjectMap class_map;
  std::shared_ptr<const ParentTree> parent_tree;
  std::optional<ObjRef> root_ref;

  StructureTree() = default;
  StructureTree(StructureTree&& o) noexcept;
  StructureTree& operator=(StructureTree&& o) noexcept;

  static std::optional<StructureTree> load_with(ObjectSource& src, const Dict& trailer);
  // The type a structure type maps to through the RoleMap chain; the name
  // itself when the chain cycles.
  std::string mapped_type(std::string_view name) const;
  // A copy for another thread: shares the root and ParentTree, empty caches.
  StructureTree clone() const;

  // Checks the caches out into a walk for one page and source.
  Walk walk(ObjectSource& src, const PageRec* page) const;
  // Moves or merges a finished walk's caches back.
  void store(Walk&& walk) const;

  // Places a batch of items with a walk of its own.
  Placements place_items_with(const std::vector<ContentItem>& items, const PageRec* page, ObjectSource& src) const;
  std::unordered_map<MarkedContentId, Placement, MarkedContentIdHash> place_with(
      const std::vector<MarkedContentId>& ids, const PageRec* page, ObjectSource& src) const;
  // The page's sequences and annotations held by the tree, by rank.
  std::vector<PlacedItem> content_items_with(ObjectSource& src, const PageRec& page) const;

 private:
  mutable std::mutex mutex_;
  mutable Caches caches_;
};

ParentTree parent_entries_of(ObjectSource& src, const Object* parent_tree);
TextMap role_map_of(const std::optional<Dict>& d);
ObjectMap class_map_of(const std::optional<Dict>& d);

// Marked content of one content stream: its StructParents number and MCID.
struct MarkedContentId {
  uint32_t struct_parents = 0;
  uint32_t mcid = 0;
  bool operator==(const MarkedContentId&) const = default;
};

struct ContentItem {
  std::variant<MarkedContentId, ObjRef> value;  // MarkedContent, WholeObject
  static ContentItem marked_content(MarkedContentId id) { return {id}; }
  static ContentItem whole_object(ObjRef r) { return {r}; }
  const MarkedContentId* marked() const { return std::get_if<MarkedContentId>(&value); }
  const ObjRef* object() const { return std::get_if<ObjRef>(&value); }
  bool operator==(const ContentItem&) const = default;
};

struct PathEntry {
  ObjRef reference;
  int64_t revision = 0;
  StandardType standard_type;
  bool operator==(const PathEntry&) const = default;
};

struct Placement {
  uint32_t rank = 0;
  std::optional<std::string> structure_type;
  std::optional<std::string> mapped_type;
  StandardType standard_type;
  std::vector<PathEntry> path;
  std::optional<std::string> alt, lang, expansion;
  std::vector<AttributeObject> attributes;
};

struct PlacedItem : Placement {
  ContentItem item;
};

class Walk {
 public:
  // /P links climbed at most.
  static constexpr int kMaxClimb = 64;

  Walk(Caches caches, ObjectSource& src, const StructureTree& tree, std::optional<ObjRef> page_ref)
      : caches_(std::move(caches)), src_(src), tree_(tree), page_ref_(page_ref), root_ref_(tree.root_ref) {}

  SharedDict dict(ObjRef r);
  bool is_root(ObjRef r);
  std::optional<std::string> text_string(const Object& v);
  SharedArray parent_array(uint32_t n);
  bool is_reference_for(const Dict& kid, MarkedContentId id, std::optional<ObjRef> element_page);
  void direct_attributes(const Object& v, ObjRef element, std::vector<AttributeObject>& out);
  void class_attributes(const Dict& element, ObjRef ref, std::vector<AttributeObject>& out);
  std::vector<AttributeObject> attribute_objects(const Dict& element, ObjRef ref);

  SharedPath path_of(ObjRef e);
  SharedAncestors ancestry(ObjRef e);
  std::optional<uint32_t> root_kid_index(ObjRef child);

  Placements place(const std::vector<ContentItem>& items);
  std::optional<uint32_t> mcid_index(const Dict& element, MarkedContentId id);
  std::optional<uint32_t> object_index(const Dict& element, ObjRef obj);

  ObjectSource& source() { return src_; }
  const StructureTree& tree() const { return tree_; }
  std::optional<ObjRef> page_ref() const { return page_ref_; }
  Caches& caches() { return caches_; }

 private:
  friend class StructureTree;
  Caches caches_;
  ObjectSource& src_;
  const StructureTree& tree_;
  std::optional<ObjRef> page_ref_;
  std::optional<ObjRef> root_ref_;
  // Reads the source failed; an answer built on one is not cached.
  size_t failures_ = 0;
  Result<Object> resolve(const Object& v);
};

}  // namespace quorvel::core::structure

namespace quorvel::core {
class Document;
}

namespace quorvel::core::structure {
// The document's structure tree, loaded afresh on every call.
std::optional<StructureTree> structure_tree(Document& doc);
// The page's content items placed in the document's structure tree, by rank.
std::vector<PlacedItem> content_items(Document& doc, const PageRec& page);
}  // namespace quorvel::core::structure
