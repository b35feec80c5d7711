/*
 * Turns an opened document into a lazy sequence of elements and errors. The constructor queues
 * small work items from the cross-reference table, section records and page list already in
 * memory; next and try_next_now run the front item through a short-lived Producer, move its
 * results to the ready queue and hand them out one at a time. An item leaves the work queue only
 * once its run has completed, so a stopped or blocked run can be repeated. An object that fails to
 * parse becomes an error entry, and the items behind it still run.
 */
#include "aio/document/stream.h"

#include <algorithm>

#include "aio/document/loader.h"
#include "aio/document/source.h"
#include "core/content.h"
#include "core/stream_data.h"

namespace quorvel::aio {
namespace {

using core::Element;
namespace el = core::element;

// A missing key and a value that is not a name both give the empty string, so callers cannot tell
// the two apart.
std::string name_text(const core::Dict& d, std::string_view key) {
  const core::Object* o = d.get(key);
  const core::Name* n = o ? o->as_name() : nullptr;
  return n ? n->str() : std::string();
}

// Absent, non-integer, negative and too large values all read as 0: 4294967295 is kept, 4294967296
// gives 0.
uint32_t dimension(const core::Dict& d, std::string_view key) {
  const core::Object* o = d.get(key);
  auto i = o ? o->as_int() : std::nullopt;
  if (!i || *i < 0 || *i > 0xFFFFFFFFLL) return 0;
  return static_cast<uint32_t>(*i);
}

core::Span span_of(Span s) { return core::Span{static_cast<size_t>(s.first), static_cast<size_t>(s.second)}; }

// The indirectly referenced dictionaries of a resource category, in the
// order of the keys' bytes; anything unreadable is passed over.
std::vector<std::pair<core::ObjRef, core::Dict>> referenced_dicts(Loader& load, const core::Object* category) {
  std::vector<std::pair<core::ObjRef, core::Dict>> out;
  if (!category) return out;
  auto resolved = load.resolve(*category);
  const core::Dict* d = resolved ? resolved->dict_of() : nullptr;
  if (!d) return out;
  // Sorting pointers avoids copying the entries, but they point into the dictionary held by
  // `resolved`, which must live until the loop below is done.
  std::vector<const core::DictEntry*> entries;
  for (const auto& e : *d) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const core::DictEntry* a, const core::DictEntry* b) { return a->key.str() < b->key.str(); });
  for (const core::DictEntry* e : entries) {
    // The elements built from this list carry an object reference, so a dictionary written
    // directly into the category has none to give and is skipped.
    auto ref = e->value.as_ref();
    if (!ref) continue;
    auto target = load.resolve(e->value);
    if (!target || !target->dict_of()) continue;
    out.emplace_back(*ref, *target->dict_of());
  }
  return out;
}

}  // namespace

ElementStream::ElementStream(AsyncDocument doc, const core::ElementOptions& options) : doc_(std::move(doc)) {
  const DocumentInner& d = doc_.inner();
  if (options.physical) {
    work_.push_back(Header{});
    struct Entry {
      WorkItem item;
      uint64_t pos, sub;
      uint32_t num;
    };
    // Collected first and queued after sorting, because the table is walked by object number while
    // the stream promises file order.
    std::vector<Entry> order;
    for (auto [num, e] : d.xref) {
      if (auto f = std::get_if<core::xref_entry::InFile>(&e)) {
        order.push_back(Entry{InFileObject{num, f->gen, f->offset}, f->offset, 0, num});
      } else if (auto c = std::get_if<core::xref_entry::Compressed>(&e)) {
        // A compressed object has no file offset of its own and borrows that of its containing
        // stream. Without an in-file entry for that stream it keeps the maximum and sorts behind
        // the objects with ordinary offsets.
        uint64_t pos = UINT64_MAX;
        if (auto s = d.xref.find(c->stream))
          if (auto sf = std::get_if<core::xref_entry::InFile>(&*s)) pos = sf->offset;
        // The index plus one leaves sub 0 to the stream object itself. With stream 5 at offset
        // 1000, the keys are (1000, 0, 5) for the stream, (1000, 1, n) for its first member and
        // (1000, 2, n) for the second, so members directly follow their container.
        order.push_back(Entry{StreamMember{c->stream, c->index, num}, pos, uint64_t{c->index} + 1, num});
      }
    }
    std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.pos, a.sub, a.num) < std::tie(b.pos, b.sub, b.num);
    });
    for (auto& e : order) work_.push_back(e.item);
    for (size_t i = 0; i < d.sections.size(); ++i) work_.push_back(Section{i});
    work_.push_back(Trailer{});
    work_.push_back(StartXref{});
    work_.push_back(Eof{});
  }
  if (options.logical && d.pages) {
    for (size_t i = 0; i < d.pages->size(); ++i) {
      // The requested pages act as a filter, not as an order: asking for {2, 0} still queues page
      // 0 before page 2. Without a list, every page is queued.
      if (options.pages && std::find(options.pages->begin(), options.pages->end(), i) == options.pages->end())
        continue;
      work_.push_back(PageItem{i});
      work_.push_back(PageResources{i});
      if (options.content_ops) work_.push_back(PageContent{i});
    }
  }
}

