#include "core/document.h"

#include <algorithm>

#include "core/filters/filter.h"
#include "core/handle.h"
#include "core/lexer.h"

namespace quorvel::core {

namespace {

// Leading digits as an unsigned 8-bit number, with their count.
std::optional<std::pair<uint8_t, size_t>> read_version_component(ByteSpan s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0 || n > 3) return std::nullopt;
  unsigned v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  if (v > 255) return std::nullopt;
  return std::pair{static_cast<uint8_t>(v), n};
}

std::optional<uint32_t> encrypt_ref_num(const Dict& trailer) {
  const Object* e = trailer.get("Encrypt");
  auto r = e ? e->as_ref() : std::nullopt;
  if (r) return r->num;
  return std::nullopt;
}

// Whether the bytes at offset start "num gen obj".
bool header_names(ByteSpan file, size_t offset, uint32_t num) {
  Lexer lex(file, offset);
  Token n = lex.next_raw_token();
  Token g = lex.next_raw_token();
  Token o = lex.next_raw_token();
  return n.kind == TokenKind::Int && n.int_value == num && g.kind == TokenKind::Int && o.is_keyword("obj");
}

}  // namespace

Version header_version(ByteSpan file) {
  ByteSpan win = file.first(std::min<size_t>(file.size(), 1024));
  std::string_view text(reinterpret_cast<const char*>(win.data()), win.size());
  size_t at = text.find("%PDF-");
  if (at == std::string_view::npos) return {};
  ByteSpan rest = win.subspan(at + 5);
  auto major = read_version_component(rest);
  if (!major || major->second >= rest.size() || rest[major->second] != '.') return {};
  auto minor = read_version_component(rest.subspan(major->second + 1));
  if (!minor) return {};
  return Version{major->first, minor->first};
}

Result<Document> Document::load_with_password(Bytes bytes, std::string_view password) {
  Document doc;
  doc.bytes_ = std::move(bytes);
  doc.version_ = header_version(doc.bytes_.span());
  auto xref = load_xref(doc.bytes_);
  if (!xref) return fail(std::move(xref.error()));
  doc.xref_ = std::make_shared<const Xref>(std::move(*xref));
  doc.headers_ = std::make_shared<const HeaderIndex>();
  const Object* enc = doc.trailer().get("Encrypt");
  if (enc && !enc->is_null()) {
    if (auto r = doc.install_security_handler(password); !r) return fail(std::move(r.error()));
  }
  if (auto e = doc.undecodable_page_tree()) return fail(std::move(*e));
  return doc;
}

// A page tree that cannot be reached because a stream on the way (the
// cross-reference data, an object stream holding the catalogue or the tree's
// root) is in a filter this reader does not decode: the file is refused with
// that filter's error rather than read as an empty document. A document
// whose pages are found all the same (by the file scan) opens.
std::optional<Error> Document::undecodable_page_tree() {
  std::optional<Error> met = xref_->undecodable;
  auto fetch = [&](const Object* o) -> std::optional<Object> {
    if (!o) return std::nullopt;
    Object cur = *o;
    for (int links = 0; links < 32 && cur.as_ref(); ++links) {
      auto got = get(*cur.as_ref());
      if (!got) {
        if (!met && got.error().get_if<err::UnsupportedFilter>()) met = got.error();
        return std::nullopt;
      }
      cur = std::move(*got);
    }
    return cur;
  };
  auto root = fetch(trailer().get("Root"));
  const Dict* catalog = root ? root->dict_of() : nullptr;
  auto top = catalog ? fetch(catalog->get("Pages")) : std::nullopt;
  if ((top && top->dict_of()) || !met) return std::nullopt;
  if (!pages().empty()) return std::nullopt;
  return met;
}

