// A PDF file opened in memory: its bytes, merged cross-reference table,
// security handler and private caches; objects read by number, references
// followed leniently, and the page tree flattened once into page records.
// One thread at a time; other threads rebuild their own from a seed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/crypt.h"
#include "core/error.h"
#include "core/geom.h"
#include "core/hash.h"
#include "core/object.h"
#include "core/objstm.h"
#include "core/once_map.h"
#include "core/parser.h"
#include "core/xref.h"

namespace quorvel::core {

struct PageRec {
  Dict resources;
  Dict dict;
  Rect media_box, crop_box, bleed_box, trim_box, art_box;
  int32_t rotation = 0;
  std::optional<ObjRef> page_ref;
};

struct Page : PageRec {
  size_t index = 0;

  static Page from_tree_attrs(size_t index, std::optional<Dict> resources, std::optional<Rect> media_box,
                              std::optional<Rect> crop_box, std::optional<Rect> bleed_box,
                              std::optional<Rect> trim_box, std::optional<Rect> art_box,
                              std::optional<int32_t> rotate, Dict dict, std::optional<ObjRef> page_ref);
};

struct Inherited {
  std::shared_ptr<const Dict> resources;  // shared by every kid below the node
  std::optional<Rect> media_box;
  std::optional<Rect> crop_box;
  std::optional<int32_t> rotate;
};

using PageList = std::vector<PageRec>;

struct Version {
  uint8_t major = 1, minor = 4;
  bool operator==(const Version&) const = default;
};

// Object streams decoded by any document rebuilt from one seed: workers of
// a whole-document call each need most of them, and decode each only once
// between them (a document that misses a stream another one is decoding
// waits for it). Immutable once decoded.
struct SharedObjStms {
  OnceMap<uint32_t, std::shared_ptr<const ObjStm>, FxHash> streams;
  // Streams the documents decoded for the set: one each, but for a stream
  // decoded by a thread that was decoding another.
  std::atomic<size_t> decoded{0};
};

struct DocumentSeed {
  std::optional<Decryptor> decryptor;
  Bytes bytes;
  std::shared_ptr<const Xref> xref;
  std::shared_ptr<const PageList> pages;
  Version version;
  std::shared_ptr<const HeaderIndex> headers;
  bool encryption_ignored = false;
  std::shared_ptr<SharedObjStms> objstms;
  bool pages_recovered = false;

  DocumentSeed clone() const { return *this; }
};

class Document final : public Resolve {
 public:
  // Reads beyond this many nested object reads are refused like circular ones.
  static constexpr size_t kMaxNestedReads = 32;
  // A reference chain resolves when it has at most this many links.
  static constexpr int kMaxChain = 31;

  // An empty password means none.
  static Result<Document> load_with_password(Bytes bytes, std::string_view password);
  static Result<Document> load_with_password(ByteVec bytes, std::string_view password) {
    return load_with_password(Bytes(std::move(bytes)), password);
  }
  static Document from_seed(DocumentSeed seed);

  Result<Object> get(uint32_t num, uint16_t gen);
  Result<Object> get(ObjRef r) { return get(r.num, r.gen); }
  Result<Object> resolve(const Object& obj);
  // get() and resolve() without the copy: the cached object itself. A view
  // is the direct object passed in, or the end of its chain kept by `hold`.
  Result<std::shared_ptr<const Object>> get_shared(ObjRef r);
  Result<const Object*> resolve_view(const Object& obj, std::shared_ptr<const Object>& hold);
  // get_shared for a reader that needs the object once: the document keeps
  // neither a cached copy it hands over nor a fresh read.
  Result<std::shared_ptr<const Object>> take_shared(ObjRef r);
  // The next read of the object parses it again.
  void forget(ObjRef r) { cache_.erase(r); }
  std::optional<Object> resolve_ref(uint32_t num, uint16_t gen) override;

  // The indirect object at a byte offset, the reference its header states
  // and its span (to just after "endobj" when present).
  Result<std::tuple<Object, ObjRef, size_t, size_t>> object_at_spanned(size_t offset);
  Result<std::shared_ptr<const ObjStm>> objstm_handle(uint32_t num);

  DocumentSeed seed();