// Elements already in the ready queue are returned without looking at the stop token; it matters
// only when an item has to be run. The loop repeats because an item may produce nothing, such as a
// page without fonts, images or annotations.
std::optional<Result<Element>> ElementStream::next(std::stop_token stop) {
  while (ready_.empty() && !work_.empty()) {
    Producer p{doc_, stop, nullptr, {}};
    p.run(work_.front());
    // What a stopped item made may be cut short (a content read leaves as
    // the engine's transport error): it is dropped and the item kept.
    if (stop.stop_requested()) return fail(Error(err::Cancelled{}));
    // Popped only after the stop check above, since `run` reads the item through a reference into
    // the queue and a stopped item must stay at the front.
    work_.pop_front();
    for (auto& r : p.out) ready_.push_back(std::move(r));
  }
  if (ready_.empty()) return std::nullopt;
  auto r = std::move(ready_.front());
  ready_.pop_front();
  return r;
}

std::optional<Result<Element>> ElementStream::try_next_now() {
  while (ready_.empty() && !work_.empty()) {
    bool blocked = false;
    // The non-null flag is what makes this run refuse to wait; `next` passes null and an actual
    // stop token instead.
    Producer p{doc_, {}, &blocked, {}};
    p.run(work_.front());
    // A work item that would have to wait stays queued; what it made so far
    // is dropped and made again when it runs in full.
    if (blocked) return std::nullopt;
    work_.pop_front();
    for (auto& r : p.out) ready_.push_back(std::move(r));
  }
  if (ready_.empty()) return std::nullopt;
  auto r = std::move(ready_.front());
  ready_.pop_front();
  return r;
}

// At least one outcome is returned when the stream has one, even with a limit of 0, because the
// first is taken before the limit is tested. If the limit is reached exactly at the last element,
// `end` stays false and the following call reports it.
ElementBatch next_batch(ElementStream& stream, std::stop_token stop, size_t limit) {
  ElementBatch batch;
  auto first = stream.next(stop);
  if (!first) {
    batch.end = true;
    return batch;
  }
  if (!*first && first->error().cancelled()) {
    batch.cancelled = true;
    return batch;
  }
  batch.outcomes.push_back(std::move(*first));
  while (batch.outcomes.size() < limit) {
    auto more = stream.try_next_now();
    if (!more) {
      // An empty answer means either "would have to wait" or "finished"; only `done` tells them
      // apart.
      batch.end = stream.done();
      break;
    }
    batch.outcomes.push_back(std::move(*more));
  }
  return batch;
}

void ElementStream::Producer::run(const WorkItem& item) {
  const DocumentInner& d = doc.inner();
  std::visit(
      [&](const auto& w) {
        using T = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<T, Header>) {
          if (d.header) out.emplace_back(el::Header{d.version.major, d.version.minor, span_of(*d.header)});
        } else if constexpr (std::is_same_v<T, InFileObject>) {
          physical_object(w);
        } else if constexpr (std::is_same_v<T, StreamMember>) {
          stream_member(w);
        } else if constexpr (std::is_same_v<T, Section>) {
          const SectionRecord& r = d.sections[w.index];
          out.emplace_back(el::XrefSection{r.kind == core::SectionKind::Stream, span_of({r.start, r.data_end}),
                                           static_cast<uint64_t>(r.entries)});
        } else if constexpr (std::is_same_v<T, Trailer>) {
          out.emplace_back(el::Trailer{span_of(d.trailer_span), d.trailer});
        } else if constexpr (std::is_same_v<T, StartXref>) {
          out.emplace_back(el::StartXref{d.startxref.offset,
                                         span_of({d.startxref.keyword_start, d.startxref.keyword_end})});
        } else if constexpr (std::is_same_v<T, Eof>) {
          if (d.eof) out.emplace_back(el::Eof{span_of(*d.eof)});
        } else if constexpr (std::is_same_v<T, PageItem>) {
          auto rec = doc.page_record(w.index);
          // A page whose record cannot be read, or that has no reference of its own, yields no
          // PageStart.
          if (rec && rec->r) out.emplace_back(el::PageStart{w.index, *rec->r});
        } else if constexpr (std::is_same_v<T, PageResources>) {
          resources(w.index);
        } else {
          content(w.index);
        }
      },
      item);
}

