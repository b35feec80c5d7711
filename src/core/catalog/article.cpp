/*
 * Reads the article threads listed in the catalog and the beads that belong to each. articles_with
 * finds the threads and their information, then beads_from follows each chain from its first bead.
 * The functions taking a Document wrap it in an Immediate source for the length of one call.
 */
#include "core/catalog/article.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/document.h"
#include "core/immediate.h"
#include "core/oc.h"
#include "core/tree.h"

#include "core/numeric.h"

namespace quorvel::core::article {

std::optional<Rect> rectangle(ObjectSource& src, const Object* value) {
  if (!value) return std::nullopt;
  auto r = src.resolve(*value);
  if (!r) return std::nullopt;
  const Array* a = r->as_array();
  if (!a || a->size() != 4) return std::nullopt;
  float v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto m = src.resolve((*a)[i]);
    if (!m) return std::nullopt;
    auto n = m->as_number();
    // Checked before narrowing: a test on the narrowed value would reject finite numbers too large
    // for float.
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = narrow_f32(*n);
  }
  return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// Bead chains usually close into a ring, and the seen set stops at the first repeat: 5, 6, 7, back
// to 5 gives three beads. A missing or direct /N, or a bead that is no dictionary, also ends the
// walk. An unreadable /R only leaves that bead without a rectangle.
std::vector<Bead> beads_from(ObjectSource& src, ObjRef first) {
  std::vector<Bead> out;
  std::unordered_set<ObjRef, ObjRefHash> seen;
  std::optional<ObjRef> current = first;
  while (current && out.size() < kMaxBeads && seen.insert(*current).second) {
    auto d = tree::resolved_dict(src, Object(*current));
    if (!d) break;
    const Object* n = d->get("N");
    const Object* p = d->get("P");
    out.push_back(Bead{*current, p ? p->as_ref() : std::nullopt, rectangle(src, d->get("R"))});
    current = n ? n->as_ref() : std::nullopt;
  }
  return out;
}

// A thread needs /F as a reference to be listed. Without a readable /I its info keeps the default,
// and an unreadable first bead leaves it with no beads.
std::vector<ArticleThread> articles_with(ObjectSource& src, const Dict& trailer) {
  std::vector<ArticleThread> out;
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return out;
  auto threads = tree::Entries(src, *cat).value("Threads");
  const Array* list = threads ? threads->as_array() : nullptr;
  if (!list) return out;
  for (const Object& el : *list) {
    auto d = tree::resolved_dict(src, el);
    if (!d) continue;
    const Object* f = d->get("F");
    auto first = f ? f->as_ref() : std::nullopt;
    if (!first) continue;
    ArticleThread t;
    if (const Object* i = d->get("I"))
      if (auto info = tree::resolved_dict(src, *i)) t.info = metadata_with(src, *info);
    t.ref = el.as_ref();
    t.beads = beads_from(src, *first);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<ObjRef> page_beads_with(ObjectSource& src, const Dict& page) { return oc::group_refs(src, page.get("B")); }

}  // namespace quorvel::core::article

namespace quorvel::core {

std::vector<ArticleThread> articles(Document& doc) {
  Immediate src(doc);
  return article::articles_with(src, doc.trailer());
}

std::vector<ObjRef> page_beads(Document& doc, const PageRec& page) {
  Immediate src(doc);
  return article::page_beads_with(src, page.dict);
}

}  // namespace quorvel::core