Result<void> Document::install_security_handler(std::string_view password) {
  auto enc = resolve(*trailer().get("Encrypt"));
  if (!enc) return fail(std::move(enc.error()));
  const Dict* ed = enc->dict_of();
  if (!ed) {
    // No handler dictionary (a missing object, or one damaged past reading
    // as a dictionary) sets nothing up: the file reads as unencrypted.
    encryption_ignored_ = true;
    return {};
  }
  Dict encrypt = *ed;
  if (const Object* cf = encrypt.get("CF")) {
    Object value = *cf;
    if (auto r = cf->as_ref())
      if (auto got = get(*r)) value = std::move(*got);
    if (Dict* filters = value.as_dict()) {
      Dict resolved;
      for (const auto& e : *filters) {
        Object v = e.value;
        if (auto r = v.as_ref())
          if (auto got = get(*r)) v = std::move(*got);
        resolved.insert(e.key, std::move(v));
      }
      encrypt.insert(Name("CF"), Object(std::move(resolved)));
    }
  }
  ByteVec id;
  if (const Array* ids = trailer().get_array("ID"); ids && !ids->empty())
    if (const ByteVec* s = (*ids)[0].as_string()) id = *s;
  auto d = Decryptor::from_standard_with_password_str(encrypt, id, password);
  if (!d) d = Decryptor::without_password(encrypt);
  if (!d) return fail(err::Encrypted{});
  decryptor_ = std::move(*d);
  encrypt_num_ = encrypt_ref_num(trailer());
  // Everything read so far was read undecrypted, object streams included.
  cache_.clear();
  objstm_cache_.clear();
  return {};
}

Document Document::from_seed(DocumentSeed seed) {
  Document doc;
  doc.decryptor_ = std::move(seed.decryptor);
  // Every object parsed from the file, and every stream, holds the file's
  // bytes, and documents of one seed work on several threads at once.
  doc.bytes_ = Bytes(own_count(seed.bytes.owner()), seed.bytes.data(), seed.bytes.size());
  doc.xref_ = std::move(seed.xref);
  doc.pages_ = std::move(seed.pages);
  doc.pages_recovered_ = seed.pages_recovered;
  doc.version_ = seed.version;
  doc.headers_ = seed.headers ? std::move(seed.headers) : std::make_shared<const HeaderIndex>();
  doc.shared_objstms_ = std::move(seed.objstms);
  doc.encryption_ignored_ = seed.encryption_ignored;
  if (doc.decryptor_) doc.encrypt_num_ = encrypt_ref_num(doc.trailer());
  return doc;
}

void Document::share_objstms() {
  if (shared_objstms_) return;
  shared_objstms_ = std::make_shared<SharedObjStms>();
  for (const auto& [num, stm] : objstm_cache_) shared_objstms_->streams.store(num, stm);
}

DocumentSeed Document::seed() {
  pages();
  share_objstms();
  return DocumentSeed{decryptor_, bytes_, xref_, pages_, version_, headers_, encryption_ignored_, shared_objstms_,
                      pages_recovered_};
}

Result<Object> Document::get(uint32_t num, uint16_t gen) {
  auto shared = get_shared(ObjRef{num, gen});
  if (!shared) return fail(std::move(shared.error()));
  return **shared;
}

Result<std::shared_ptr<const Object>> Document::get_shared(ObjRef key) {
  if (auto it = cache_.find(key); it != cache_.end()) return it->second;
  auto shared = read_uncached(key);
  if (shared) cache_.insert_or_assign(key, *shared);
  return shared;
}

Result<std::shared_ptr<const Object>> Document::read_uncached(ObjRef key) {
  auto result = read_owned(key);
  if (!result) return fail(std::move(result.error()));
  return std::make_shared<const Object>(std::move(*result));
}

Result<Object> Document::read_owned(ObjRef key) {
  // Reads nest through indirect /Length values and object streams; a chain of
  // distinct objects deeper than the cap is refused as a cycle would be.
  if (in_progress_.size() >= kMaxNestedReads || !in_progress_.insert(key.num).second)
    return fail(err::CircularReference{key.num});
  auto result = read_entry(key.num, key.gen);
  in_progress_.erase(key.num);
  return result;
}

