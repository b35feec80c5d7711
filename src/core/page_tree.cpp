// The page tree flattened into page records (ISO 32000-1 7.7.3): an explicit
// stack, a visited set against loops and repeats, inherited attributes
// pushed down, boxes normalised and clipped.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "core/document.h"
#include "core/numeric.h"
#include "core/parallel.h"

namespace quorvel::core {

namespace {

constexpr unsigned kMaxTreeDepth = 256;
// Trees of fewer pages are walked on the calling thread: waking the pool's
// threads costs more than the walk.
constexpr int32_t kSplitPages = 64;
// The split walk goes down at most this many levels on the calling thread,
// and stops once it has this many subtrees to hand out.
constexpr size_t kSplitLevels = 4;
constexpr size_t kSplitSubtrees = 16;
constexpr size_t kTasksPerThread = 4;

bool usable(const Rect& r) { return r.x1 - r.x0 > 0.0f && r.y1 - r.y0 > 0.0f; }

std::optional<Rect> clipped(const std::optional<Rect>& box, const Rect& media) {
  if (!box) return std::nullopt;
  Rect r{std::max(box->x0, media.x0), std::max(box->y0, media.y0), std::min(box->x1, media.x1),
         std::min(box->y1, media.y1)};
  if (!usable(r)) return std::nullopt;
  return r;
}

// A direct value is used where it stands; only a reference is resolved,
// into `held`. Null when the reference cannot be resolved.
const Object* in_place(Document& doc, const Object* v, Result<Object>& held) {
  if (!v || !v->as_ref()) return v;
  held = doc.resolve(*v);
  return held ? &*held : nullptr;
}

}  // namespace

Page Page::from_tree_attrs(size_t index, std::optional<Dict> resources, std::optional<Rect> media_box,
                           std::optional<Rect> crop_box, std::optional<Rect> bleed_box,
                           std::optional<Rect> trim_box, std::optional<Rect> art_box, std::optional<int32_t> rotate,
                           Dict dict, std::optional<ObjRef> page_ref) {
  Page p;
  p.index = index;
  p.media_box = media_box && usable(*media_box) ? *media_box : Rect{0.0f, 0.0f, 612.0f, 792.0f};
  p.crop_box = clipped(crop_box, p.media_box).value_or(p.media_box);
  p.bleed_box = clipped(bleed_box, p.media_box).value_or(p.crop_box);
  p.trim_box = clipped(trim_box, p.media_box).value_or(p.crop_box);
  p.art_box = clipped(art_box, p.media_box).value_or(p.crop_box);
  int32_t r = rotate.value_or(0) % 360;
  if (r < 0) r += 360;
  p.rotation = r % 90 == 0 ? r : 0;
  p.resources = resources ? std::move(*resources) : Dict();
  p.dict = std::move(dict);
  p.page_ref = page_ref;
  return p;
}

std::optional<Rect> Document::rect_value(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  if (!v) return std::nullopt;
  Result<Object> held = Object();
  v = in_place(*this, v, held);
  const Array* a = v ? v->as_array() : nullptr;
  if (!a || a->size() != 4) return std::nullopt;
  float n[4];
  for (size_t i = 0; i < 4; ++i) {
    Result<Object> held_item = Object();
    const Object* e = in_place(*this, &(*a)[i], held_item);
    auto x = e ? e->as_number() : std::nullopt;
    if (!x || !std::isfinite(*x)) return std::nullopt;
    n[i] = static_cast<float>(*x);
  }
  return Rect{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]), std::max(n[1], n[3])};
}

std::optional<int32_t> Document::int_value(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  if (!v) return std::nullopt;
  auto r = resolve(*v);
  if (!r) return std::nullopt;
  auto x = r->as_number();
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return saturating_cast<int32_t>(*x);
}

std::optional<Dict> Document::own_resources(const Dict& d) {
  const Object* res = d.get("Resources");
  if (!res) return std::nullopt;
  Result<Object> held = Object();
  res = in_place(*this, res, held);
  const Dict* rdict = res ? res->dict_of() : nullptr;
  if (!rdict) return std::nullopt;
  if (held && res == &*held) {
    if (Dict* resolved = held->as_dict()) return std::move(*resolved);
  }
  return *rdict;
}

// A node's own inheritable attributes replace the ones in force above it.
void Document::inherit(const Dict& d, Inherited& inh) {
  if (auto own = own_resources(d)) inh.resources = std::make_shared<const Dict>(std::move(*own));
  inherit_boxes(d, inh);
}

void Document::inherit_boxes(const Dict& d, Inherited& inh) {
  if (auto m = rect_value(d, "MediaBox")) inh.media_box = m;
  if (auto c = rect_value(d, "CropBox")) inh.crop_box = c;
  if (auto r = int_value(d, "Rotate")) inh.rotate = r;
}

