#include "write/operations.h"

#include <algorithm>
#include <string>

#include "write/importer.h"
#include "write/oc_carry.h"

namespace quorvel::write {
namespace {

using core::Dict;
using core::Name;
using core::Object;
using core::ObjRef;

Writer writer_with(const WriteOptions& options) {
  Writer w;
  w.options = options;
  return w;
}

// Whether the trailer names encryption that the source was opened under; an
// /Encrypt that named no dictionary was read as absent.
bool names_encryption(const core::Document& doc) {
  const Object* enc = doc.trailer().get("Encrypt");
  return enc && !enc->is_null() && !doc.encryption_ignored();
}

// Without a security handler an encrypted source reads as garbage.
Result<void> check_readable(core::Document& doc) {
  if (names_encryption(doc) && !doc.decryptor()) return fail(err::EncryptedSource{});
  return {};
}

// A page of the source's list where it lies, instead of a copy of its
// record; out of range, the error of Document::page.
Result<Importer::PageIn> listed_page(core::Document& doc, size_t index) {
  const core::PageList& list = doc.pages_read_once();
  if (index < list.size()) return Importer::PageIn{&list[index], index};
  auto rec = doc.page(index);
  return fail(rec ? Error::other("the page list changed while it was read") : core_error(rec.error()));
}

// The pages [start, end) as fetch_page_run gives them, where they lie.
Result<std::vector<Importer::PageIn>> listed_run(core::Document& doc, size_t start, size_t end) {
  std::vector<Importer::PageIn> out;
  if (end > start) out.reserve(end - start);
  for (size_t i = start; i < end; ++i) {
    auto rec = listed_page(doc, i);
    if (!rec) return fail(std::move(rec.error()));
    out.push_back(*rec);
  }
  return out;
}

// The selected pages of one source under `node`, their references appended
// to `kids`.
Result<void> import_pages(Writer& w, core::Document& doc, std::span<const Importer::PageIn> records, ObjRef node,
                          std::vector<ObjRef>& kids, OcCarry& oc, std::shared_ptr<const RefSet> tree = nullptr) {
  Importer imp(w, doc);
  imp.select_pages(records, std::move(tree));
  for (const Importer::PageIn& rec : records) {
    auto r = imp.page_in(rec, node);
    if (!r) return fail(std::move(r.error()));
    kids.push_back(*r);
  }
  oc.add(doc, imp, w);
  return {};
}

// A copy of a flat page tree: the selected pages under node 1.
Result<core::ByteVec> copy_pages(core::Document& doc, std::span<const Importer::PageIn> records,
                                 const WriteOptions& options, std::shared_ptr<const RefSet> tree = nullptr) {
  Writer w = writer_with(options);
  ObjRef node = w.reserve();
  std::vector<ObjRef> kids;
  kids.reserve(records.size());
  OcCarry oc;
  if (auto r = import_pages(w, doc, records, node, kids, oc, std::move(tree)); !r) return fail(std::move(r.error()));
  auto root = page_tree_catalog(w, node, kids, oc.properties());
  if (!root) return fail(std::move(root.error()));
  return std::move(w).finish(*root);
}

// What /Root and /Info reach, copied by the importer into `w`; the new root.
Result<ObjRef> rewrite_objects(Writer& w, core::Document& doc, Importer& imp) {
  // Each object is copied once and never looked at again in the writer.
  w.spell_on_fill = true;
  imp.copy_whole();
  std::optional<ObjRef> info;
  if (const Object* i = doc.trailer().get("Info"); i && i->as_ref()) info = imp.reference(*i->as_ref());
  auto root = copy_catalog(w, doc, imp);
  if (!root) return fail(std::move(root.error()));
  if (auto r = imp.finish(); !r) return fail(std::move(r.error()));
  w.info = info;
  return *root;
}

Result<core::ByteVec> rewrite_with(Writer& w, core::Document& doc, Importer& imp) {
  auto root = rewrite_objects(w, doc, imp);
  if (!root) return fail(std::move(root.error()));
  return std::move(w).finish(*root);
}

}  // namespace

Result<void> check_not_encrypted(core::Document& doc) {
  if (names_encryption(doc)) {
    return fail(Error::other("cannot write a new file from an encrypted document; decrypt it first"));
  }
  return {};
}

namespace {

// The reserved node as one flat /Pages node over `kids`.
Result<void> fill_page_tree(Writer& w, ObjRef node, std::span<const ObjRef> kids) {
  core::Array list;
  list.reserve(kids.size());
  for (ObjRef k : kids) list.emplace_back(k);
  Dict pages;
  pages.insert(Name("Type"), Object::name("Pages"));
  pages.insert(Name("Kids"), Object(std::move(list)));
  pages.insert(Name("Count"), Object(static_cast<int64_t>(kids.size())));
  return w.fill(node, Object(std::move(pages)));
}

}  // namespace

namespace {

// What a stream's dictionary says of its data, not of the object.
bool data_key(std::string_view key) {
  return key == "Length" || key == "Filter" || key == "DecodeParms" || key == "DL" || key == "F" ||
         key == "FFilter" || key == "FDecodeParms";
}

// The entries the reader takes for the catalog: those of the dictionary
// /Root names, or of a stream's dictionary without what describes its
// data; none when /Root names no dictionary at all (a string, a null).
std::optional<Dict> catalog_entries(core::Document& doc, const Object& root) {
  std::shared_ptr<const Object> hold;
  auto held = doc.resolve_view(root, hold);
  if (!held) return std::nullopt;
  if (const Dict* d = (*held)->as_dict()) return *d;
  const core::Stream* s = (*held)->as_stream();
  if (!s) return std::nullopt;
  Dict d;
  for (const auto& e : s->dict) {
    if (!data_key(e.key.view())) d.insert(e.key, e.value);
  }
  return d;
}

}  // namespace

Result<ObjRef> rebuilt_page_tree(Writer& w, core::Document& doc, Importer& imp, const Object& root) {
  const std::shared_ptr<const core::PageList> pages = doc.pages_for_one_pass();
  const core::PageList& list = *pages;
  ObjRef node = w.reserve();
  const std::optional<ObjRef> root_ref = root.as_ref();
  // Every page has its number before anything is copied, so what the
  // catalog reaches (outlines, annotations) lands on these pages.
  std::vector<ObjRef> kids;
  kids.reserve(list.size());
  bool root_is_page = false;
  for (const core::PageRec& rec : list) {
    kids.push_back(rec.page_ref ? imp.reference(*rec.page_ref) : w.reserve());
    root_is_page = root_is_page || (root_ref && rec.page_ref == *root_ref);
  }
  for (size_t i = 0; i < list.size(); ++i) {
    const core::PageRec& rec = list[i];
    Dict page = Importer::self_contained(rec);
    // A page's own resource dictionary stays shared where it was: the
    // record holds a copy of it, which each page would otherwise carry.
    if (const Object* own = rec.dict.get("Resources"); own && own->as_ref()) {
      std::shared_ptr<const Object> hold;
      if (auto r = doc.resolve_view(*own, hold); r && (*r)->as_dict()) page.insert(Name("Resources"), *own);
    }
    auto it = rec.page_ref ? imp.overrides.find(*rec.page_ref) : imp.overrides.end();
    Dict* edited = it != imp.overrides.end() ? it->second.as_dict() : nullptr;
    if (edited) {
      // The caller's edit of the page stands; only what it inherits is added.
      for (const auto& e : page) {
        if (edited->contains(e.key.view())) continue;
        auto v = imp.copy(e.value);
        if (!v) return fail(std::move(v.error()));
        edited->insert(e.key, std::move(*v));
      }
      edited->insert(Name("Parent"), Object(node));
      continue;
    }
    auto copied = imp.copy_dict(page);
    if (!copied) return fail(std::move(copied.error()));
    copied->insert(Name("Parent"), Object(node));
    if (rec.page_ref) {
      imp.overrides.insert_or_assign(*rec.page_ref, Object(std::move(*copied)));
    } else if (auto r = w.fill(kids[i], Object(std::move(*copied))); !r) {
      return fail(std::move(r.error()));
    }
  }
  if (auto r = fill_page_tree(w, node, kids); !r) return fail(std::move(r.error()));
  // The catalog keeps everything but its /Pages; a /Root that names a page
  // leaves that page where it is and gets a catalog of its own.
  Dict catalog;
  if (!root_is_page) catalog = catalog_entries(doc, root).value_or(Dict());
  catalog.remove("Pages");
  auto copied = imp.copy_dict(catalog);
  if (!copied) return fail(std::move(copied.error()));
  copied->insert(Name("Type"), Object::name("Catalog"));
  copied->insert(Name("Pages"), Object(node));
  if (root_is_page || !root_ref) return w.put(Object(std::move(*copied)));
  imp.overrides.insert_or_assign(*root_ref, Object(std::move(*copied)));
  return imp.reference(*root_ref);
}

Result<ObjRef> copy_catalog(Writer& w, core::Document& doc, Importer& imp) {
  const Object* root = doc.trailer().get("Root");
  if (!root || !(root->as_ref() || root->as_dict())) return fail(err::NoRoot{});
  // Mapped before anything the catalog reaches.
  if (auto r = root->as_ref()) imp.reference(*r);
  return rebuilt_page_tree(w, doc, imp, *root);
}

Result<ObjRef> page_tree_catalog(Writer& w, ObjRef node, std::span<const ObjRef> kids,
                                 std::optional<Object> oc_properties) {
  if (kids.empty()) return fail(Error::other("a document needs at least one page"));
  if (auto r = fill_page_tree(w, node, kids); !r) return fail(std::move(r.error()));
  Dict catalog;
  catalog.insert(Name("Type"), Object::name("Catalog"));
  catalog.insert(Name("Pages"), Object(node));
  if (oc_properties) catalog.insert(Name("OCProperties"), std::move(*oc_properties));
  return w.put(Object(std::move(catalog)));
}

namespace {

// The pages one merge input contributes, under `node`.
Result<void> merge_input(Writer& w, const MergeInput& in, ObjRef node, std::vector<ObjRef>& kids, OcCarry& oc) {
  core::Document& doc = *in.doc;
  if (auto r = check_not_encrypted(doc); !r) return r;
  std::vector<Importer::PageIn> records;
  if (in.pages) {
    records.reserve(in.pages->size());
    for (size_t i : *in.pages) {
      auto rec = listed_page(doc, i);
      if (!rec) return fail(std::move(rec.error()));
      records.push_back(*rec);
    }
  } else {
    auto all = listed_run(doc, 0, doc.pages_read_once().size());
    if (!all) return fail(std::move(all.error()));
    records = std::move(*all);
  }
  // One importer per input: its pages share their copied resources.
  return import_pages(w, doc, records, node, kids, oc);
}

}  // namespace

Error merge_input_error(size_t index, const Error& e) {
  return Error::other("merge input " + std::to_string(index) + ": " + e.display());
}

Result<core::ByteVec> merge_documents(std::span<const MergeInput> inputs, const WriteOptions& options) {
  Writer w = writer_with(options);
  ObjRef node = w.reserve();
  std::vector<ObjRef> kids;
  OcCarry oc;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (auto r = merge_input(w, inputs[i], node, kids, oc); !r) return fail(merge_input_error(i, r.error()));
  }
  auto root = page_tree_catalog(w, node, kids, oc.properties());
  if (!root) return fail(std::move(root.error()));
  return std::move(w).finish(*root);
}

