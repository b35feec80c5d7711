// Whole-file operations: one or more loaded documents written afresh
// through the Importer: merge, split, rotate, rewrite, encrypt and decrypt.
// Nothing of a source is carried over implicitly: its cross-reference data,
// earlier updates, /ID, /Encrypt and every object the copied pages (or, when
// rewriting, the trailer's /Root and /Info) do not reach stay behind; a copy
// of pages keeps only the optional content they use, and names its
// destinations explicitly. Page
// counts are those of the page records, which a tree's /Count may overstate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/document.h"
#include "core/encrypt.h"
#include "write/error.h"
#include "write/importer.h"
#include "write/writer.h"

namespace quorvel::write {

struct MergeInput {
  core::Document* doc;
  std::optional<std::vector<size_t>> pages;  // every page when absent
};

// Pages [start, end).
struct PageRun {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const PageRun&) const = default;
};

// A source whose trailer names /Encrypt is refused by every operation that
// writes a new file, except decrypt: its protection would be dropped
// without anyone asking for it.
Result<void> check_not_encrypted(core::Document& doc);

// A failure of one input names it by its 0-based position.
Result<core::ByteVec> merge_documents(std::span<const MergeInput> inputs, const WriteOptions& options);
// "merge input {index}: {error}".
Error merge_input_error(size_t index, const Error& e);
Result<std::vector<PageRun>> split_runs(core::Document& doc, uint64_t every);
Result<std::vector<core::ByteVec>> split_document(core::Document& doc, uint64_t every, const WriteOptions& options);
// `tree`: page_tree_refs of the source, when several parts share one walk.
Result<core::ByteVec> split_part(core::Document& doc, size_t start, size_t end, const WriteOptions& options,
                                 std::shared_ptr<const RefSet> tree = nullptr);
Result<std::vector<core::Page>> fetch_page_run(core::Document& doc, size_t start, size_t end);
// Fills the reserved node with the flat page tree and appends the catalog,
// with the optional content the copied pages need when given.
Result<core::ObjRef> page_tree_catalog(Writer& w, core::ObjRef node, std::span<const core::ObjRef> kids,
                                       std::optional<core::Object> oc_properties = std::nullopt);

// The catalog `root` names (the trailer's /Root: a source reference already
// given to `imp`, or a dictionary written in the trailer) over a page tree
// rebuilt from the pages the reader read: one flat node, each page carrying
// what it inherits, so every /Count is true and no loop or dead kid of the
// source's tree is written back. A page the caller already overrode keeps
// its entries and gains only the inherited ones it lacks. Call after storing
// page overrides, before finishing. Returns the catalog's target (a fresh
// object when /Root names one of the pages or is direct).
Result<core::ObjRef> rebuilt_page_tree(Writer& w, core::Document& doc, Importer& imp, const core::Object& root);
// The catalog of a copy of the whole file, given its target through `imp`,
// with the rebuilt page tree. A direct /Root is the catalog; one that is a
// stream is written as its dictionary. Fails with NoRoot only when /Root is
// missing or neither a reference nor a dictionary. Call after storing page
// overrides, before finishing.
Result<core::ObjRef> copy_catalog(Writer& w, core::Document& doc, Importer& imp);

// Everything /Root and /Info reach, written into the writer.
Result<core::ByteVec> rewrite_into(Writer w, core::Document& doc);
// rewrite_into with the file written to `sink`.
Result<void> rewrite_into_with(Writer w, core::Document& doc, ByteSink& sink);
// The same for a source that may be encrypted and was opened with its
// password: it comes out in clear.
Result<core::ByteVec> decrypt_into(Writer w, core::Document& doc);
Result<core::ByteVec> rotate_rewrite(core::Document& doc, std::span<const size_t> pages, int32_t by,
                                     const WriteOptions& options);
// AES-256, revision 6. An empty owner password becomes a random one.
Result<core::ByteVec> encrypt_document(core::Document& doc, core::ByteSpan user_password,
                                       core::ByteSpan owner_password, const core::Permissions& permissions,
                                       const WriteOptions& options);

}  // namespace quorvel::write