void ElementStream::Producer::physical_object(const InFileObject& o) {
  Loader load(doc.inner(), stop, blocked);
  // The object's own number is in the chain: a /Length naming it reads as absent.
  auto got = load.parse_in_file_as(o.num, o.offset);
  if (!got) {
    out.push_back(fail(std::move(got.error())));
    return;
  }
  auto& [start, end, obj] = *got;
  // Must come before the element is built, since that moves the object out of `obj`.
  doc.inner().cache_object(core::ObjRef{o.num, o.gen}, obj);
  out.push_back(Element(el::IndirectObject{core::ObjRef{o.num, o.gen}, span_of({start, end}), std::move(obj),
                                           std::nullopt}));
}

void ElementStream::Producer::stream_member(const StreamMember& m) {
  Loader load(doc.inner(), stop, blocked);
  auto stm = load.objstm(m.stream);
  if (!stm) {
    out.push_back(fail(std::move(stm.error())));
    return;
  }
  // Generation 0 is fixed here and in the reference below: objects inside an object stream have no
  // other generation in PDF.
  auto member = (*stm)->member(m.num, 0, m.index);
  if (!member) {
    out.push_back(fail(Error(std::move(member.error()))));
    return;
  }
  // The element's main span is that of the whole containing stream; the member's own span travels
  // in the pair beside the stream's number.
  out.push_back(Element(el::IndirectObject{core::ObjRef{m.num, 0}, span_of((*stm)->span), std::move(member->first),
                                           std::pair{m.stream, span_of(member->second)}}));
}

// Emits fonts, then images, then annotations. Fonts and images come sorted by resource key,
// annotations in array order. Entries that cannot be resolved to a dictionary are passed over
// without an error element.
void ElementStream::Producer::resources(size_t index) {
  auto rec = doc.page_record(index);
  if (!rec) return;
  Loader load(doc.inner(), stop, blocked);
  for (auto& [ref, d] : referenced_dicts(load, rec->resources.get("Font"))) {
    std::optional<std::string> base;
    if (const core::Object* b = d.get("BaseFont"); b && b->as_name()) base = b->as_name()->str();
    out.push_back(Element(el::Font{ref, index, name_text(d, "Subtype"), std::move(base)}));
  }
  for (auto& [ref, d] : referenced_dicts(load, rec->resources.get("XObject"))) {
    // Other XObject kinds, such as forms, share this category and are left out.
    if (!(d.get("Subtype") && d.get("Subtype")->is_name("Image"))) continue;
    out.push_back(Element(el::Image{ref, index, dimension(d, "Width"), dimension(d, "Height")}));
  }
  const core::Object* annots = rec->dict.get("Annots");
  if (!annots) return;
  auto arr = load.resolve(*annots);
  if (!arr || !arr->as_array()) return;
  for (const core::Object& a : *arr->as_array()) {
    auto ref = a.as_ref();
    if (!ref) continue;
    auto target = load.resolve(a);
    const core::Dict* d = target ? target->dict_of() : nullptr;
    if (!d) continue;
    out.push_back(Element(el::Annotation{index, *ref, name_text(*d, "Subtype")}));
  }
}

// Rebuilds an engine page from the stored record, so the engine's own content reader can fetch
// through the asynchronous source, which carries the same stop token and blocked flag as the other
// producers.
void ElementStream::Producer::content(size_t index) {
  auto rec = doc.page_record(index);
  if (!rec) return;
  core::Page page = core::Page::from_tree_attrs(index, rec->resources, rec->media_box, rec->crop_box, rec->bleed_box,
                                                rec->trim_box, rec->art_box, rec->rotate, rec->dict, rec->r);
  AsyncObjectSource src(doc, stop, blocked);
  auto data = core::page_content_with(src, page);
  if (!data) {
    out.push_back(fail(Error(std::move(data.error()))));
    return;
  }
  // Parsing covers the page's content as a whole: a failure here gives one error and no operations
  // for the page.
  auto ops = core::parse_content_spanned(data->span());
  if (!ops) {
    out.push_back(fail(Error(std::move(ops.error()))));
    return;
  }
  // These spans are positions in the content data just parsed, not file offsets like those of the
  // physical elements.
  for (auto& [op, span] : *ops) out.push_back(Element(el::ContentOp{index, span, std::move(op)}));
}

}  // namespace quorvel::aio
