// Opening: the head, the tail's "startxref", the cross-reference chain, then
// through object access the security handler and the page tree. Nothing is
// rebuilt by scanning: a section that cannot be parsed fails the open.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "aio/cache.h"
#include "aio/document/loader.h"
#include "aio/document/sections.h"
#include "aio/http_backend.h"
#include "core/lexer.h"
#include "core/numeric.h"

namespace quorvel::aio {
namespace {

// Wraps an engine error for return from a Result function here, so the parse failures raised in
// this file leave in the same form as fetch errors.
std::unexpected<Error> perr(core::Error e) { return fail(Error(std::move(e))); }

constexpr uint64_t kHead = 1024;
constexpr uint64_t kFirstTail = 4096;
constexpr uint64_t kMaxTail = 65536;
constexpr unsigned kMaxPageDepth = 256;

// Searches backwards for the last match. With 10 bytes and a 9-byte needle, at starts at 2 and
// offsets 1 and 0 are tested. The size check comes first because the subtraction would wrap for a
// needle longer than hay.
std::optional<size_t> rfind_bytes(core::ByteSpan hay, std::string_view needle) {
  if (needle.empty() || needle.size() > hay.size()) return std::nullopt;
  for (size_t at = hay.size() - needle.size() + 1; at-- > 0;)
    if (std::memcmp(hay.data() + at, needle.data(), needle.size()) == 0) return at;
  return std::nullopt;
}

std::optional<size_t> find_bytes(core::ByteSpan hay, std::string_view needle) {
  if (needle.size() > hay.size()) return std::nullopt;
  for (size_t at = 0; at + needle.size() <= hay.size(); ++at)
    if (std::memcmp(hay.data() + at, needle.data(), needle.size()) == 0) return at;
  return std::nullopt;
}

// Span of the header marker and the digits and dots after it. "%PDF-1.7" at offset 0 gives {0, 8}.
// The offsets count from the start of head, which equals the file offset only because head is read
// from 0.
std::optional<Span> header_span(core::ByteSpan head) {
  auto p = find_bytes(head, "%PDF-");
  if (!p) return std::nullopt;
  size_t e = *p + 5;
  while (e < head.size() && ((head[e] >= '0' && head[e] <= '9') || head[e] == '.')) ++e;
  return Span{*p, e};
}

// Folds one section into the merged index and trailer. A trailer key already present is kept, so
// callers must merge sections in order of precedence, newest first.
void merge_section(core::XrefEntries& index, core::Dict& trailer, const ParsedSection& s) {
  for (auto& [num, e] : s.entries) index.add(num, e);
  for (const auto& e : s.trailer)
    if (!trailer.get(e.key.view())) trailer.insert(e.key, e.value);
}

// The initialiser is positional and must follow the field order of SectionRecord. Four of the
// fields are plain offsets, so a swapped pair would still compile.
SectionRecord record_of(const ParsedSection& s) {
  return SectionRecord{s.trailer, s.start, s.data_end, s.entry_count, s.trailer_start, s.trailer_end, s.kind};
}

// The last "startxref" of the tail with the offset after it; the window
// grows from 4 KiB to 64 KiB while none is found.
Result<void> find_startxref(DocumentInner& d, const Fetcher& f, std::stop_token stop) {
  for (uint64_t w = kFirstTail;; w *= 2) {
    // A window at least as long as the document starts at 0, which also keeps the subtraction from
    // wrapping.
    uint64_t start = w >= d.len ? 0 : d.len - w;
    auto tail = f.read_range(start, d.len, stop);
    if (!tail) return fail(std::move(tail.error()));
    if (auto k = rfind_bytes(*tail, "startxref")) {
      core::Lexer lex(*tail, *k + 9);
      core::Token t = lex.next_raw_token();
      // The offset must lie inside the document. A keyword with a missing, negative or too large
      // number is not accepted: the window grows, and the open fails with InvalidXref once it
      // reaches 64 KiB or the whole document.
      if (t.kind == core::TokenKind::Int && t.int_value >= 0 && static_cast<uint64_t>(t.int_value) < d.len) {
        // Tail positions are relative to the window, so start is added to get file offsets. The 9
        // is the length of the keyword.
        d.startxref = StartXref{start + *k, start + *k + 9, static_cast<uint64_t>(t.int_value)};
        if (auto e = rfind_bytes(*tail, "%%EOF")) d.eof = Span{start + *e, start + *e + 5};
        return {};
      }
    }
    if (w >= kMaxTail || w >= d.len) return perr(core::err::InvalidXref{});
  }
}

// Follows Prev from the newest section to the oldest, merging on the way. Needs the offset set by
// find_startxref. Object lookups depend on the index built here, so it must finish before
// setup_decryption and flatten_pages.
Result<void> load_xref_chain(DocumentInner& d, const Fetcher& f, std::stop_token stop) {
  std::unordered_set<uint64_t> visited;
  bool first = true;
  // The set of visited offsets ends a chain that loops: if 900 points to 400 and 400 back to 900,
  // the second insert of 900 fails and the loop stops without an error.
  for (uint64_t x = d.startxref.offset; visited.insert(x).second;) {
    auto sec = parse_section_at(f, x, stop);
    if (!sec) return fail(std::move(sec.error()));
    // Only the first section, the one startxref points at, sets the trailer span.
    if (first) d.trailer_span = Span{sec->trailer_start, sec->trailer_end};
    first = false;
    std::optional<ParsedSection> stm;
    // The stream's offset goes into the same visited set, so a Prev that leads to it later ends
    // the chain instead of parsing it twice.
    if (auto s = sec->xref_stm; s && *s < d.len && visited.insert(*s).second) {
      auto got = parse_section_at(f, *s, stop);
      // A companion stream that cannot be parsed is passed over and the table is used alone. Only
      // cancellation fails the open here, unlike an error in the section itself.
      if (!got && got.error().cancelled()) return fail(std::move(got.error()));
      if (got) {
        // The table's own in-use entries win over its stream's (ISO 32000-1
        // 7.5.8.4); the stream fills what the table leaves out or marks free,
        // and its dictionary keys come first.
        for (auto& [num, e] : sec->entries)
          if (!std::holds_alternative<core::xref_entry::Free>(e)) d.xref.add(num, e);
        merge_section(d.xref, d.trailer, *got);
        stm = std::move(*got);
      }
    }
    // Comes after the stream's merge, so the table's free entries and trailer keys arrive last.
    merge_section(d.xref, d.trailer, *sec);
    d.sections.push_back(record_of(*sec));
    if (stm) d.sections.push_back(record_of(*stm));
    // The Prev of the section itself is followed, not that of its companion stream. A missing
    // Prev, or one at or beyond the end of the document, ends the chain normally.
    auto prev = sec->prev;
    if (!prev || *prev >= d.len) break;
    x = *prev;
  }
  if (d.xref.empty()) return perr(core::err::InvalidXref{});
  return {};
}

// Builds the decryptor from the Encrypt dictionary. Runs after the cross-reference chain, because
// Encrypt may be a reference, and before the page walk, which needs decrypted objects. Returns
// success with no decryptor when Encrypt is absent or null.
Result<void> setup_decryption(DocumentInner& d, std::string_view password, std::stop_token stop) {
  const core::Object* enc = d.trailer.get("Encrypt");
  if (!enc || enc->is_null()) return {};
  Loader load(d, stop);
  auto resolved = load.resolve(*enc);
  if (!resolved) return fail(std::move(resolved.error()));
  const core::Dict* ed = resolved->dict_of();
  // No handler dictionary: the file reads as unencrypted, as Document does.
  if (!ed) return {};
  core::Dict encrypt = *ed;
  // Replaces references inside CF with their objects. Two passes cover two levels: if CF is a
  // reference to a dictionary whose entries are references too, the first pass puts that
  // dictionary in place and the second fills its entries.
  for (int pass = 0; pass < 2; ++pass) {
    auto refs = core::crypt_filter_refs(encrypt);
    if (refs.empty()) break;
    std::unordered_map<core::ObjRef, core::Object, core::ObjRefHash> map;
    for (auto r : refs) {
      auto got = Loader(d, stop).resolve(core::Object(r));
      if (!got && got.error().cancelled()) return fail(std::move(got.error()));
      // A filter reference that cannot be read stays out of the map, and the entry then keeps its
      // reference.
      if (got) map.emplace(r, std::move(*got));
    }
    const core::Object* cf = encrypt.get("CF");
    std::optional<core::Dict> filters;
    if (auto r = cf ? cf->as_ref() : std::nullopt) {
      auto it = map.find(*r);
      if (it != map.end() && it->second.as_dict()) filters = *it->second.as_dict();
    } else if (cf && cf->as_dict()) {
      filters = *cf->as_dict();
    }
    if (!filters) break;
    core::Dict out;
    for (const auto& e : *filters) {
      auto r = e.value.as_ref();
      auto it = r ? map.find(*r) : map.end();
      out.insert(e.key, it != map.end() ? it->second : e.value);
    }
    encrypt.insert(core::Name("CF"), core::Object(std::move(out)));
  }
  // Only the first string of ID is used. It stays an empty span when ID is missing or has another
  // shape; otherwise it views bytes held by the trailer, which must not change before the
  // decryptor is built.
  core::ByteSpan id;
  if (const core::Object* ido = d.trailer.get("ID"))
    if (const core::Array* a = ido->as_array(); a && !a->empty())
      if (const core::ByteVec* s = (*a)[0].as_string(); s && !s->empty()) id = *s;
  auto dec = core::Decryptor::from_standard_with_password_str(encrypt, id, password);
  // A handler that leaves strings and streams unencrypted opens without the
  // password, as the synchronous reader opens it.
  if (!dec) dec = core::Decryptor::without_password(encrypt);
  if (!dec) return perr(core::err::Encrypted{});
  if (load.stopped()) return fail(err::Cancelled{});
  d.decryptor = std::move(*dec);
  // Only an indirect Encrypt dictionary has an object number to record.
  if (auto r = enc->as_ref()) d.encrypt_num = r->num;
  // Objects loaded above were cached while no decryptor was set. Without this they would be served
  // later with their strings still encrypted.
  d.clear_caches();
  return {};
}

// Attributes passed down the page tree. Each stack item holds its own copy, so a value set in one
// branch does not reach its siblings.
struct Inherited {
  core::Dict resources;
  std::optional<core::Rect> media_box, crop_box;
  std::optional<int32_t> rotate;
};

// The page tree walked once, depth first, kids in order; a broken node is
// skipped, a cycle is walked once, and nodes below depth 256 are ignored.
// `broken` tells whether anything on the way could not be read: the
// catalogue, or a node of the tree (a catalogue without /Pages has none).
Result<std::vector<PageRecord>> flatten_pages(const DocumentInner& d, bool& broken, std::stop_token stop) {
  std::vector<PageRecord> pages;
  // Starts as true so that the early returns for an unreadable catalogue report it; it is cleared
  // once the catalogue is known to be a dictionary.
  broken = true;
  auto resolve = [&](const core::Object& o) { return Loader(d, stop).resolve(o); };
  const core::Object* root_ref = d.trailer.get("Root");
  auto root = resolve(root_ref ? *root_ref : core::Object());
  if (!root) {
    if (root.error().cancelled()) return fail(std::move(root.error()));
    return pages;
  }
  const core::Dict* rd = root->dict_of();
  if (!rd) return pages;
  broken = false;
  const core::Object* top = rd->get("Pages");
  if (!top) return pages;
  struct Item {
    core::Object node;
    Inherited attrs;
    unsigned depth;
  };
  std::vector<Item> stack;
  stack.push_back(Item{*top, {}, 0});
  std::unordered_set<core::ObjRef, core::ObjRefHash> visited;
  while (!stack.empty()) {
    if (stop.stop_requested()) return fail(err::Cancelled{});
    Item item = std::move(stack.back());
    stack.pop_back();
    // The root has depth 0, so nodes at depth 256 are still read and those at 257 are dropped.
    if (item.depth > kMaxPageDepth) {
      broken = true;
      continue;
    }
    std::optional<core::ObjRef> page_ref = item.node.as_ref();
    // Applies to any repeated reference, so a page listed twice under Kids gives one record and
    // sets broken.
    if (page_ref && !visited.insert(*page_ref).second) {
      broken = true;
      continue;
    }
    auto node = resolve(item.node);
    if (!node) {
      if (node.error().cancelled()) return fail(std::move(node.error()));
      broken = true;
      continue;
    }
    const core::Dict* dict = node->dict_of();
    if (!dict) {
      broken = true;
      continue;
    }
    Inherited& a = item.attrs;
    // A node's own Resources replace the inherited dictionary as a whole, with no merging of keys.
    // If they cannot be read as a dictionary, the inherited one stays.
    if (const core::Object* r = dict->get("Resources")) {
      auto got = resolve(*r);
      if (got && got->dict_of()) a.resources = *got->dict_of();
    }
    Loader load(d, stop);
    if (auto m = load.rect_value(*dict, "MediaBox")) a.media_box = m;
    if (auto c = load.rect_value(*dict, "CropBox")) a.crop_box = c;
    if (const core::Object* r = dict->get("Rotate")) {
      auto got = resolve(*r);
      if (got) {
        // Accepts an integer or a finite real, so 90.0 gives 90. Anything else keeps the inherited
        // rotation. The value is not reduced to a multiple of 90 here.
        if (auto i = got->as_int())
          a.rotate = core::saturating_cast<int32_t>(*i);
        else if (auto f = got->as_real(); f && std::isfinite(*f))
          a.rotate = core::saturating_cast<int32_t>(*f);
      }
    }
    std::optional<core::Array> kids;
    const core::Object* type = dict->get("Type");
    // A node typed Page is a leaf even if it has Kids. For other nodes the presence of a Kids
    // array decides, so a missing Type does not hide a subtree.
    if (!(type && type->is_name("Page"))) kids = load.array_value(*dict, "Kids");
    if (kids) {
      // Pushed in reverse because the stack pops the last item first: for kids A, B, C the order
      // of pushing is C, B, A, and A's whole subtree is finished before B is taken.
      for (size_t i = kids->size(); i-- > 0;) stack.push_back(Item{(*kids)[i], a, item.depth + 1});
      continue;
    }
    PageRecord rec;
    rec.r = page_ref;
    rec.dict = *dict;
    rec.resources = a.resources;
    rec.media_box = a.media_box;
    rec.crop_box = a.crop_box;
    // Bleed, trim and art boxes are read from the page's own dictionary and are not inherited,
    // unlike the media and crop boxes.
    rec.bleed_box = load.rect_value(*dict, "BleedBox");
    rec.trim_box = load.rect_value(*dict, "TrimBox");
    rec.art_box = load.rect_value(*dict, "ArtBox");
    rec.rotate = a.rotate;
    pages.push_back(std::move(rec));
  }
  // The attribute reads above do not report their errors, cancellation included. This last check
  // keeps pages with attributes lost to a stop from being returned as complete.
  if (stop.stop_requested()) return fail(err::Cancelled{});
  return pages;
}

}  // namespace

// The common path of the open functions. The steps depend on each other: tail, cross-reference
// chain, decryption, pages. The state is private to this call until the handle is returned, so it
// is written without locks.
Result<AsyncDocument> AsyncDocument::from_backend(BackendPtr backend, std::string_view password, std::stop_token stop) {
  auto len = backend->len();
  if (!len) return fail(Error::from(std::move(len.error())));
  auto d = std::make_shared<DocumentInner>();
  d->backend = std::move(backend);
  d->len = *len;
  if (d->len == 0) return perr(core::err::InvalidXref{});
  // Needs backend and len, so both are set before this.
  Fetcher f = d->fetcher();
  auto head = f.window(0, kHead, stop);
  if (!head) return fail(std::move(head.error()));
  d->version = core::header_version(*head);
  // A head without the marker leaves header unset and does not fail the open.
  d->header = header_span(*head);
  d->linearization = core::linearization_dictionary(*head);
  if (auto r = find_startxref(*d, f, stop); !r) return fail(std::move(r.error()));
  if (auto r = load_xref_chain(*d, f, stop); !r) return fail(std::move(r.error()));
  if (auto r = setup_decryption(*d, password, stop); !r) return fail(std::move(r.error()));
  bool broken = false;
  auto pages = flatten_pages(*d, broken, stop);
  if (!pages) return fail(std::move(pages.error()));
  // A tree that yields nothing because its catalogue, its root or its nodes
  // cannot be read is no empty document: the synchronous reader would mend
  // the table or scan the file for the pages, which this reader never does,
  // so the file is refused rather than shown without its pages.
  if (pages->empty() && broken) {
    return perr(core::Error::other(
        "invalid or unrecoverable cross-reference data: no page of the page tree can be read"));
  }
  d->pages = std::move(*pages);
  return AsyncDocument(std::move(d));
}

Result<AsyncDocument> AsyncDocument::open_with_password(const std::string& path, std::string_view password,
                                                        std::stop_token stop) {
  auto file = FileBackend::open(path);
  if (!file) return fail(Error::from(std::move(file.error())));
  return from_backend(std::make_shared<CachedBackend>(std::move(*file)), password, std::move(stop));
}

// The bytes are already in memory, so no CachedBackend is put in front, as is done for files and
// URLs.
Result<AsyncDocument> AsyncDocument::from_bytes_with_password(core::Bytes bytes, std::string_view password,
                                                              std::stop_token stop) {
  return from_backend(std::make_shared<MemBackend>(std::move(bytes)), password, std::move(stop));
}

// The stop token is used twice: copied for setting up the HTTP backend, then moved into the open
// itself.
Result<AsyncDocument> AsyncDocument::open_url_with_headers(std::string_view url, std::vector<http::Header> headers,
                                                           std::string_view password, std::stop_token stop) {
  auto http = HttpBackend::with_headers(url, std::move(headers), stop);
  if (!http) return fail(std::move(http.error()));
  return from_backend(std::make_shared<CachedBackend>(std::move(*http)), password, std::move(stop));
}

}  // namespace quorvel::aio
