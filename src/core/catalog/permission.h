// Signature dictionaries (ISO 32000-1 12.8.1) and the catalogue's /Perms,
// read as data: nothing here is verified.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

class Document;

struct Signature {
  std::optional<std::string> filter, sub_filter;
  std::vector<std::pair<uint64_t, uint64_t>> byte_range;
  ByteVec contents;
  std::optional<std::string> name, signing_time, location, reason, contact_info;

  // The dictionary's own entries; no reference is followed.
  static Signature from_dict(const Dict& d);
  bool operator==(const Signature&) const = default;
};

struct PermissionHandlers {
  std::optional<Signature> doc_mdp, usage_rights;
  bool operator==(const PermissionHandlers&) const = default;
};

std::optional<PermissionHandlers> permission_handlers_with(ObjectSource& src, const Dict& trailer);
std::optional<PermissionHandlers> permission_handlers(Document& doc);

}  // namespace quorvel::core
