// Copying objects of one loaded document into a Writer under fresh numbers:
// a source reference gets its number when first met and its object is
// copied later from a work list, so only what the named roots reach is
// written and cycles are harmless. Pages come out self-contained, carrying
// their inherited attributes, under a parent the caller chose.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/document.h"
#include "core/geom.h"
#include "core/object.h"
#include "write/error.h"
#include "write/writer.h"

namespace quorvel::write {

using RefSet = std::unordered_set<core::ObjRef, core::ObjRefHash>;

// Every page object and page tree node of a document: what a selection of
// pages leaves out is taken from these. One walk serves many selections.
std::shared_ptr<const RefSet> page_tree_refs(core::Document& doc);

// Source references and their targets. The numbers a source's
// cross-reference data names are dense: those of generation 0 sit in one
// flat array, the rest in a map.
class TargetTable {
 public:
  // Numbers below `end` move to the flat array.
  void flatten(size_t end);
  std::optional<core::ObjRef> find(core::ObjRef source) const;
  // Stores the target unless the source has one already.
  void emplace(core::ObjRef source, core::ObjRef target);
  bool contains(core::ObjRef source) const { return find(source).has_value(); }
  core::ObjRef at(core::ObjRef source) const;

 private:
  bool flat(core::ObjRef r) const { return r.gen == 0 && r.num < flat_.size(); }
  std::vector<core::ObjRef> flat_;  // num 0: none (no target is object 0)
  std::unordered_map<core::ObjRef, core::ObjRef, core::ObjRefHash> rest_;
};

class Importer {
 public:
  Importer(Writer& writer, core::Document& source)
      : writer_(writer), source_(source), compress_(writer.options.compress) {}

  // The target of a source reference, reserved on first sight.
  core::ObjRef reference(core::ObjRef source);
  // A direct value in target numbering; a stream inside it is refused.
  Result<core::Object> copy(const core::Object& obj);
  Result<core::Dict> copy_dict(const core::Dict& dict);
  // Copies until nothing reserved is left unwritten.
  Result<void> finish();

  // The page as a self-contained page dictionary under `parent` (a target
  // reference), after everything it reaches has been copied.
  Result<core::ObjRef> page_with(const core::Page& rec, core::ObjRef parent);
  Result<core::ObjRef> page(size_t index, core::ObjRef parent);
  // A page record of the source's page list and its index there, copied
  // from where it lies.
  struct PageIn {
    const core::PageRec* rec;
    size_t index;
  };
  Result<core::ObjRef> page_in(PageIn page, core::ObjRef parent);
  // The page's own dictionary, still in source numbering, with what it
  // inherits written onto it and without /Parent: what page_with copies.
  static core::Dict self_contained(const core::PageRec& rec);

  // For copying a selection of pages: every selected page is given its
  // number before anything is copied, so references between them (links,
  // beads) land on the copies; references to the pages left out and to
  // the nodes of the page tree become null instead of pulling the whole
  // tree in. Call before the first copy; `tree` is page_tree_refs of the
  // source, walked here when not given.
  void select_pages(std::span<const core::Page> selected, std::shared_ptr<const RefSet> tree = nullptr);
  void select_pages(std::span<const PageIn> selected, std::shared_ptr<const RefSet> tree = nullptr);

  // For a copy of the whole document, which needs each source object once:
  // the source keeps nothing it read for the copy, and the targets of its
  // numbers sit in a flat table.
  void copy_whole();

  // Objects written exactly as given in place of a copy of the source object.
  std::unordered_map<core::ObjRef, core::Object, core::ObjRefHash> overrides;

  // The target of a source reference met so far.
  std::optional<core::ObjRef> mapped(core::ObjRef source) const;

 private:
  // A destination given by name, as a copy of pages will see it: the named
  // tree and /Dests stay behind, so a name is replaced by its explicit
  // array when that names a copied page and left out otherwise.
  enum class Named : uint8_t { No, Resolved, Dropped };
  struct NamedTarget {
    Named kind = Named::No;
    core::Object array;
  };
  NamedTarget named_target(const core::Object& value);
  // self_contained with `resources` under /Resources, made from `page`, the
  // record's dictionary or its keys_only().
  static core::Dict page_shape(core::Dict page, const core::PageRec& rec, core::Object resources);
  // copy_dict, the value under /Resources taken from `resources` when given,
  // and a null value from `values` when given (the dictionary whose
  // keys_only() `dict` was made from).
  Result<core::Dict> copy_entries(const core::Dict& dict, const core::Dict* resources,
                                  const core::Dict* values = nullptr);
  bool goto_dropped(const core::Object& action);
  // Whether the record lies in the source's own page list.
  bool listed(const core::PageRec* rec);
  std::optional<core::Object> lookup_named(const core::Object& name);
  bool resolve_names_ = false;
  bool read_once_ = false;
  std::unordered_map<std::string, std::optional<core::Object>> named_cache_;

  // Reserves the targets of the references in `obj` in the order copy()
  // meets them, for a spelling that maps them without copying.
  Result<void> reserve_refs(const core::Object& obj);
  class Targets final : public ser::RefMap {
   public:
    explicit Targets(const Importer& imp) : imp_(imp) {}
    core::ObjRef target(core::ObjRef source) const override { return imp_.map_.at(source); }

   private:
    const Importer& imp_;
  };

  Writer& writer_;
  core::Document& source_;
  bool compress_;
  std::vector<core::ObjRef> work_;
  TargetTable map_;
  // Selected pages reserved by select_pages and not yet written.
  RefSet reserved_pages_;
  // A reference in the tree but not chosen becomes null.
  std::shared_ptr<const RefSet> tree_;
  RefSet chosen_;
  bool nulled(core::ObjRef r) const { return tree_ && tree_->contains(r) && !chosen_.contains(r); }
};

// Four reals, each the shortest decimal that reads back as the 32-bit value.
core::Array rect_array(const core::Rect& r);

}  // namespace quorvel::write
