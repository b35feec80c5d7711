// The state of one asynchronously opened document, shared by every handle:
// the byte source, the head and tail facts, the merged cross-reference index
// and trailer, the sections met, the security handler, the flattened pages,
// and the two caches of object access. Everything but the caches is written
// by the open flow before the first handle is handed out, and only read
// afterwards; the caches have their own locks, held for one lookup or insert.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "aio/backend.h"
#include "aio/error.h"
#include "aio/fetcher.h"
#include "aio/http/transfer.h"
#include "core/catalog/page_label.h"
#include "core/crypt.h"
#include "core/document.h"
#include "core/geom.h"
#include "core/hash.h"
#include "core/linearization.h"
#include "core/object.h"
#include "core/oc.h"
#include "core/structure.h"
#include "core/xref.h"

namespace quorvel::aio {

using Span = std::pair<uint64_t, uint64_t>;

struct SectionRecord {
  core::Dict trailer;
  uint64_t start = 0;
  uint64_t data_end = 0;
  size_t entries = 0;
  uint64_t trailer_start = 0;
  uint64_t trailer_end = 0;
  core::SectionKind kind = core::SectionKind::Table;
};

struct PageRecord {
  std::optional<core::ObjRef> r;
  core::Dict dict;
  core::Dict resources;
  std::optional<core::Rect> media_box, crop_box, bleed_box, trim_box, art_box;
  std::optional<int32_t> rotate;
};

// One decoded object stream with where it lies in the file.
struct ObjStmCache {
  core::ObjStm members;
  core::ObjRef stream_ref;
  Span span;

  // The member the header names `num`, with its span in the decoded data
  // (core::ObjStm::member_named).
  core::Result<std::pair<core::Object, Span>> member(uint32_t num, uint16_t gen, uint32_t index) const;
};

struct StartXref {
  uint64_t keyword_start = 0, keyword_end = 0, offset = 0;
};

struct DocumentInner {
  BackendPtr backend;
  uint64_t len = 0;
  core::Version version;
  std::optional<Span> header;
  std::optional<core::Linearization> linearization;
  StartXref startxref;
  std::optional<Span> eof;
  core::XrefEntries xref;
  core::Dict trailer;
  Span trailer_span;
  std::vector<SectionRecord> sections;
  // Set at most once by the open flow, before the document is shared.
  std::optional<core::Decryptor> decryptor;
  std::optional<uint32_t> encrypt_num;  // the handler's own dictionary stays as stored
  std::optional<std::vector<PageRecord>> pages;

  mutable std::mutex object_mu;  // "object cache mutex"
  mutable std::unordered_map<core::ObjRef, std::shared_ptr<const core::Object>, core::ObjRefHash> objects;
  mutable std::mutex objstm_mu;
  mutable std::unordered_map<uint32_t, std::shared_ptr<const ObjStmCache>, core::FxHash> objstms;

  Fetcher fetcher() const { return Fetcher(backend, len); }
  void clear_caches() const;
  void cache_object(core::ObjRef ref, const core::Object& obj) const;
};

// A handle to one open document; copies share the state and may be used
// from any thread at once. Each operation takes the caller's stop token:
// once a stop is requested it ends at its next fetch as cancelled and puts
// nothing into either cache.
class AsyncDocument {
 public:
  // The smallest window an object is parsed from, and the largest.
  static constexpr uint64_t kFirstObjectWindow = 2048;
  static constexpr uint64_t kMaxWindow = uint64_t{1} << 28;
  // Loads nested inside one request (an indirect /Length, filter values, an
  // object stream's /N) stop at this depth, refused like a cycle.
  static constexpr size_t kMaxChain = 32;

  static Result<AsyncDocument> from_backend(BackendPtr backend, std::string_view password, std::stop_token stop = {});
  static Result<AsyncDocument> open_with_password(const std::string& path, std::string_view password,
                                                  std::stop_token stop = {});
  static Result<AsyncDocument> from_bytes_with_password(core::Bytes bytes, std::string_view password,
                                                        std::stop_token stop = {});
  static Result<AsyncDocument> open_url_with_headers(std::string_view url, std::vector<http::Header> headers,
                                                     std::string_view password, std::stop_token stop = {});
  // Over a state built elsewhere (tests); nothing is read.
  explicit AsyncDocument(std::shared_ptr<DocumentInner> inner) : inner_(std::move(inner)) {}

  Result<core::Object> get_object(core::ObjRef ref, std::stop_token stop = {}) const;
  // Never a reference: a missing or unreadable link reads as null; a cycle
  // or 32 links in a row fail.
  Result<core::Object> resolve(const core::Object& obj, std::stop_token stop = {}) const;
  Result<core::Bytes> decode_stream(const core::Stream& stream, std::stop_token stop = {}) const;
  // The object at a byte offset: its span and the object (decrypted).
  Result<std::tuple<uint64_t, uint64_t, core::Object>> parse_in_file(uint64_t offset, std::stop_token stop = {}) const;
  Result<std::shared_ptr<const ObjStmCache>> objstm(uint32_t num, std::stop_token stop = {}) const;

  // Lenient readers: anything absent, unusable or unreadable reads as none.
  std::optional<std::string> meta_string(const core::Dict& dict, std::string_view key, std::stop_token stop = {}) const;
  std::optional<std::vector<core::PageLabel>> page_labels(std::stop_token stop = {}) const;
  std::optional<core::structure::StructureTree> structure_tree(std::stop_token stop = {}) const;
  std::optional<core::oc::OcState> oc_state(std::stop_token stop = {}) const;

  std::optional<PageRecord> page_record(size_t index) const;
  size_t page_count() const { return inner_->pages ? inner_->pages->size() : 0; }

  const DocumentInner& inner() const { return *inner_; }
  const std::shared_ptr<DocumentInner>& shared() const { return inner_; }

 private:
  std::shared_ptr<DocumentInner> inner_;
};

}  // namespace quorvel::aio