Result<std::shared_ptr<const Object>> Document::take_shared(ObjRef key) {
  if (auto it = cache_.find(key); it != cache_.end()) {
    std::shared_ptr<const Object> held = std::move(it->second);
    cache_.erase(it);
    return held;
  }
  return read_uncached(key);
}

Result<Object> Document::read_entry(uint32_t num, uint16_t gen) {
  const std::optional<XrefEntry> e = xref_->find(num);
  if (!e) {
    // A /Prev chain that came back to a section it had read left the older
    // sections unread: their objects are found by the file scan.
    if (xref_->chain_looped && headers_->find(bytes_.span(), num)) return read_in_file(num, gen, UINT64_MAX);
    return fail(err::ObjectNotFound{num, gen});
  }
  if (auto f = std::get_if<xref_entry::InFile>(&*e)) return read_in_file(num, gen, f->offset);
  if (auto c = std::get_if<xref_entry::Compressed>(&*e)) {
    auto stm = objstm_handle(c->stream);
    if (!stm) return fail(std::move(stm.error()));
    // Only a member the stream's header names under this number is this
    // object; without one, the file scan may still hold it.
    if (!(*stm)->index_of(num, c->index) && headers_->find(bytes_.span(), num))
      return read_in_file(num, gen, UINT64_MAX);
    auto o = (*stm)->member_named(num, gen, c->index);
    if (!o) return fail(std::move(o.error()));
    return std::move(std::get<0>(*o));
  }
  return fail(err::ObjectNotFound{num, gen});
}

// An entry whose offset holds no header of its own object (past the end, a
// few bytes off, another object's header) takes the one the file scan finds
// instead, as other readers do. Entries that hit their header cost nothing.
Result<Object> Document::read_in_file(uint32_t num, uint16_t gen, uint64_t offset) {
  std::optional<Result<std::tuple<Object, ObjRef, size_t, size_t>>> first;
  if (offset < bytes_.size()) {
    first = object_at_spanned(static_cast<size_t>(offset));
    if (*first && std::get<1>(**first).num == num) return std::move(std::get<0>(**first));
    // Its own header, then a damaged body: a fault of the object itself.
    if (!*first && header_names(bytes_.span(), static_cast<size_t>(offset), num)) return fail(std::move(first->error()));
  }
  if (const xref_entry::InFile* h = headers_->find(bytes_.span(), num); h && h->offset != offset) {
    auto moved = object_at_spanned(static_cast<size_t>(h->offset));
    if (moved && std::get<1>(*moved).num == num) return std::move(std::get<0>(*moved));
  }
  // Nothing better found: what the entry gave stands.
  if (!first) return fail(err::ObjectNotFound{num, gen});
  if (!*first) return fail(std::move(first->error()));
  return std::move(std::get<0>(**first));
}

Result<std::tuple<Object, ObjRef, size_t, size_t>> Document::object_at_spanned(size_t offset) {
  Parser p(bytes_, offset);
  auto ind = p.parse_indirect(*this);
  if (!ind) return fail(std::move(ind.error()));
  auto& [ref, obj] = *ind;
  if (decryptor_) {
    // Neither the handler's own dictionary nor a cross-reference stream is
    // encrypted (ISO 32000-1 7.5.8.2, 7.6.1).
    const Stream* s = obj.as_stream();
    const Object* type = s ? s->dict.get("Type") : nullptr;
    bool xref_stream = type && type->is_name("XRef");
    if (!xref_stream && encrypt_num_ != ref.num) decryptor_->decrypt_in_place(obj, ref.num, ref.gen);
  }
  return std::tuple{std::move(obj), ref, offset, p.pos()};
}

