// Logical structure and optional content from arbitrary bytes: the structure
// tree with its ParentTree, every page's content items, each element's path
// and ancestry, the optional-content state for every event, the group list
// and the visibility of every page's marked-content properties.
#include <cstddef>
#include <cstdint>

#include "core/document.h"
#include "core/immediate.h"
#include "core/oc.h"
#include "core/structure.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto doc = Document::load_with_password(ByteVec(data, data + size), "");
  if (!doc) return 0;
  Immediate src(*doc);
  const size_t pages = std::min<size_t>(doc->page_count(), 50);
  if (auto tree = structure::structure_tree(*doc)) {
    for (size_t i = 0; i < pages; ++i)
      if (auto page = doc->page(i)) (void)tree->content_items_with(src, *page);
    structure::StructureTree copy = tree->clone();
    auto walk = copy.walk(src, nullptr);
    size_t n = 0;
    for (const auto& [key, value] : *copy.parent_tree) {
      if (++n > 200) break;
      if (auto r = value.as_ref()) {
        (void)walk.path_of(*r);
        (void)walk.ancestry(*r);
      }
      (void)copy.mapped_type("P");
    }
    copy.store(std::move(walk));
  }
  for (auto ev : {oc::OcEvent::View, oc::OcEvent::Print, oc::OcEvent::Export})
    (void)oc::optional_content_groups(*doc, ev);
  if (auto state = oc::oc_state(*doc)) {
    for (size_t i = 0; i < pages; ++i) {
      auto page = doc->page(i);
      if (!page) continue;
      const Object* props = page->resources.get("Properties");
      auto resolved = props ? src.resolve(*props) : Result<Object>(Object());
      const Dict* res[] = {&page->resources};
      if (resolved && resolved->as_dict())
        for (const auto& e : *resolved->as_dict()) {
          (void)state->props_visible_with(src, res, Object(e.key));
          (void)state->visible_with(src, e.value);
        }
    }
  }
  return 0;
}
