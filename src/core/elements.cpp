/*
 * Produces a file's elements one at a time through a state machine: next() loops over the stages
 * until one yields an item, and a step that returns nothing has already moved the stage on. The
 * physical stages emit objects in the order set by build_order(), then follow the cross-reference
 * sections from the last startxref, whose first section also gives the trailer's span. The logical
 * stage prepares one page's items at a time in page_queue_ and drains it before going on to the
 * next page. Errors are returned as items in the sequence, and the caller can keep stepping after
 * one.
 */
#include "core/elements.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/objstm.h"
#include "core/stream_data.h"
#include "core/xref.h"

namespace quorvel::core {
namespace {

// Bounds both the search for "%PDF-" and the scan of the version digits after it; a marker further
// into the file yields no Header element.
constexpr size_t kHeaderWindow = 1024;
constexpr size_t kTailWindow = 65536;

// The last occurrence of needle within the last kTailWindow bytes.
std::optional<size_t> find_last_in_tail(ByteSpan file, std::string_view needle) {
  // A file shorter than the window is searched from its start. The result is a file offset, hence
  // `from` is added back below.
  size_t from = file.size() > kTailWindow ? file.size() - kTailWindow : 0;
  std::string_view hay(reinterpret_cast<const char*>(file.data()) + from, file.size() - from);
  size_t p = hay.rfind(needle);
  if (p == std::string_view::npos) return std::nullopt;
  return from + p;
}

// The startxref keyword's position, its value and the end of the number.
struct StartXrefHit {
  size_t keyword;
  int64_t value;
  size_t end;
};

// Only the last keyword counts: when no integer follows it, the result is none and no earlier
// keyword is tried. A negative value is passed on, so callers check the sign before casting.
std::optional<StartXrefHit> last_startxref(ByteSpan file) {
  auto at = find_last_in_tail(file, "startxref");
  if (!at) return std::nullopt;
  Lexer lx(file, *at + 9);
  Token t = lx.next_raw_token();
  if (t.kind != TokenKind::Int) return std::nullopt;
  return StartXrefHit{*at, t.int_value, lx.pos()};
}

// Reads a direct name only. A missing entry, another type or a reference gives an empty string.
std::string name_text(const Dict& d, std::string_view key) {
  const Object* o = d.get(key);
  const Name* n = o ? o->as_name() : nullptr;
  return n ? n->str() : std::string();
}

// Anything but a direct integer within 32 bits gives 0. The range is checked before the cast:
// 4294967297 gives 0 and does not wrap to 1.
uint32_t dimension(const Dict& d, std::string_view key) {
  const Object* o = d.get(key);
  auto i = o ? o->as_int() : std::nullopt;
  if (!i || *i < 0 || *i > 0xFFFFFFFFLL) return 0;
  return static_cast<uint32_t>(*i);
}

}  // namespace

std::string_view element_kind_name(const Element& e) {
  // Indexed by the variant's alternative, so the names must stay in the order of Element's types:
  // element::Image has index 8 and gives "image".
  static constexpr std::string_view kNames[] = {"header", "object", "xref",  "trailer",    "startxref", "eof",
                                                "page",   "font",   "image", "annotation", "content_op"};
  return kNames[e.index()];
}

namespace {

// The referenced dictionaries of a resource dictionary as cached, uncopied:
// (reference, the dictionary or stream object) in the order of the keys' bytes.
std::vector<std::pair<ObjRef, std::shared_ptr<const Object>>> referenced_dicts(Document& doc, const Object* obj) {
  std::vector<std::pair<ObjRef, std::shared_ptr<const Object>>> out;
  if (!obj) return out;
  // Keeps the resolved dictionary alive while `entries` points into it.
  std::shared_ptr<const Object> hold;
  auto resolved = doc.resolve_view(*obj, hold);
  if (!resolved) return out;
  const Dict* d = (*resolved)->dict_of();
  if (!d) return out;
  std::vector<const DictEntry*> entries;
  entries.reserve(d->size());
  for (const auto& e : *d) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(),
            [](const DictEntry* a, const DictEntry* b) { return a->key.str() < b->key.str(); });
  for (const DictEntry* e : entries) {
    // Direct values have no reference to report and are skipped. The reference returned is the one
    // written in the dictionary, even when it leads on through a chain.
    auto ref = e->value.as_ref();
    if (!ref) continue;
    std::shared_ptr<const Object> target;
    auto end = doc.resolve_view(e->value, target);
    if (!end || !(*end)->dict_of()) continue;
    // A chain's end is held; a Null from a failed read is not a dictionary.
    out.emplace_back(*ref, std::move(target));
  }
  return out;
}

}  // namespace

