// The XMP packet (ISO 16684-1) of a document's metadata: Dublin Core title,
// creator and description, the PDF schema's keywords and producer, the XMP
// basic creator tool and dates; only the properties that have values.
#pragma once

#include <string>
#include <string_view>

#include "write/metadata.h"

namespace quorvel::write::xmp {

std::string packet(const pdf::Metadata& m);

// XML character escaping of a value. Characters XML 1.0 does not allow (C0
// controls other than TAB, LF and CR, U+FFFE, U+FFFF) are dropped, so the
// packet stays well-formed.
std::string escape(std::string_view text);

}  // namespace quorvel::write::xmp