PageRec Document::page_record(Dict d, const Inherited& inh, std::optional<ObjRef> ref, std::optional<Dict> own) {
  auto bleed = rect_value(d, "BleedBox");
  auto trim = rect_value(d, "TrimBox");
  auto art = rect_value(d, "ArtBox");
  std::optional<Dict> resources = std::move(own);
  if (!resources && inh.resources) resources = *inh.resources;
  Page p = Page::from_tree_attrs(0, std::move(resources), inh.media_box, inh.crop_box, bleed, trim, art, inh.rotate,
                                 std::move(d), ref);
  return std::move(static_cast<PageRec&>(p));
}

std::shared_ptr<const PageList> Document::build_pages(size_t max_threads, bool keep) {
  auto list = std::make_shared<PageList>();
  walk_page_tree(*list, SIZE_MAX, max_threads ? std::min(max_threads, online_processors()) : online_processors(),
                 keep);
  if (list->empty()) {
    pages_from_scan(*list);
    pages_recovered_ = !list->empty();
  }
  return list;
}

void Document::walk_page_tree(PageList& list, size_t limit, size_t max_threads, bool keep) {
  const Object* root_ref = trailer().get("Root");
  if (!root_ref) return;
  auto root = resolve(*root_ref);
  const Dict* rd = root ? root->dict_of() : nullptr;
  const Object* top = rd ? rd->get("Pages") : nullptr;
  if (!top) return;
  if (limit == SIZE_MAX && max_threads > 1 && walk_page_tree_split(*top, list, max_threads, keep)) return;

  Visited visited;
  std::vector<TreeFrame> stack;
  stack.push_back(TreeFrame{*top, {}, 0});
  while (!stack.empty()) {
    TreeFrame f = std::move(stack.back());
    stack.pop_back();
    if (walk_step(std::move(f), visited, list, stack, keep) && list.size() >= limit) return;
  }
}

bool Document::walk_step(TreeFrame f, Visited& visited, PageList& list, std::vector<TreeFrame>& stack, bool keep) {
  if (f.depth > kMaxTreeDepth) return false;
  auto ref = f.node.as_ref();
  if (ref && !visited.insert(*ref).second) return false;
  // Unkept, a page's parse moves into its record: the cache keeping a
  // second one of every page would double what the page list costs.
  auto node = keep ? resolve(f.node) : resolve_once(f.node);
  Dict* d = node ? node->as_dict() : nullptr;
  if (!d && node) {
    if (Stream* s = node->as_stream()) d = &s->dict;
  }
  if (!d) return false;

  Inherited inh = std::move(f.inherited);
  const Object* type = d->get("Type");
  bool is_page = type && type->is_name("Page");
  if (!is_page) {
    const Object* kids_entry = d->get("Kids");
    Result<Object> held = Object();
    const Object* kids = in_place(*this, kids_entry, held);
    const Array* a = kids ? kids->as_array() : nullptr;
    if (kids_entry && a) {
      inherit(*d, inh);
      for (auto it = a->rbegin(); it != a->rend(); ++it) stack.push_back(TreeFrame{*it, inh, f.depth + 1});
      return false;
    }
  }
  // A page's own resources are copied once, into its record, not first
  // into a copy to share with the nodes below it, of which it has none.
  std::optional<Dict> own = own_resources(*d);
  inherit_boxes(*d, inh);
  list.push_back(page_record(std::move(*d), inh, ref, std::move(own)));
  return true;
}

