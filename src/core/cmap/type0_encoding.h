// The /Encoding of a Type 0 font (ISO 32000-1 9.7.6.2): a predefined CMap
// name or an embedded CMap stream, possibly built on others via /UseCMap.
#pragma once

#include <optional>
#include <string_view>

#include "core/cmap/cid_cmap.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core::cmap {

struct Type0Encoding {
  SharedCmap cmap;  // none with `recognised` means Identity: 2-byte codes = CIDs
  bool vertical = false;
  bool recognised = false;
};

// Never fails: an unreadable entry counts as absent.
Type0Encoding type0_encoding(ObjectSource& source, const Dict& font);

// A dictionary entry resolved through the source; absent, unreadable and
// Null all give none.
std::optional<Object> rv(ObjectSource& source, const Dict& dict, std::string_view key);

// The embedded-stream branch of type0_encoding.
Type0Encoding embedded_cmap(ObjectSource& source, const Stream& stream);

}  // namespace quorvel::core::cmap
