// Name and number trees (ISO 32000-1 7.9.6, 7.9.7) and typed readers for the
// entries of one dictionary. Every reader is total: a failure of the object
// source counts as an absent value, malformed structure is skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core::tree {

// A walk enters at most this many nodes, the root included.
inline constexpr size_t kMaxNodes = 4096;

using NamePair = std::pair<ByteVec, Object>;
using NumberPair = std::pair<int64_t, Object>;

// The object resolved to a dictionary (a stream's dictionary); none otherwise.
std::optional<Dict> resolved_dict(ObjectSource& src, const Object& obj);
// The entry resolved; none when absent or unresolvable.
std::optional<Object> resolved_entry(ObjectSource& src, const Dict& d, std::string_view key);

// The trailer's /Root resolved to a dictionary.
std::optional<Dict> catalog_with(ObjectSource& src, const Dict& trailer);

// The node's /Kids elements as written; empty unless /Kids resolves to an array.
Array kids(ObjectSource& src, const Dict& node);
// The node's own /Names pairs in array order.
std::vector<NamePair> pairs(ObjectSource& src, const Dict& node);
// A string's bytes, directly or after resolving; names are not keys.
std::optional<ByteVec> key_of(ObjectSource& src, const Object& obj);

class Walk {
 public:
  explicit Walk(ObjectSource& src) : src_(src) {}
  // None when the object is a reference already entered; otherwise records
  // the reference and gives the object's dictionary.
  std::optional<Dict> first_visit(const Object& obj);
  ObjectSource& source() { return src_; }

 private:
  ObjectSource& src_;
  std::unordered_set<ObjRef, ObjRefHash> seen_;
};

// Every pair of a whole tree, depth-first, a node's own pairs before its
// kids': entries<ByteVec> reads a name tree's /Names leaves,
// entries<int64_t> a number tree's /Nums leaves. Duplicate keys are kept.
template <class Key>
std::vector<std::pair<Key, Object>> entries(ObjectSource& src, const Dict& root);
template <>
std::vector<NamePair> entries<ByteVec>(ObjectSource& src, const Dict& root);
template <>
std::vector<NumberPair> entries<int64_t>(ObjectSource& src, const Dict& root);


// The value of the first pair whose key equals `key`, pruned by /Limits.
std::optional<Object> lookup(ObjectSource& src, const Dict& root, ByteSpan key);
// Whether a lookup of `key` descends into this node.
bool within_limits(ObjectSource& src, const Dict& node, ByteSpan key);

// Typed readers over one borrowed dictionary.
class Entries {
 public:
  Entries(ObjectSource& src, const Dict& dict) : src_(src), dict_(dict) {}

  std::optional<Object> value(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;
  template <class F>
  auto named(std::string_view key, F&& convert) const -> decltype(convert(std::string_view{})) {
    auto v = value(key);
    if (!v) return std::nullopt;
    const Name* n = v->as_name();
    if (!n) return std::nullopt;
    return convert(n->view());
  }

 private:
  ObjectSource& src_;
  const Dict& dict_;
};

}  // namespace quorvel::core::tree

namespace quorvel::core::names {

// The trees of the catalogue's /Names dictionary, by the key holding each.
enum class NameTree : uint8_t {
  Dests,
  AP,
  JavaScript,
  Pages,
  Templates,
  IDS,
  URLS,
  EmbeddedFiles,
  AlternatePresentations,
  Renditions,
};

std::string_view key_of(NameTree t);
// The catalogue's /Names dictionary.
std::optional<Dict> names_with(ObjectSource& src, const Dict& trailer);
// The root node of one tree of the catalogue's /Names dictionary.
std::optional<Dict> name_tree_root_with(ObjectSource& src, const Dict& trailer, NameTree which);

}  // namespace quorvel::core::names