Result<std::vector<PageRun>> split_runs(core::Document& doc, uint64_t every) {
  if (every == 0) return fail(Error::other("every must be at least 1 page per part"));
  if (auto r = check_not_encrypted(doc); !r) return fail(std::move(r.error()));
  // The parts copy the pages from their records.
  const size_t n = doc.pages_read_once().size();
  std::vector<PageRun> runs;
  for (uint64_t start = 0; start < n; start += every) {
    runs.push_back(PageRun{static_cast<size_t>(start), static_cast<size_t>(std::min<uint64_t>(n, start + every))});
    if (every > n - start) break;
  }
  return runs;
}

Result<std::vector<core::ByteVec>> split_document(core::Document& doc, uint64_t every, const WriteOptions& options) {
  auto runs = split_runs(doc, every);
  if (!runs) return fail(std::move(runs.error()));
  std::vector<core::ByteVec> parts;
  parts.reserve(runs->size());
  // The tree is walked once for all parts, not once per part.
  auto tree = page_tree_refs(doc);
  for (const PageRun& run : *runs) {
    auto part = split_part(doc, run.start, run.end, options, tree);
    if (!part) return fail(std::move(part.error()));
    parts.push_back(std::move(*part));
  }
  return parts;
}

Result<core::ByteVec> split_part(core::Document& doc, size_t start, size_t end, const WriteOptions& options,
                                 std::shared_ptr<const RefSet> tree) {
  auto records = listed_run(doc, start, end);
  if (!records) return fail(std::move(records.error()));
  return copy_pages(doc, *records, options, std::move(tree));
}