namespace {

// Object streams this thread is decoding for a shared set: while it holds
// one it never waits for another (a stream's dictionary may name members
// of a stream the thread waited for would need), so no two threads wait
// for each other.
thread_local unsigned decoding_shared_objstms = 0;

struct DecodingShared {
  DecodingShared() { ++decoding_shared_objstms; }
  ~DecodingShared() { --decoding_shared_objstms; }
  DecodingShared(const DecodingShared&) = delete;
  DecodingShared& operator=(const DecodingShared&) = delete;
};

}  // namespace

Result<std::shared_ptr<const ObjStm>> Document::objstm_handle(uint32_t num) {
  if (auto it = objstm_cache_.find(num); it != objstm_cache_.end()) return it->second;
  decltype(SharedObjStms::streams)::Claim claim;
  if (shared_objstms_) {
    auto& streams = shared_objstms_->streams;
    auto got = decoding_shared_objstms ? streams.get_or_try_claim(num, claim) : streams.get_or_claim(num, claim);
    if (got) return objstm_cache_.emplace(num, std::move(*got)).first->second;
  }
  std::optional<DecodingShared> decoding;
  if (claim.held()) decoding.emplace();
  auto obj = get(num, 0);
  if (!obj) return fail(std::move(obj.error()));
  const Stream* s = obj->as_stream();
  if (!s) return fail(err::TypeMismatch{"stream", obj->type_name()});
  auto count = [&](std::string_view key, std::string_view static_key) -> Result<uint64_t> {
    const Object* v = s->dict.get(key);
    auto r = resolve(v ? *v : Object());
    if (!r) return fail(std::move(r.error()));
    auto i = r->as_int();
    if (!i || *i < 0) return fail(err::MissingKey{static_key});
    return static_cast<uint64_t>(*i);
  };
  auto n = count("N", "N");
  if (!n) return fail(std::move(n.error()));
  auto first = count("First", "First");
  if (!first) return fail(std::move(first.error()));
  auto data = filters::decode_stream(*s, *this);
  if (!data) return fail(std::move(data.error()));
  auto parsed = ObjStm::parse(std::move(*data), *n, *first);
  if (!parsed) return fail(std::move(parsed.error()));
  auto shared = std::make_shared<const ObjStm>(std::move(*parsed));
  // One decoded without the claim, by a thread decoding another, may come
  // second: the first one stays.
  if (shared_objstms_) {
    shared_objstms_->decoded.fetch_add(1, std::memory_order_relaxed);
    shared = shared_objstms_->streams.store(num, std::move(shared));
  }
  objstm_cache_.insert_or_assign(num, shared);
  return shared;
}

Result<Object> Document::resolve(const Object& obj) {
  std::shared_ptr<const Object> hold;
  auto v = resolve_view(obj, hold);
  if (!v) return fail(std::move(v.error()));
  return **v;
}

Result<const Object*> Document::resolve_view(const Object& obj, std::shared_ptr<const Object>& hold) {
  static const Object kNull;
  const Object* cur = &obj;
  for (int reads = 1; auto r = cur->as_ref(); ++reads) {
    auto got = get_shared(*r);
    if (!got) {
      if (got.error().get_if<err::CircularReference>()) return fail(std::move(got.error()));
      return &kNull;
    }
    if (reads > kMaxChain) return fail(err::CircularReference{r->num});
    hold = std::move(*got);
    cur = hold.get();
  }
  return cur;
}

Result<Object> Document::resolve_once(const Object& obj) {
  auto r = obj.as_ref();
  if (!r || cache_.contains(*r)) return resolve(obj);
  auto read = read_owned(*r);
  if (!read) {
    // As resolve_view: only a cycle fails, anything else unreadable is null.
    if (read.error().get_if<err::CircularReference>()) return fail(std::move(read.error()));
    return Object();
  }
  // A chain of references goes the usual way, with its length cap.
  if (read->as_ref()) return resolve(obj);
  return read;
}

std::optional<Object> Document::resolve_ref(uint32_t num, uint16_t gen) {
  auto r = get(num, gen);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace quorvel::core