// Copies each dictionary out of its shared object, so the result does not depend on the document's
// cache. A stream contributes its dictionary without its data.
std::vector<std::pair<ObjRef, Dict>> Elements::referenced_dict_entries(Document& doc, const Object* obj) {
  std::vector<std::pair<ObjRef, Dict>> out;
  for (auto& [ref, target] : referenced_dicts(doc, obj)) out.emplace_back(ref, *target->dict_of());
  return out;
}

// Sorts objects by file position, with the members of an object stream right after the stream
// itself. A stream at offset 5000 has the key (5000, 0), its members 0 and 1 have (5000, 1) and
// (5000, 2), and an object at 5300 follows them. Entries of other kinds are left out.
void Elements::build_order() {
  const Xref& x = doc_.xref();
  for (const auto& [num, entry] : x.entries) {
    if (auto* in = std::get_if<xref_entry::InFile>(&entry)) {
      order_.push_back(OrderEntry{false, in->gen, 0, in->offset, in->offset, 0, num});
    } else if (auto* c = std::get_if<xref_entry::Compressed>(&entry)) {
      // Members of a stream without an in-file entry sort behind everything that has an offset;
      // they are not dropped.
      uint64_t pos = UINT64_MAX;
      if (const auto s = x.find(c->stream)) {
        if (auto* sin = std::get_if<xref_entry::InFile>(&*s)) pos = sin->offset;
      }
      order_.push_back(OrderEntry{true, 0, c->stream, c->index, pos, uint64_t{c->index} + 1, num});
    }
  }
  // The number comes last in the key, so two numbers that share an offset come out in a fixed
  // order.
  std::stable_sort(order_.begin(), order_.end(), [](const OrderEntry& a, const OrderEntry& b) {
    return std::tie(a.key_pos, a.key_sub, a.num) < std::tie(b.key_pos, b.key_sub, b.num);
  });
}

// Handles one entry per call. The cursor advances before the entry is read, so a failed object
// gives one error and the next call goes on with the following entry.
std::optional<Result<Element>> Elements::step_objects() {
  ByteSpan file = doc_.bytes().span();
  while (cursor_ < order_.size()) {
    const OrderEntry e = order_[cursor_++];
    if (!e.compressed) {
      if (e.own >= file.size()) return Result<Element>(fail(err::ObjectNotFound{e.num, 0}));
      auto r = doc_.object_at_spanned(static_cast<size_t>(e.own));
      if (!r) return Result<Element>(fail(std::move(r.error())));
      auto& [obj, ref, start, end] = *r;
      // Stored under the number in the object's own header, which may differ from the one in the
      // table.
      object_spans_[ref.num] = Span{start, end};
      return Result<Element>(element::IndirectObject{ref, Span{start, end}, std::move(obj), std::nullopt});
    }
    std::optional<Span> stream_span;
    // The sort puts a stream before its members, so its span is normally known by now. Otherwise
    // the stream is read through the table, and the span found is kept for its other members.
    if (auto it = object_spans_.find(e.aux); it != object_spans_.end()) {
      stream_span = it->second;
    } else if (const auto s = doc_.xref().find(e.aux)) {
      if (auto* sin = std::get_if<xref_entry::InFile>(&*s); sin && sin->offset < file.size()) {
        auto r = doc_.object_at_spanned(static_cast<size_t>(sin->offset));
        if (r) {
          stream_span = Span{std::get<2>(*r), std::get<3>(*r)};
          object_spans_[e.aux] = *stream_span;
        }
      }
    }
    // The error names the stream, not the member, and each member of a stream that cannot be
    // located reports it again.
    if (!stream_span) return Result<Element>(fail(err::ObjectNotFound{e.aux, 0}));
    auto stm = doc_.objstm_handle(e.aux);
    if (!stm) return Result<Element>(fail(std::move(stm.error())));
    // Members of object streams have generation 0; for a compressed entry `own` is the index in
    // the stream.
    auto member = (*stm)->member_named(e.num, 0, static_cast<uint32_t>(e.own));
    if (!member) return Result<Element>(fail(std::move(member.error())));
    auto& [obj, start, end] = *member;
    return Result<Element>(element::IndirectObject{ObjRef{e.num, 0}, *stream_span, std::move(obj),
                                                   std::pair{e.aux, Span{start, end}}});
  }
  // build_order() did not run in this case, so the loop above had nothing to do.
  if (!opts_.physical) {
    stage_ = Stage::Logical;
    next_page_ = 0;
    return std::nullopt;
  }
  // Without a usable offset the queue stays empty, and neither a section nor a trailer is emitted.
  if (auto sx = last_startxref(file); sx && sx->value >= 0 && static_cast<uint64_t>(sx->value) < file.size()) {
    section_queue_.push_back(static_cast<size_t>(sx->value));
  }
  stage_ = Stage::Sections;
  return std::nullopt;
}

