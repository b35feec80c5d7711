/*
 * Loads objects on demand by parsing windows of the file that grow until the object fits. fetch
 * looks in the shared cache, notes the number on chain_, lets load choose between a place in the
 * file and an object stream, and stores the result. The steps recurse: parsing may fetch a
 * stream's /Length, and building an object stream resolves and decodes entries of its own, all
 * over the same chain_, so a load that needs itself ends in CircularReference. The caches belong
 * to the document and are locked only for lookups and stores, not during a load. Each
 * AsyncDocument call starts a Loader with an empty chain.
 */
#include <algorithm>
#include <cmath>

#include "aio/document/loader.h"
#include "core/filters/filter.h"
#include "core/lexer.h"
#include "core/numeric.h"
#include "core/parser.h"

namespace quorvel::aio {
namespace {

std::unexpected<Error> perr(core::Error e) { return fail(Error(std::move(e))); }

// A parse ending this close to a window's end may have been cut by it.
constexpr uint64_t kMargin = 16;
// Room after a stream's data for "endstream", "endobj" and the margin.
constexpr uint64_t kStreamTail = 64;

// The parser's resolver inside a window: answers the one /Length value it
// has learned, and remembers the first reference it could not answer.
class LengthProbe final : public core::Resolve {
 public:
  // An unanswered reference does not stop the caller here: parse_in_file reads asked after the
  // parse, fetches that object and parses again with known set.
  std::optional<core::Object> resolve_ref(uint32_t num, uint16_t gen) override {
    core::ObjRef r{num, gen};
    if (known && known->first == r) return core::Object(known->second);
    if (!asked) asked = r;
    return std::nullopt;
  }
  std::optional<std::pair<core::ObjRef, int64_t>> known;
  std::optional<core::ObjRef> asked;
};

// Answers references from values gathered beforehand, because the filter code resolves
// synchronously and cannot go through the Loader. A reference not in the map reads as absent.
class MapResolve final : public core::Resolve {
 public:
  std::optional<core::Object> resolve_ref(uint32_t num, uint16_t gen) override {
    auto it = map.find(core::ObjRef{num, gen});
    if (it == map.end()) return std::nullopt;
    return it->second;
  }
  std::unordered_map<core::ObjRef, core::Object, core::ObjRefHash> map;
};

// The parser counts from the start of the window it was given; the error
// names the byte of the file, as the synchronous reader does.
core::Error in_file(core::Error e, uint64_t window_start) {
  // A syntax error at byte 12 of a window that starts at 5000 is reported at 5012; other errors
  // carry no offset to shift here and pass through.
  if (const auto* syn = e.get_if<core::err::Syntax>())
    return core::Error::syntax(core::saturating_add<size_t>(syn->offset, window_start), syn->msg);
  return e;
}

core::Error window_exceeded(uint64_t offset) {
  return core::Error::other("invalid or unrecoverable cross-reference data: object at offset " +
                            std::to_string(offset) + " exceeded the " + std::to_string(AsyncDocument::kMaxWindow) +
                            "-byte parse window without completing");
}

}  // namespace

void DocumentInner::cache_object(core::ObjRef ref, const core::Object& obj) const {
  // The copy is made before locking, so only the pointer is stored under the mutex.
  auto shared = std::make_shared<const core::Object>(obj);
  std::lock_guard lock(object_mu);
  objects.insert_or_assign(ref, std::move(shared));
}

void DocumentInner::clear_caches() const {
  {
    // This lock is released before the next is taken, so the two mutexes are not held together.
    std::lock_guard lock(object_mu);
    objects.clear();
  }
  std::lock_guard lock(objstm_mu);
  objstms.clear();
}

core::Result<std::pair<core::Object, Span>> ObjStmCache::member(uint32_t num, uint16_t gen, uint32_t index) const {
  auto m = members.member_named(num, gen, index);
  if (!m) return core::fail(std::move(m.error()));
  auto& [obj, start, end] = *m;
  return std::pair{std::move(obj), Span{start, end}};
}

// A number already on the chain and a chain at its depth limit give the same error. Nothing is
// pushed on failure, so callers pop only after a successful push.
Result<void> Loader::push(uint32_t num) {
  if (std::find(chain_.begin(), chain_.end(), num) != chain_.end() || chain_.size() >= AsyncDocument::kMaxChain)
    return perr(core::err::CircularReference{num});
  chain_.push_back(num);
  return {};
}

Result<core::Object> Loader::fetch(core::ObjRef ref) {
  {
    std::lock_guard lock(doc_.object_mu);
    if (auto it = doc_.objects.find(ref); it != doc_.objects.end()) return *it->second;
  }
  if (stopped()) return fail(err::Cancelled{});
  if (auto p = push(ref.num); !p) return fail(std::move(p.error()));
  auto r = load(ref);
  // Popping before the result is examined restores the chain on failure as well as on success.
  // Failures are not cached, so a later request tries again.
  pop();
  if (!r) return r;
  // A stopped request may have dropped a fetch its object depended on.
  if (stopped()) return fail(err::Cancelled{});
  auto shared = std::make_shared<const core::Object>(*r);
  std::lock_guard lock(doc_.object_mu);
  doc_.objects.insert_or_assign(ref, std::move(shared));
  return r;
}

Result<core::Object> Loader::load(core::ObjRef ref) {
  auto e = doc_.xref.find(ref.num);
  if (e) {
    if (auto f = std::get_if<core::xref_entry::InFile>(&*e)) {
      auto got = parse_in_file(f->offset);
      if (!got) return fail(std::move(got.error()));
      return std::move(std::get<2>(*got));
    }
    if (auto c = std::get_if<core::xref_entry::Compressed>(&*e)) {
      auto stm = objstm(c->stream);
      if (!stm) return fail(std::move(stm.error()));
      // The containing stream came through parse_in_file, which does the decryption, so its
      // members are not decrypted a second time.
      auto o = (*stm)->member(ref.num, ref.gen, c->index);
      if (!o) return perr(std::move(o.error()));
      return std::move(o->first);
    }
  }
  // Reached when the number has no entry or its entry is of any other kind.
  return perr(core::err::ObjectNotFound{ref.num, ref.gen});
}

// Returns the object with its start and end as file offsets. It does not put the object on the
// chain or in the cache; that is left to the callers.
Result<std::tuple<uint64_t, uint64_t, core::Object>> Loader::parse_in_file(uint64_t offset) {
  // An offset equal to the length is refused too, so rest is at least 1.
  if (offset >= doc_.len)
    return perr(core::Error::other("object offset " + std::to_string(offset) + " lies outside the file"));
  const uint64_t rest = doc_.len - offset;
  Fetcher fetcher = doc_.fetcher();
  LengthProbe probe;
  uint64_t window = AsyncDocument::kFirstObjectWindow;
  for (;;) {
    uint64_t want = std::min(window, rest);
    // Without permission to wait, the missing range is reported as a cancellation, which callers
    // such as resolve and decode pass on instead of taking the object for null.
    if (blocked_ && !doc_.backend->ready(offset, want)) {
      *blocked_ = true;
      return fail(err::Cancelled{});
    }
    auto bytes = fetcher.read_range(offset, offset + want, stop_);
    if (!bytes) return fail(std::move(bytes.error()));
    core::Bytes win(std::move(*bytes));
    // Once the window holds the rest of the file, a larger one cannot help: a parse error is then
    // final and the checks for a cut object are skipped.
    const bool at_end = want >= rest;
    // The window the next try needs: twice this one, or at once the one that
    // holds a stream's whole data when its length is known.
    uint64_t need = 0;
    // The same bytes are parsed again when a fetched /Length becomes known; leaving this loop by
    // break means the window must grow.
    for (bool reparse = true; reparse;) {
      reparse = false;
      probe.asked.reset();
      core::Parser parser(win);
      auto parsed = parser.parse_indirect(probe);
      if (!parsed) {
        // Short of the end of the file the error may only mean that the window cut the object, so
        // it is dropped and a larger window is tried.
        if (at_end) return perr(in_file(std::move(parsed.error()), offset));
        break;
      }
      const uint64_t end = parser.pos();
      if (probe.asked) {
        core::ObjRef asked = *probe.asked;
        auto length = fetch(asked);
        // Only a cancellation ends the request here. If the length is unreadable, circular or not
        // an integer, the object parsed without it is used.
        if (!length && is_cancel(length.error())) return fail(std::move(length.error()));
        if (length && length->as_int()) {
          probe.known = std::pair{asked, *length->as_int()};
          reparse = true;
          continue;
        }
      }
      auto& [ref, obj] = *parsed;
      if (const core::Stream* s = obj.as_stream(); s && !at_end) {
        std::optional<int64_t> declared;
        if (const core::Object* l = s->dict.get("Length")) {
          if (auto n = l->as_int())
            declared = *n;
          else if (auto r = l->as_ref(); r && probe.known && probe.known->first == *r)
            declared = probe.known->second;
        }
        // A difference between the declared length and the data found may come from the window's
        // edge, so it is accepted only once the window reaches the end of the file.
        if (declared && *declared >= 0 && static_cast<uint64_t>(*declared) != s->data.size()) {
          // The subtraction relies on the stream's data pointing into win.
          uint64_t data_start = static_cast<uint64_t>(s->data.data() - win.data());
          uint64_t d = static_cast<uint64_t>(*declared);
          // Data starting at byte 120 with a declared length of 1000000 needs 120 + 1000000 + 64 =
          // 1000184 bytes, which saves the doublings in between. The sum saturates instead of
          // wrapping.
          need = d > UINT64_MAX - data_start - kStreamTail ? UINT64_MAX : data_start + d + kStreamTail;
          break;
        }
      }
      // In a 4096-byte window, an object ending at 4085 is parsed again from a larger one, since
      // 4085 + 16 passes 4096.
      if (end + kMargin > win.size() && !at_end) break;
      if (doc_.decryptor) {
        // Neither the handler's own dictionary nor a cross-reference stream
        // is encrypted (ISO 32000-1 7.5.8.2, 7.6.1).
        const core::Stream* s = obj.as_stream();
        const core::Object* type = s ? s->dict.get("Type") : nullptr;
        bool xref_stream = type && type->is_name("XRef");
        // The key comes from the number and generation written in the file at this offset, not
        // from the reference that was asked for. Decrypting here, before the return, means fetch
        // caches the decrypted object.
        if (!xref_stream && doc_.encrypt_num != ref.num) doc_.decryptor->decrypt_in_place(obj, ref.num, ref.gen);
      }
      return std::tuple{offset, offset + end, std::move(obj)};
    }
    // Grow: doubling ends once a window holds the rest of the file, and a
    // window that would have to pass the cap short of the end is not read.
    if (window >= AsyncDocument::kMaxWindow) return perr(window_exceeded(offset));
    uint64_t next = std::max(2 * window, need);
    // Clipping to rest makes the next pass run with at_end set.
    if (next >= rest) next = rest;
    if (next > AsyncDocument::kMaxWindow) {
      // A stream known to need more than the cap fails at once, while a plain doubling that
      // overshoots is clipped to the cap for one last try.
      if (need > AsyncDocument::kMaxWindow) return perr(window_exceeded(offset));
      next = AsyncDocument::kMaxWindow;
    }
    window = next;
  }
}

// parse_in_file alone does not know which object it is reading. With num on the chain, a /Length
// that refers back to it fails as circular, and the parse goes on without a length.
Result<std::tuple<uint64_t, uint64_t, core::Object>> Loader::parse_in_file_as(uint32_t num, uint64_t offset) {
  if (auto p = push(num); !p) return fail(std::move(p.error()));
  auto r = parse_in_file(offset);
  pop();
  return r;
}

Result<std::shared_ptr<const ObjStmCache>> Loader::objstm(uint32_t num) {
  // Tested before the cache, so a stream that needs itself fails the same way whether or not
  // another request has already stored it.
  if (std::find(chain_.begin(), chain_.end(), num) != chain_.end()) return perr(core::err::CircularReference{num});
  {
    std::lock_guard lock(doc_.objstm_mu);
    if (auto it = doc_.objstms.find(num); it != doc_.objstms.end()) return it->second;
  }
  auto e = doc_.xref.find(num);
  // The containing stream must lie directly in the file; one that is itself listed as compressed
  // counts as not found.
  const auto* f = e ? std::get_if<core::xref_entry::InFile>(&*e) : nullptr;
  if (!f) return perr(core::err::ObjectNotFound{num, 0});
  if (auto p = push(num); !p) return fail(std::move(p.error()));
  auto built = build_objstm(num, f->offset);
  pop();
  if (!built) return built;
  if (stopped()) return fail(err::Cancelled{});
  std::lock_guard lock(doc_.objstm_mu);
  // If another request stored this stream first, emplace keeps that copy and both requests share
  // it.
  auto [it, fresh] = doc_.objstms.emplace(num, std::move(*built));
  return it->second;
}

Result<std::shared_ptr<const ObjStmCache>> Loader::build_objstm(uint32_t num, uint64_t offset) {
  auto got = parse_in_file(offset);
  if (!got) return fail(std::move(got.error()));
  auto& [start, end, obj] = *got;
  const core::Stream* s = obj.as_stream();
  if (!s) return perr(core::err::TypeMismatch{"stream", obj.type_name()});
  auto count = [&](std::string_view key, std::string_view static_key) -> Result<uint64_t> {
    const core::Object* v = s->dict.get(key);
    // A missing entry is resolved as null, so it ends in the same MissingKey error as a negative
    // or non-integer value. The entry may also be a reference, which is loaded over this chain.
    auto r = resolve(v ? *v : core::Object());
    if (!r) return fail(std::move(r.error()));
    auto n = r->as_int();
    if (!n || *n < 0) return perr(core::err::MissingKey{static_key});
    return static_cast<uint64_t>(*n);
  };
  auto n = count("N", "N");
  if (!n) return fail(std::move(n.error()));
  auto first = count("First", "First");
  if (!first) return fail(std::move(first.error()));
  auto data = decode(*s);
  if (!data) return fail(std::move(data.error()));
  auto members = core::ObjStm::parse(std::move(*data), *n, *first);
  if (!members) return perr(std::move(members.error()));
  auto c = std::make_shared<ObjStmCache>();
  c->members = std::move(*members);
  c->stream_ref = core::ObjRef{num, 0};
  c->span = Span{start, end};
  return std::shared_ptr<const ObjStmCache>(std::move(c));
}

// Follows references until a direct value is reached. A target that cannot be loaded becomes null,
// but a cancellation or a circular load is returned as an error.
Result<core::Object> Loader::resolve(const core::Object& obj) {
  core::Object cur = obj;
  for (int fetches = 1; auto r = cur.as_ref(); ++fetches) {
    auto got = fetch(*r);
    if (!got) {
      const Error& e = got.error();
      if (is_cancel(e)) return got;
      if (auto p = e.get_if<err::Parse>(); p && p->error.get_if<core::err::CircularReference>()) return got;
      return core::Object();
    }
    // fetch has already popped its number, so chain_ cannot see two objects that are merely
    // references to each other, such as 5 holding 6 0 R and 6 holding 5 0 R. This count ends such
    // a loop.
    if (fetches >= static_cast<int>(AsyncDocument::kMaxChain)) return perr(core::err::CircularReference{r->num});
    cur = std::move(*got);
  }
  return cur;
}

// Gathers the references reachable from the entries below, level by level, and then runs the
// filters with the collected values.
Result<core::Bytes> Loader::decode(const core::Stream& stream) {
  MapResolve resolver;
  std::vector<core::Object> work;
  for (const char* key : {"Length", "Filter", "DecodeParms", "DP", "F"})
    if (const core::Object* v = stream.dict.get(key)) work.push_back(*v);
  // The limit bounds the nesting that is followed; references deeper than 32 levels stay out of
  // the map.
  for (int pass = 0; pass < 32 && !work.empty(); ++pass) {
    std::vector<core::Object> next;
    for (const core::Object& o : work) {
      if (const core::Array* a = o.as_array()) {
        for (const core::Object& el : *a)
          if (el.as_ref() || el.as_array() || el.as_dict()) next.push_back(el);
        continue;
      }
      if (const core::Dict* d = o.as_dict()) {
        for (const auto& e : *d)
          if (e.value.as_ref() || e.value.as_array() || e.value.as_dict()) next.push_back(e.value);
        continue;
      }
      auto r = o.as_ref();
      // A reference already in the map is not followed again, so cycles end here. Direct scalars
      // need no work and are dropped.
      if (!r || resolver.map.contains(*r)) continue;
      auto got = fetch(*r);
      if (!got && is_cancel(got.error())) return fail(std::move(got.error()));
      // A failed load is recorded as null, circular ones included, and left for the filter code to
      // judge.
      core::Object value = got ? std::move(*got) : core::Object();
      // The value goes into the next pass as well, because it may be a reference or hold more of
      // them.
      next.push_back(value);
      resolver.map.emplace(*r, std::move(value));
    }
    work = std::move(next);
  }
  auto data = core::filters::decode_stream(stream, resolver);
  if (!data) return perr(std::move(data.error()));
  return std::move(*data);
}

// A cancelled load also gives none, so the result alone does not tell a missing entry from a stop.
std::optional<core::Array> Loader::array_value(const core::Dict& d, std::string_view key) {
  const core::Object* v = d.get(key);
  if (!v) return std::nullopt;
  auto r = resolve(*v);
  if (!r) return std::nullopt;
  if (core::Array* a = r->as_array()) return std::move(*a);
  return std::nullopt;
}

std::optional<core::Rect> Loader::rect_value(const core::Dict& d, std::string_view key) {
  auto a = array_value(d, key);
  if (!a || a->size() != 4) return std::nullopt;
  float v[4];
  for (size_t i = 0; i < 4; ++i) {
    // Each coordinate may itself be a reference; one that is unusable discards the whole
    // rectangle.
    auto r = resolve((*a)[i]);
    if (!r) return std::nullopt;
    auto n = r->as_number();
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = static_cast<float>(*n);  // a finite double narrows to a float or to infinity, defined
  }
  // Opposite corners may come in either order: 200 300 0 0 becomes 0 0 200 300.
  return core::Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

Result<core::Object> AsyncDocument::get_object(core::ObjRef ref, std::stop_token stop) const {
  return Loader(*inner_, std::move(stop)).fetch(ref);
}

Result<core::Object> AsyncDocument::resolve(const core::Object& obj, std::stop_token stop) const {
  return Loader(*inner_, std::move(stop)).resolve(obj);
}

Result<core::Bytes> AsyncDocument::decode_stream(const core::Stream& stream, std::stop_token stop) const {
  return Loader(*inner_, std::move(stop)).decode(stream);
}

// The parsed object is not cached, although a /Length fetched on the way is.
Result<std::tuple<uint64_t, uint64_t, core::Object>> AsyncDocument::parse_in_file(uint64_t offset,
                                                                                   std::stop_token stop) const {
  return Loader(*inner_, std::move(stop)).parse_in_file(offset);
}

Result<std::shared_ptr<const ObjStmCache>> AsyncDocument::objstm(uint32_t num, std::stop_token stop) const {
  return Loader(*inner_, std::move(stop)).objstm(num);
}

// Gives none while no page list is present, and for an index at or past its end.
std::optional<PageRecord> AsyncDocument::page_record(size_t index) const {
  if (!inner_->pages || index >= inner_->pages->size()) return std::nullopt;
  return (*inner_->pages)[index];
}

}  // namespace quorvel::aio
