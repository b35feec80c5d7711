/*
 * Reads file specifications, lists the document's attachments and supplies the byte, text and date
 * entry readers both rely on. embedded_files_with walks the name tree, turns each value into a
 * FileSpec and then takes type, size, dates and checksum from the dictionary of the stream it
 * refers to. The contents aren't decoded on that path; file_spec_data_with does so on request and
 * returns an error where the others give none.
 */
#include "core/catalog/embedded_file.h"

#include "core/document.h"
#include "core/immediate.h"
#include "core/tree.h"
#include "core/utf8.h"

namespace quorvel::core {
namespace {

// The stream dictionary an embedded-file reference names, fetched, not resolved.
std::optional<Dict> stream_dict(ObjectSource& src, ObjRef ref) {
  auto o = src.get(ref);
  if (!o) return std::nullopt;
  if (Stream* s = o->as_stream()) return std::move(s->dict);
  return std::nullopt;
}

}  // namespace

// text_entry and date_entry both start from these bytes, so a value that isn't a string gives none
// in all three.
std::optional<ByteVec> bytes_entry(ObjectSource& src, const Dict& d, std::string_view key) {
  auto v = tree::resolved_entry(src, d, key);
  if (!v) return std::nullopt;
  if (ByteVec* s = std::get_if<ByteVec>(&v->value())) return std::move(*s);
  return std::nullopt;
}

std::optional<std::string> text_entry(ObjectSource& src, const Dict& d, std::string_view key) {
  auto b = bytes_entry(src, d, key);
  if (!b) return std::nullopt;
  return decode_text_string(*b);
}

std::optional<Date> date_entry(ObjectSource& src, const Dict& d, std::string_view key) {
  auto b = bytes_entry(src, d, key);
  // Checked first, so bytes that aren't valid UTF-8 don't reach the date parser.
  if (!b || !is_valid_utf8(*b)) return std::nullopt;
  return Date::parse_pdf(*b);
}

// A bare string is a whole specification and fills only file. Otherwise the value must be a
// dictionary, whose missing or mistyped entries just leave their fields unset.
std::optional<FileSpec> file_spec_with(ObjectSource& src, const Object& obj) {
  auto r = src.resolve(obj);
  if (!r) return std::nullopt;
  FileSpec spec;
  if (ByteVec* s = std::get_if<ByteVec>(&r->value())) {
    spec.file = std::move(*s);
    return spec;
  }
  const Dict* d = r->as_dict();
  if (!d) return std::nullopt;
  // The keys are tried in the order listed and the first that holds a reference wins: with /F 13 0
  // R and /UF 12 0 R, ref becomes 12 0. A key with any other value is passed over.
  if (const Object* ef = d->get("EF"))
    if (auto files = tree::resolved_dict(src, *ef))
      for (std::string_view key : {"UF", "F", "DOS", "Mac", "Unix"})
        if (const Object* v = files->get(key); v && v->as_ref()) {
          spec.ref = v->as_ref();
          break;
        }
  spec.file = bytes_entry(src, *d, "F");
  spec.unicode_file = text_entry(src, *d, "UF");
  spec.description = text_entry(src, *d, "Desc");
  if (auto fs = tree::resolved_entry(src, *d, "FS"))
    if (const Name* n = fs->as_name()) spec.file_system = n->str();
  if (auto v = tree::resolved_entry(src, *d, "V")) spec.volatile_ = v->as_bool().value_or(false);
  return spec;
}

Result<Bytes> file_spec_data_with(ObjectSource& src, const FileSpec& spec) {
  // A specification without an embedded stream is reported as a missing /EF, a failed fetch passes
  // on its own error, and an object of another kind gives a type mismatch naming what was found.
  if (!spec.ref) return fail(Error(err::MissingKey{"EF"}));
  auto o = src.get(*spec.ref);
  if (!o) return fail(std::move(o.error()));
  const Stream* s = o->as_stream();
  if (!s) return fail(Error(err::TypeMismatch{"stream", o->type_name()}));
  return src.stream_data(*s);
}

std::vector<EmbeddedFile> embedded_files_with(ObjectSource& src, const Dict& trailer) {
  std::vector<EmbeddedFile> out;
  auto root = names::name_tree_root_with(src, trailer, names::NameTree::EmbeddedFiles);
  if (!root) return out;
  for (auto& [key, value] : tree::entries<ByteVec>(src, *root)) {
    auto spec = file_spec_with(src, value);
    if (!spec) continue;
    // From here on the attachment is listed even if its stream can't be read; then only the fields
    // taken from the stream stay empty.
    EmbeddedFile f;
    f.name = decode_text_string(key);
    if (spec->ref)
      if (auto sd = stream_dict(src, *spec->ref)) {
        if (auto sub = tree::resolved_entry(src, *sd, "Subtype"))
          if (const Name* n = sub->as_name()) f.mime = n->str();
        if (const Object* p = sd->get("Params"))
          if (auto params = tree::resolved_dict(src, *p)) {
            // Negative sizes are ignored, because the cast would turn -1 into
            // 18446744073709551615.
            if (auto size = tree::resolved_entry(src, *params, "Size"))
              if (auto n = size->as_int(); n && *n >= 0) f.size = static_cast<uint64_t>(*n);
            f.created = date_entry(src, *params, "CreationDate");
            f.modified = date_entry(src, *params, "ModDate");
            f.checksum = bytes_entry(src, *params, "CheckSum");
          }
      }
    // Moved only now, since the steps above still read spec->ref.
    f.spec = std::move(*spec);
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<EmbeddedFile> embedded_files(Document& doc) {
  Immediate src(doc);
  return embedded_files_with(src, doc.trailer());
}

Result<Bytes> file_spec_data(Document& doc, const FileSpec& spec) {
  Immediate src(doc);
  return file_spec_data_with(src, spec);
}

}  // namespace quorvel::core
