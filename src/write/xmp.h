// The XMP packet (ISO 16684-1) of a document's metadata: Dublin Core title,
// creator and description, the PDF schema's keywords and producer, the XMP
// basic creator tool and dates; only the properties that have values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "write/metadata.h"

namespace quorvel::write::xmp {

std::string packet(const pdf::Metadata& m);

// XML character escaping of a value. Characters XML 1.0 does not allow (C0
// controls other than TAB, LF and CR, U+FFFE, U+FFFF) are dropped, so the
// packet stays well-formed.
std::string escape(std::string_view text);
// The same characters dropped, nothing escaped (for an XML writer that
// escapes by itself).
std::string clean(std::string_view text);

// The base packet with the metadata's properties set in place (element or
// attribute form), every other schema and property kept; none when the
// packet does not parse as XML holding an rdf:RDF element.
std::optional<std::string> refresh(std::string_view base_packet, const pdf::Metadata& m);

}  // namespace quorvel::write::xmp
