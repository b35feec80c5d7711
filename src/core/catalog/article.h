// Article threads (ISO 32000-1 12.4.3) and the rectangle reader shared with
// annotations.
#pragma once

#include <optional>
#include <vector>

#include "core/catalog/catalog_misc.h"

#include "core/geom.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;
struct PageRec;

struct Bead {
  ObjRef ref;
  std::optional<ObjRef> page_ref;
  std::optional<Rect> rect;
  bool operator==(const Bead&) const = default;
};

struct ArticleThread {
  std::optional<ObjRef> ref;
  Metadata info;
  std::vector<Bead> beads;
  bool operator==(const ArticleThread&) const = default;
};

std::vector<ArticleThread> articles(Document& doc);
// The page's /B: the references it lists, in order.
std::vector<ObjRef> page_beads(Document& doc, const PageRec& page);

}  // namespace quorvel::core

namespace quorvel::core::article {

inline constexpr size_t kMaxBeads = 100000;

// From the first bead along each /N, each bead once, at most kMaxBeads.
std::vector<Bead> beads_from(ObjectSource& src, ObjRef first);
std::vector<ArticleThread> articles_with(ObjectSource& src, const Dict& trailer);
// The page's /B: its elements that are references, as written.
std::vector<ObjRef> page_beads_with(ObjectSource& src, const Dict& page);

// Four finite numbers, members and array resolved, normalised so that
// x0 <= x1 and y0 <= y1. A member beyond float's range reads as infinite.
std::optional<Rect> rectangle(ObjectSource& src, const Object* value);

}  // namespace quorvel::core::article