// Emits one section per call, following the links to older ones. sections_read_ ends the walk when
// those links form a loop.
std::optional<Result<Element>> Elements::step_sections() {
  const size_t len = doc_.bytes().size();
  while (!section_queue_.empty()) {
    size_t off = section_queue_.front();
    section_queue_.pop_front();
    // An offset can be queued twice before it is read, as when a section's xref_stm and prev are
    // equal; the second copy is dropped here.
    if (std::find(sections_read_.begin(), sections_read_.end(), off) != sections_read_.end()) continue;
    sections_read_.push_back(off);
    auto sec = parse_section_at(doc_.bytes(), off);
    if (!sec) {
      // The links of an unreadable section are unknown, so the walk ends with this error and the
      // next call moves on to the trailer.
      section_queue_.clear();
      return Result<Element>(fail(std::move(sec.error())));
    }
    // True for the first section only, the one startxref names. A cross-reference stream has no
    // separate trailer, so its whole span stands for it.
    if (sections_read_.size() == 1) {
      if (sec->kind == SectionKind::Table && sec->trailer_span) {
        trailer_span_ = Span{sec->trailer_span->first, sec->trailer_span->second};
      } else if (sec->kind == SectionKind::Stream) {
        trailer_span_ = Span{sec->start, sec->end};
      }
    }
    auto queue = [&](std::optional<int64_t> v) {
      if (!v || *v < 0 || static_cast<uint64_t>(*v) >= len) return;
      size_t o = static_cast<size_t>(*v);
      if (std::find(sections_read_.begin(), sections_read_.end(), o) == sections_read_.end()) {
        section_queue_.push_back(o);
      }
    };
    // Queued before `prev`, so a table's companion stream is emitted ahead of the older sections.
    if (sec->kind == SectionKind::Table) queue(sec->xref_stm);
    queue(sec->prev);
    return Result<Element>(element::XrefSection{sec->kind == SectionKind::Stream, Span{sec->start, sec->end},
                                                static_cast<uint64_t>(sec->xref.entries.size())});
  }
  stage_ = Stage::Trailer;
  return std::nullopt;
}

// Collects all of a page's items at once, in the order they are handed out. A failure in the
// content is added as the last item, so the page's fonts, images and annotations still come
// through.
void Elements::prepare_page(size_t index) {
  page_queue_.emplace();
  page_queue_->index = index;
  auto& q = page_queue_->items;
  // The record in place: a page's dictionaries are read, not copied.
  const PageList& list = doc_.pages();
  if (index >= list.size()) {
    q.push_back(fail(err::PageNotFound{index, list.size()}));
    return;
  }
  const PageRec& page = list[index];
  // A page without a reference gets no PageStart, but its other items are still listed.
  if (page.page_ref) q.push_back(Result<Element>(element::PageStart{index, *page.page_ref}));
  for (auto& [ref, target] : referenced_dicts(doc_, page.resources.get("Font"))) {
    const Dict& d = *target->dict_of();
    std::optional<std::string> base;
    if (const Object* b = d.get("BaseFont"); b && b->as_name()) base = b->as_name()->str();
    q.push_back(Result<Element>(element::Font{ref, index, name_text(d, "Subtype"), std::move(base)}));
  }
  for (auto& [ref, target] : referenced_dicts(doc_, page.resources.get("XObject"))) {
    const Dict& d = *target->dict_of();
    // Other XObjects, such as forms, are passed over.
    if (!(d.get("Subtype") && d.get("Subtype")->is_name("Image"))) continue;
    q.push_back(Result<Element>(element::Image{ref, index, dimension(d, "Width"), dimension(d, "Height")}));
  }
  if (const Object* annots = page.dict.get("Annots")) {
    std::shared_ptr<const Object> held;
    auto arr = doc_.resolve_view(*annots, held);
    if (arr && (*arr)->as_array()) {
      for (const Object& a : *(*arr)->as_array()) {
        auto ref = a.as_ref();
        // An annotation written directly in the array has no reference to report and is skipped.
        if (!ref) continue;
        std::shared_ptr<const Object> target;
        auto end = doc_.resolve_view(a, target);
        if (!end) continue;
        const Dict* d = (*end)->dict_of();
        if (!d) continue;
        q.push_back(Result<Element>(element::Annotation{index, *ref, name_text(*d, "Subtype")}));
      }
    }
  }
  if (opts_.content_ops) {
    auto content = page_content(page, doc_);
    if (!content) {
      q.push_back(fail(std::move(content.error())));
    } else {
      auto ops = parse_content_spanned(content->span());
      if (!ops) {
        q.push_back(fail(std::move(ops.error())));
      } else {
        page_queue_->ops = std::move(*ops);
      }
    }
  }
}

