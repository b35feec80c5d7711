/*
 * Turns the forms a PDF destination can take into Destination values. Arrays, names, strings and
 * dictionaries are narrowed step by step until an explicit array reaches Destination::parse, which
 * checks the page, the fit name and its operands without needing the source. Names are looked up
 * in the name tree first and in the catalogue's /Dests dictionary after that, and the full listing
 * merges the two with the same precedence. A failed resolve or a wrong type gives none.
 */
#include "core/catalog/destination.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"
#include "core/utf8.h"

namespace quorvel::core {
namespace {

struct FitEntry {
  std::string_view pdf, py;
};
// The row order must match FitKind: fit_name indexes this table with the enum, and parse casts a
// row number back to it. /FitR, for example, is row 4 and FitKind::FitR is 4.
constexpr FitEntry kFits[] = {{"XYZ", "xyz"},  {"Fit", "fit"},   {"FitH", "fit-h"},   {"FitV", "fit-v"},
                              {"FitR", "fit-r"}, {"FitB", "fit-b"}, {"FitBH", "fit-bh"}, {"FitBV", "fit-bv"}};

// Integers and reals are narrowed along the same path through double, so 100 and 100.0 read alike.
// Anything else gives none.
std::optional<float> number_of(const Object& o) {
  if (auto i = o.as_int()) return narrow_f32(static_cast<double>(*i));
  if (auto r = o.as_real()) return narrow_f32(*r);
  return std::nullopt;
}

// An optional operand: past the end or null is absent (true, none); any
// other non-number spoils the whole destination (false).
bool optional_operand(std::span<const Object> e, size_t i, std::optional<float>& out) {
  // Returns before writing to out, so an absent operand leaves the field as none.
  if (i >= e.size() || e[i].is_null()) return true;
  out = number_of(e[i]);
  return out.has_value();
}

// Compares the names only, so the stable sort keeps equal names in the order they were collected.
bool bytes_less(const NamedDestination& a, const NamedDestination& b) {
  return std::ranges::lexicographical_compare(a.first, b.first);
}

}  // namespace

std::string_view fit_name(FitKind k) { return kFits[static_cast<size_t>(k)].py; }

// A bad required element rejects the whole destination, while elements beyond those the fit uses
// are ignored. For example, [3 /XYZ null 700 0] gives page 3, top 700, and neither left nor zoom.
std::optional<Destination> Destination::parse(std::span<const Object> e) {
  if (e.empty()) return std::nullopt;
  Destination d;
  if (auto n = e[0].as_int()) {
    // A negative page number, or one beyond 32 bits, fails the cast and rejects the destination
    // instead of wrapping round.
    auto page = checked_cast<uint32_t>(*n);
    if (!page) return std::nullopt;
    d.page = *page;
  } else if (auto r = e[0].as_ref()) {
    d.page = *r;
  } else {
    return std::nullopt;
  }
  if (e.size() < 2) return std::nullopt;
  const Name* kind = e[1].as_name();
  if (!kind) return std::nullopt;
  auto fit = std::ranges::find(kFits, kind->view(), &FitEntry::pdf);
  if (fit == std::end(kFits)) return std::nullopt;
  d.fit = static_cast<FitKind>(fit - std::begin(kFits));
  switch (d.fit) {
    case FitKind::XYZ:
      if (!optional_operand(e, 2, d.left) || !optional_operand(e, 3, d.top) || !optional_operand(e, 4, d.zoom))
        return std::nullopt;
      // Folding 0 into none makes the two spellings of an unchanged zoom compare equal.
      if (d.zoom && *d.zoom == 0.0f) d.zoom.reset();
      break;
    case FitKind::FitH:
    case FitKind::FitBH:
      if (!optional_operand(e, 2, d.top)) return std::nullopt;
      break;
    case FitKind::FitV:
    case FitKind::FitBV:
      if (!optional_operand(e, 2, d.left)) return std::nullopt;
      break;
    case FitKind::FitR:
      // A rectangle has no optional operands: page, fit name and four numbers make six elements.
      // The array order is left, bottom, right, top.
      if (e.size() < 6) return std::nullopt;
      d.left = number_of(e[2]);
      d.bottom = number_of(e[3]);
      d.right = number_of(e[4]);
      d.top = number_of(e[5]);
      if (!d.left || !d.bottom || !d.right || !d.top) return std::nullopt;
      break;
    case FitKind::Fit:
    case FitKind::FitB: break;
  }
  return d;
}

std::optional<Destination> destination_with(ObjectSource& src, const Object& obj) {
  auto r = src.resolve(obj);
  if (!r) return std::nullopt;
  Array* a = r->as_array();
  if (!a) return std::nullopt;
  // The page element names the page by its reference: never resolved.
  for (size_t i = 1; i < a->size(); ++i) {
    if (!(*a)[i].as_ref()) continue;
    // One reference that can't be resolved rejects the destination, even in an element that parse
    // would ignore.
    auto v = src.resolve((*a)[i]);
    if (!v) return std::nullopt;
    (*a)[i] = std::move(*v);
  }
  return Destination::parse(*a);
}

// Accepts no name or string, so one named destination can't lead to another and a lookup can't go
// in circles.
std::optional<Destination> destination_entry_with(ObjectSource& src, const Object& obj) {
  auto r = src.resolve(obj);
  if (!r) return std::nullopt;
  if (r->as_array()) return destination_with(src, *r);
  if (const Dict* d = r->as_dict()) {
    const Object* inner = d->get("D");
    if (!inner) return std::nullopt;
    return destination_with(src, *inner);
  }
  return std::nullopt;
}

std::optional<Destination> destination_value_with(ObjectSource& src, const Dict& trailer, const Object& obj) {
  auto r = src.resolve(obj);
  if (!r) return std::nullopt;
  // At most one dictionary is unwrapped; a second one inside /D matches none of the cases below
  // and gives none.
  if (const Dict* d = r->as_dict()) {
    const Object* inner = d->get("D");
    if (!inner) return std::nullopt;
    auto v = src.resolve(*inner);
    if (!v) return std::nullopt;
    // d and inner point into the old r, so neither may be used after this assignment.
    r = std::move(v);
  }
  if (const ByteVec* s = r->as_string()) return named_destination_with(src, trailer, *s);
  if (const Name* n = r->as_name()) {
    std::string_view t = n->view();
    // A name is looked up by its bytes just like a string, so /Chap1 and (Chap1) search for the
    // same key.
    return named_destination_with(src, trailer, ByteSpan(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
  }
  if (r->as_array()) return destination_with(src, *r);
  return std::nullopt;
}

std::optional<Dict> catalog_dests_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  const Object* dests = cat->get("Dests");
  if (!dests) return std::nullopt;
  return tree::resolved_dict(src, *dests);
}

std::optional<Destination> named_destination_with(ObjectSource& src, const Dict& trailer, ByteSpan name) {
  if (auto root = names::name_tree_root_with(src, trailer, names::NameTree::Dests)) {
    // A tree entry that is found but can't be read as a destination doesn't end the search; /Dests
    // is tried next.
    if (auto v = tree::lookup(src, *root, name))
      if (auto d = destination_entry_with(src, *v)) return d;
  }
  auto dests = catalog_dests_with(src, trailer);
  if (!dests) return std::nullopt;
  // A name that isn't valid UTF-8 is searched for in the tree only.
  if (!is_valid_utf8(name)) return std::nullopt;
  const Object* v = dests->get(std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));
  if (!v) return std::nullopt;
  return destination_entry_with(src, *v);
}

std::vector<NamedDestination> named_destinations_with(ObjectSource& src, const Dict& trailer) {
  std::vector<NamedDestination> out;
  if (auto root = names::name_tree_root_with(src, trailer, names::NameTree::Dests)) {
    for (auto& [key, value] : tree::entries<ByteVec>(src, *root))
      if (auto d = destination_entry_with(src, value)) out.emplace_back(std::move(key), std::move(*d));
  }
  if (auto dests = catalog_dests_with(src, trailer)) {
    std::unordered_set<std::string> in_tree;
    // Holds just the names whose tree value was readable. A /Dests entry therefore still shows
    // when the tree's entry of that name is broken, which agrees with named_destination_with.
    for (const auto& [key, d] : out) in_tree.emplace(key.begin(), key.end());
    for (const DictEntry& e : *dests) {
      std::string_view k = e.key.view();
      if (in_tree.contains(std::string(k))) continue;
      if (auto d = destination_entry_with(src, e.value)) out.emplace_back(ByteVec(k.begin(), k.end()), std::move(*d));
    }
  }
  std::ranges::stable_sort(out, bytes_less);
  return out;
}

std::vector<NamedDestination> named_destinations(Document& doc) {
  Immediate src(doc);
  return named_destinations_with(src, doc.trailer());
}

}  // namespace quorvel::core
