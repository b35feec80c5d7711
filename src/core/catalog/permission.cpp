/*
 * Reads the signature dictionaries under the catalog's /Perms entry as plain data.
 * permission_handlers_with resolves /Perms and hands each of two keys to signature_at, which
 * resolves the dictionary and passes it to Signature::from_dict. From there no object source is
 * available, so the fields are taken from the dictionary as stored.
 */
#include "core/catalog/permission.h"

#include "core/document.h"
#include "core/immediate.h"
#include "core/tree.h"

namespace quorvel::core {
namespace {

std::optional<std::string> direct_name(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  const Name* n = v ? v->as_name() : nullptr;
  if (!n) return std::nullopt;
  return n->str();
}

std::optional<std::string> direct_text(const Dict& d, std::string_view key) {
  const Object* v = d.get(key);
  const ByteVec* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  return decode_text_string(*s);
}

// None when the key is absent or does not lead to a dictionary.
std::optional<Signature> signature_at(ObjectSource& src, const Dict& perms, std::string_view key) {
  const Object* v = perms.get(key);
  if (!v) return std::nullopt;
  auto d = tree::resolved_dict(src, *v);
  if (!d) return std::nullopt;
  return Signature::from_dict(*d);
}

}  // namespace

Signature Signature::from_dict(const Dict& d) {
  Signature s;
  s.filter = direct_name(d, "Filter");
  s.sub_filter = direct_name(d, "SubFilter");
  if (const Array* a = d.get_array("ByteRange")) {
    // Takes offset and length in pairs: 0 100 200 50 7 gives (0, 100) and (200, 50), and the odd 7
    // is dropped. The first negative or non-integer pair ends the loop, keeping those before it.
    for (size_t i = 0; i + 1 < a->size(); i += 2) {
      auto off = (*a)[i].as_int(), len = (*a)[i + 1].as_int();
      if (!off || !len || *off < 0 || *len < 0) break;
      s.byte_range.emplace_back(static_cast<uint64_t>(*off), static_cast<uint64_t>(*len));
    }
  }
  if (const Object* c = d.get("Contents"))
    if (const ByteVec* b = c->as_string()) s.contents = *b;
  s.name = direct_text(d, "Name");
  s.signing_time = direct_text(d, "M");
  s.location = direct_text(d, "Location");
  s.reason = direct_text(d, "Reason");
  s.contact_info = direct_text(d, "ContactInfo");
  return s;
}

std::optional<PermissionHandlers> permission_handlers_with(ObjectSource& src, const Dict& trailer) {
  auto cat = tree::catalog_with(src, trailer);
  if (!cat) return std::nullopt;
  const Object* p = cat->get("Perms");
  if (!p) return std::nullopt;
  auto perms = tree::resolved_dict(src, *p);
  if (!perms) return std::nullopt;
  // Either member may be none, and the result is still present when both are.
  return PermissionHandlers{signature_at(src, *perms, "DocMDP"), signature_at(src, *perms, "UR3")};
}

std::optional<PermissionHandlers> permission_handlers(Document& doc) {
  Immediate src(doc);
  return permission_handlers_with(src, doc.trailer());
}

}  // namespace quorvel::core