  // The page list, built on first need: a large page tree on up to
  // `max_threads` threads at once (0: one per online processor).
  const PageList& pages(size_t max_threads = 0);
  // pages() for a caller that reads the pages through their records only,
  // as a copy of pages does: a list built here leaves no parse of each
  // page in the object cache beside its record.
  const PageList& pages_read_once();
  // The stored page list, or when none is stored yet one built as
  // pages_read_once() builds it and not kept: for a caller that goes over
  // the pages once (a copy of the whole file), whose document then holds no
  // list beside the copy.
  std::shared_ptr<const PageList> pages_for_one_pass();
  Result<Page> page(size_t index);
  size_t page_count();
  // The page list came from the file scan: the file's own tree yielded no
  // page, so a copy of the catalog alone would carry none.
  bool pages_recovered();
  std::optional<Rect> rect_value(const Dict& d, std::string_view key);
  std::optional<int32_t> int_value(const Dict& d, std::string_view key);

  const Bytes& bytes() const { return bytes_; }
  const Xref& xref() const { return *xref_; }
  const Dict& trailer() const { return xref_->trailer; }
  Version version() const { return version_; }
  const Decryptor* decryptor() const { return decryptor_ ? &*decryptor_ : nullptr; }
  // The trailer's /Encrypt named no dictionary, so the file was read as
  // unencrypted.
  bool encryption_ignored() const { return encryption_ignored_; }

 private:
  Document() = default;
  Result<std::shared_ptr<const Object>> read_uncached(ObjRef key);
  // read_uncached, the object handed over rather than shared.
  Result<Object> read_owned(ObjRef key);
  // resolve() for an object its caller reads once: an object not in the
  // cache is parsed into the result and the cache keeps no copy.
  Result<Object> resolve_once(const Object& obj);
  Result<Object> read_entry(uint32_t num, uint16_t gen);
  Result<Object> read_in_file(uint32_t num, uint16_t gen, uint64_t offset);
  Result<void> install_security_handler(std::string_view password);
  std::optional<Error> undecodable_page_tree();
  // `keep`: the objects read stay in the cache.
  std::shared_ptr<const PageList> build_pages(size_t max_threads, bool keep);
  // Stops once `limit` pages are found.
  void walk_page_tree(PageList& list, size_t limit, size_t max_threads, bool keep);
  // One node on the walk's stack, with what its ancestors pass down.
  struct TreeFrame {
    Object node;
    Inherited inherited;
    unsigned depth = 0;
  };
  using Visited = std::unordered_set<ObjRef, ObjRefHash>;
  // Takes one node: a page (or a node without kids) goes to `list`, true; a
  // node's kids go onto `stack`, last kid first.
  bool walk_step(TreeFrame f, Visited& visited, PageList& list, std::vector<TreeFrame>& stack, bool keep);
  // The walk of a large tree with its subtrees on the pool's threads; false,
  // and `list` untouched, when that would not give the one-thread walk's list.
  bool walk_page_tree_split(const Object& top, PageList& list, size_t threads, bool keep);
  void pages_from_scan(PageList& list);
  void inherit(const Dict& d, Inherited& inh);
  // inherit() without the resources.
  void inherit_boxes(const Dict& d, Inherited& inh);
  // The node's own /Resources dictionary, when it has one.
  std::optional<Dict> own_resources(const Dict& d);
  // `own`: the page's own resources, in place of the inherited ones.
  PageRec page_record(Dict d, const Inherited& inh, std::optional<ObjRef> ref, std::optional<Dict> own = std::nullopt);

  std::optional<Decryptor> decryptor_;
  Bytes bytes_;
  std::shared_ptr<const Xref> xref_;
  std::shared_ptr<const HeaderIndex> headers_;
  Version version_;
  // Never decrypted: the handler's own dictionary (ISO 32000-1 7.6.1).
  std::optional<uint32_t> encrypt_num_;
  bool encryption_ignored_ = false;

  std::unordered_map<ObjRef, std::shared_ptr<const Object>, ObjRefHash> cache_;
  std::unordered_set<uint32_t, FxHash> in_progress_;
  std::unordered_map<uint32_t, std::shared_ptr<const ObjStm>, FxHash> objstm_cache_;
  // Shared with every document of the same seed, made by the first seed().
  std::shared_ptr<SharedObjStms> shared_objstms_;
  // Makes shared_objstms_ when there is none, holding the streams decoded so far.
  void share_objstms();
  std::shared_ptr<const PageList> pages_;
  bool pages_recovered_ = false;
};

// The header version from the first 1024 bytes; 1.4 when it cannot be read.
Version header_version(ByteSpan file);

}  // namespace quorvel::core