Result<std::vector<core::Page>> fetch_page_run(core::Document& doc, size_t start, size_t end) {
  std::vector<core::Page> out;
  if (end > start) out.reserve(end - start);
  for (size_t i = start; i < end; ++i) {
    auto rec = doc.page(i);
    if (!rec) return fail(core_error(rec.error()));
    out.push_back(std::move(*rec));
  }
  return out;
}

Result<core::ByteVec> rewrite_into(Writer w, core::Document& doc) {
  if (auto r = check_not_encrypted(doc); !r) return fail(std::move(r.error()));
  Importer imp(w, doc);
  return rewrite_with(w, doc, imp);
}

Result<void> rewrite_into_with(Writer w, core::Document& doc, ByteSink& sink) {
  if (auto r = check_not_encrypted(doc); !r) return r;
  Importer imp(w, doc);
  auto root = rewrite_objects(w, doc, imp);
  if (!root) return fail(std::move(root.error()));
  return std::move(w).finish_into_with(*root, sink);
}

Result<core::ByteVec> decrypt_into(Writer w, core::Document& doc) {
  if (auto r = check_readable(doc); !r) return fail(std::move(r.error()));
  Importer imp(w, doc);
  return rewrite_with(w, doc, imp);
}

Result<core::ByteVec> rotate_rewrite(core::Document& doc, std::span<const size_t> pages, int32_t by,
                                     const WriteOptions& options) {
  if (by % 90 != 0) return fail(Error::other("rotation must be a multiple of 90 degrees"));
  Writer w = writer_with(options);
  if (auto r = check_not_encrypted(doc); !r) return fail(std::move(r.error()));
  Importer imp(w, doc);
  for (size_t index : pages) {
    auto rec = doc.page(index);
    if (!rec) return fail(core_error(rec.error()));
    if (!rec->page_ref) {
      return fail(Error::other("page " + std::to_string(index + 1) +
                               " is inlined into /Kids and cannot be edited in place; quorvel does not yet "
                               "restructure such pages to rotate them"));
    }
    int64_t angle = (static_cast<int64_t>(rec->rotation) + by) % 360;
    if (angle < 0) angle += 360;
    Dict d = rec->dict;
    // The page hangs under the rebuilt tree, not its old parent.
    d.remove("Parent");
    d.insert(Name("Rotate"), Object(angle));
    auto copied = imp.copy_dict(d);
    if (!copied) return fail(std::move(copied.error()));
    imp.overrides.insert_or_assign(*rec->page_ref, Object(std::move(*copied)));
  }
  return rewrite_with(w, doc, imp);
}

Result<core::ByteVec> encrypt_document(core::Document& doc, core::ByteSpan user_password,
                                       core::ByteSpan owner_password, const core::Permissions& permissions,
                                       const WriteOptions& options) {
  if (user_password.empty() && owner_password.empty()) {
    return fail(Error::other("user_password and owner_password cannot both be empty"));
  }
  auto made = core::Encryptor::aes256(user_password, owner_password, permissions);
  if (!made) return fail(core_error(made.error()));
  Writer w = writer_with(options);
  w.encryption = std::move(*made);
  return rewrite_into(std::move(w), doc);
}

}  // namespace quorvel::write
