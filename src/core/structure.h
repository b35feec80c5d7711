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
};

using TextMap = std::unordered_map<std::string, std::string, FxHash, std::equal_to<>>;
using ObjectMap = std::unordered_map<std::string, Object, FxHash, std::equal_to<>>;
using ParentTree = std::unordered_map<int64_t, Object, FxHash>;
using SharedDict = std::shared_ptr<const Dict>;
using SharedArray = std::shared_ptr<const Array>;

// A null pointer records an answer of "none" that follows from the document.
struct Caches {
  std::unordered_map<ObjRef, SharedDict, ObjRefHash> dicts;
  std::unordered_map<uint64_t, SharedArray, FxHash> parent_arrays;
};

class Walk;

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

class Walk {
 public:
  Walk(Caches caches, ObjectSource& src, const StructureTree& tree, std::optional<ObjRef> page_ref)
      : caches_(std::move(caches)), src_(src), tree_(tree), page_ref_(page_ref), root_ref_(tree.root_ref) {}

  SharedDict dict(ObjRef r);
  bool is_root(ObjRef r);
  std::optional<std::string> text_string(const Object& v);
  SharedArray parent_array(uint32_t n);
  bool is_reference_for(const Dict& kid, MarkedContentId id, std::optional<ObjRef> element_page);
  void direct_attributes(const Object& v, ObjRef element, std::vector<AttributeObject>& out);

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
};

}  // namespace quorvel::core::structure

namespace quorvel::core {
class Document;
}

namespace quorvel::core::structure {
// The document's structure tree, loaded afresh on every call.
std::optional<StructureTree> structure_tree(Document& doc);
}  // namespace quorvel::core::structure