// Hands out the items first, then the operations, moving each out once. None means either that no
// page is prepared or that the current one is used up; next() prepares a page first, so there it
// means used up.
std::optional<Result<Element>> Elements::next_prepared() {
  if (stage_ != Stage::Logical || !page_queue_) return std::nullopt;
  PageQueue& q = *page_queue_;
  if (q.item_cursor < q.items.size()) return std::move(q.items[q.item_cursor++]);
  if (q.op_cursor < q.ops.size()) {
    // Built where it is returned: the operation is moved once.
    auto& [op, span] = q.ops[q.op_cursor++];
    return std::optional<Result<Element>>(std::in_place, std::in_place, std::in_place_type<element::ContentOp>,
                                          q.index, span, std::move(op));
  }
  return std::nullopt;
}

// A `break` leaves only the switch, and the loop then enters whatever stage was set. Stages that
// emit a single element set their successor before returning, so none is emitted twice.
std::optional<Result<Element>> Elements::next() {
  ByteSpan file = doc_.bytes().span();
  for (;;) {
    switch (stage_) {
      case Stage::Start: {
        stage_ = Stage::Objects;
        if (!opts_.physical) break;
        build_order();
        size_t window = std::min(file.size(), kHeaderWindow);
        std::string_view head(reinterpret_cast<const char*>(file.data()), window);
        size_t p = head.find("%PDF-");
        if (p == std::string_view::npos) break;
        // For "%PDF-1.7" at offset 0 the scan runs from 5 to 8, giving the span 0 to 8. The
        // version reported is the document's, not one parsed from these digits.
        size_t end = p + 5;
        while (end < window && ((file[end] >= '0' && file[end] <= '9') || file[end] == '.')) ++end;
        Version v = doc_.version();
        return Result<Element>(element::Header{v.major, v.minor, Span{p, end}});
      }
      case Stage::Objects:
        if (auto item = step_objects()) return item;
        break;
      case Stage::Sections:
        if (auto item = step_sections()) return item;
        break;
      case Stage::Trailer:
        stage_ = Stage::StartXref;
        if (trailer_span_) return Result<Element>(element::Trailer{*trailer_span_, doc_.trailer()});
        break;
      case Stage::StartXref: {
        stage_ = Stage::Eof;
        auto sx = last_startxref(file);
        // An offset beyond the file's end is still reported here, although step_objects() does not
        // follow it.
        if (sx && sx->value >= 0) {
          return Result<Element>(
              element::StartXref{static_cast<uint64_t>(sx->value), Span{sx->keyword, sx->end}});
        }
        break;
      }
      case Stage::Eof: {
        next_page_ = 0;
        stage_ = Stage::Logical;
        if (auto p = find_last_in_tail(file, "%%EOF")) return Result<Element>(element::Eof{Span{*p, *p + 5}});
        break;
      }
      case Stage::Logical: {
        // The page count is asked for only when logical elements are wanted.
        if (!opts_.logical || next_page_ >= doc_.page_count()) {
          stage_ = Stage::Done;
          break;
        }
        // The option acts as a filter: the list {3, 1, 3} gives page 1, then page 3 once, and
        // indices past the last page have no effect.
        if (opts_.pages && std::find(opts_.pages->begin(), opts_.pages->end(), next_page_) == opts_.pages->end()) {
          ++next_page_;
          break;
        }
        // The queue survives between calls until it runs dry; resetting it below makes the next
        // page get its own.
        if (!page_queue_) prepare_page(next_page_);
        if (auto item = next_prepared()) return item;
        page_queue_.reset();
        ++next_page_;
        break;
      }
      case Stage::Done: return std::nullopt;
    }
  }
}

}  // namespace quorvel::core