// Reading a large tree's page objects takes the calling thread about as long
// as a few pages' text, before any page can start: the subtrees a few levels
// down are walked at once, each on a document of its own. The one-thread walk
// skips a node it has seen before; the split walk gives the same list only
// when no node is seen twice across the parts, so a tree that repeats a node
// (or a part that failed) is walked again on one thread.
bool Document::walk_page_tree_split(const Object& top, PageList& list, size_t threads, bool keep) {
  {
    // The declared count only picks the way of walking, both give one list.
    auto node = resolve(top);
    const Dict* d = node ? node->dict_of() : nullptr;
    auto count = d ? int_value(*d, "Count") : std::nullopt;
    if (!count || *count < kSplitPages) return false;
  }
  // The top levels, breadth first, on this thread: pages met on the way, and
  // the subtrees below them in page order.
  struct Part {
    std::optional<PageRec> page;
    std::optional<TreeFrame> subtree;
  };
  std::vector<Part> parts;
  parts.push_back(Part{std::nullopt, TreeFrame{top, {}, 0}});
  Visited seen;
  size_t subtrees = 1;
  for (size_t level = 0; level < kSplitLevels && subtrees > 0 && subtrees < kSplitSubtrees; ++level) {
    std::vector<Part> next;
    subtrees = 0;
    for (Part& p : parts) {
      if (!p.subtree) {
        next.push_back(std::move(p));
        continue;
      }
      PageList one;
      std::vector<TreeFrame> kids;
      const size_t before = seen.size();
      const bool revisit = p.subtree->node.as_ref() && p.subtree->depth <= kMaxTreeDepth;
      if (walk_step(std::move(*p.subtree), seen, one, kids, keep)) {
        next.push_back(Part{std::move(one.back()), std::nullopt});
      }
      // A node seen twice this high up: the order of the walk decides which
      // visit counts.
      if (revisit && seen.size() == before) return false;
      for (auto it = kids.rbegin(); it != kids.rend(); ++it) next.push_back(Part{std::nullopt, std::move(*it)});
      subtrees += kids.size();
    }
    parts = std::move(next);
  }
  std::vector<size_t> split;  // the parts that are subtrees
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].subtree) split.push_back(i);
  }
  if (split.size() < 2) return false;

  // A few runs of consecutive subtrees for each thread, so that a tree of
  // very many kids costs a few seen-sets rather than one for each kid.
  const size_t tasks = std::min(split.size(), kTasksPerThread * threads);
  std::vector<PageList> walked(split.size());
  std::vector<Visited> visited(tasks);
  std::atomic<size_t> next{0};
  share_objstms();
  const DocumentSeed seed{decryptor_, bytes_, xref_, nullptr, version_, headers_, encryption_ignored_,
                          shared_objstms_, false};
  const std::thread::id caller = std::this_thread::get_id();
  const bool ok = run_on_pool(std::min(tasks, threads), [&] {
    std::optional<Document> own;
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < tasks;) {
      Document& d = std::this_thread::get_id() == caller ? *this : own ? *own : own.emplace(from_seed(seed));
      // Within a run the subtrees go in page order, as the one-thread walk
      // takes them.
      for (size_t i = k * split.size() / tasks; i < (k + 1) * split.size() / tasks; ++i) {
        std::vector<TreeFrame> stack{*parts[split[i]].subtree};
        while (!stack.empty()) {
          TreeFrame f = std::move(stack.back());
          stack.pop_back();
          d.walk_step(std::move(f), visited[k], walked[i], stack, keep);
        }
      }
    }
  }, Spread::kAtOnce);
  if (!ok) return false;
  for (const Visited& v : visited) {
    for (const ObjRef& r : v) {
      if (!seen.insert(r).second) return false;
    }
  }
  size_t total = 0;
  for (const Part& p : parts) total += p.page ? 1 : 0;
  for (const PageList& w : walked) total += w.size();
  list.reserve(total);
  size_t i = 0;
  for (Part& p : parts) {
    if (p.page) {
      list.push_back(std::move(*p.page));
    } else {
      for (PageRec& r : walked[i++]) list.push_back(std::move(r));
    }
  }
  return true;
}

// A tree that yields no page (broken, or unreachable from the catalogue)
// gives way to the page objects the file scan finds, in file order, each
// with what its /Parent chain passes down.
void Document::pages_from_scan(PageList& list) {
  std::vector<std::pair<uint64_t, ObjRef>> found;
  for (const auto& [num, h] : headers_->all(bytes_.span())) found.emplace_back(h.offset, ObjRef{num, h.gen});
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [offset, ref] : found) {
    auto obj = get_shared(ref);
    const Dict* d = obj ? (*obj)->dict_of() : nullptr;
    const Object* type = d ? d->get("Type") : nullptr;
    if (!type || !type->is_name("Page")) continue;
    Dict page = *d;
    // Ancestors nearest first; their attributes apply from the farthest down.
    std::vector<Dict> ancestors;
    std::unordered_set<ObjRef, ObjRefHash> visited{ref};
    const Object* parent = page.get("Parent");
    while (parent && parent->as_ref() && ancestors.size() < kMaxTreeDepth && visited.insert(*parent->as_ref()).second) {
      auto node = get_shared(*parent->as_ref());
      const Dict* pd = node ? (*node)->dict_of() : nullptr;
      if (!pd) break;
      ancestors.push_back(*pd);
      parent = ancestors.back().get("Parent");
    }
    Inherited inh;
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) inherit(*it, inh);
    inherit(page, inh);
    list.push_back(page_record(std::move(page), inh, ref));
  }
}

bool Document::pages_recovered() {
  if (!pages_) {
    // A tree that yields a page is the file's own: finding one is enough.
    PageList first;
    walk_page_tree(first, 1, 1, true);
    if (!first.empty()) return false;
  }
  pages();
  return pages_recovered_;
}

const PageList& Document::pages(size_t max_threads) {
  if (!pages_) pages_ = build_pages(max_threads, true);
  return *pages_;
}

const PageList& Document::pages_read_once() {
  if (!pages_) pages_ = build_pages(1, false);
  return *pages_;
}

std::shared_ptr<const PageList> Document::pages_for_one_pass() {
  if (pages_) return pages_;
  return build_pages(1, false);
}

Result<Page> Document::page(size_t index) {
  const PageList& list = pages();
  if (index >= list.size()) return fail(err::PageNotFound{index, list.size()});
  Page p;
  static_cast<PageRec&>(p) = list[index];
  p.index = index;
  return p;
}

// The count is the flattened list's, never the tree's declared /Count: a
// caller sizes its loop by the first answer, which must not change once a
// page has been read, and every index below it must give a page.
size_t Document::page_count() { return pages().size(); }

}  // namespace quorvel::core
