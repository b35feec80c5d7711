/*
 * Reads the bookmark tree in two stages. outline_with walks the /First and /Next links with an
 * explicit stack, so long sibling chains cost no recursion, and records each item with its depth
 * in a flat list. read_item fills one item's own fields, and nest then rebuilds the hierarchy from
 * the depths alone. That works only because the list is in depth-first order, parents before
 * children.
 */
#include "core/catalog/outline.h"

#include <algorithm>
#include <unordered_set>

#include "core/document.h"
#include "core/immediate.h"
#include "core/numeric.h"
#include "core/tree.h"

namespace quorvel::core::outline {

std::optional<std::array<float, 3>> rgb(const Object& value) {
  const Array* a = value.as_array();
  if (!a || a->size() != 3) return std::nullopt;
  std::array<float, 3> out{};
  for (size_t i = 0; i < 3; ++i) {
    auto v = (*a)[i].as_number();
    if (!v) return std::nullopt;
    out[i] = narrow_f32(std::clamp(*v, 0.0, 1.0));
  }
  return out;
}

std::optional<Destination> action_destination(ObjectSource& src, const Dict& trailer, const Dict& item) {
  const Object* a = item.get("A");
  if (!a) return std::nullopt;
  auto action = tree::resolved_dict(src, *a);
  if (!action) return std::nullopt;
  auto kind = tree::resolved_entry(src, *action, "S");
  if (!kind || !kind->is_name("GoTo")) return std::nullopt;
  const Object* d = action->get("D");
  if (!d) return std::nullopt;
  return destination_value_with(src, trailer, *d);
}

OutlineItem read_item(ObjectSource& src, const Dict& trailer, const Dict& item) {
  OutlineItem out;
  if (auto t = tree::resolved_entry(src, item, "Title"))
    if (const ByteVec* s = t->as_string()) out.title = decode_text_string(*s);
  // /A is consulted only when /Dest is absent. A /Dest that yields no destination does not fall
  // back to the action.
  if (const Object* dest = item.get("Dest"))
    out.destination = destination_value_with(src, trailer, *dest);
  else
    out.destination = action_destination(src, trailer, item);
  if (auto c = tree::resolved_entry(src, item, "C"))
    if (auto color = rgb(*c)) out.color = *color;
  if (auto f = tree::resolved_entry(src, item, "F"))
    if (auto bits = f->as_int()) {
      // Bit 1 is italic and bit 2 bold, so a value of 3 sets both.
      out.italic = (*bits & 1) != 0;
      out.bold = (*bits & 2) != 0;
    }
  // Only a positive count means open; zero, negative or missing leaves the item closed.
  if (auto count = tree::resolved_entry(src, item, "Count"))
    if (auto n = count->as_int()) out.open = *n > 0;
  if (const Object* se = item.get("SE")) out.structure_element = se->as_ref();
  return out;
}

// The open stack holds the current chain of ancestors, and an item moves into its parent only once
// its own children are complete. With depths 0, 1, 2, 1 the last item first closes the 2 into the
// earlier 1, then that 1 into the 0, and so becomes the second child of the 0.
std::vector<OutlineItem> nest(std::vector<FlatItem> flat) {
  std::vector<OutlineItem> top;
  std::vector<FlatItem> open;
  auto close_one = [&] {
    OutlineItem item = std::move(open.back().second);
    open.pop_back();
    (open.empty() ? top : open.back().second.children).push_back(std::move(item));
  };
  for (auto& [depth, item] : flat) {
    while (!open.empty() && open.back().first >= depth) close_one();
    open.emplace_back(depth, std::move(item));
  }
  while (!open.empty()) close_one();
  return top;
}

std::vector<OutlineItem> outline_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return {};
  const Object* o = cat->get("Outlines");
  if (!o) return {};
  auto root = tree::resolved_dict(src, *o);
  if (!root) return {};
  const Object* first = root->get("First");
  if (!first) return {};

  std::vector<FlatItem> flat;
  std::unordered_set<ObjRef, ObjRefHash> seen;
  std::vector<std::pair<Object, int>> stack;
  stack.emplace_back(*first, 0);
  while (!stack.empty() && flat.size() < kMaxItems) {
    auto [obj, depth] = std::move(stack.back());
    stack.pop_back();
    // A reference is followed once, which ends loops in /Next or /First. A repeat is dropped along
    // with whatever it links to.
    if (auto r = obj.as_ref(); r && !seen.insert(*r).second) continue;
    auto item = tree::resolved_dict(src, obj);
    if (!item) continue;
    // Pushed before the child so that the child pops first: an item's whole subtree is listed
    // before its next sibling.
    if (const Object* next = item->get("Next")) stack.emplace_back(*next, depth);
    if (depth < kMaxDepth)
      if (const Object* child = item->get("First")) stack.emplace_back(*child, depth + 1);
    flat.emplace_back(depth, read_item(src, trailer, *item));
  }
  return nest(std::move(flat));
}

std::vector<OutlineItem> outline(Document& doc) {
  Immediate src(doc);
  return outline_with(src, doc.trailer());
}

}  // namespace quorvel::core::outline
