// The filter chain: the one place where stream data is turned from its
// stored form into its decoded bytes. DCT and JPEG 2000 data come back still
// encoded; the data is already decrypted, so Crypt passes it through.
#pragma once

#include <optional>

#include "core/bytes.h"
#include "core/error.h"
#include "core/object.h"
#include "core/parser.h"
#include "core/source.h"

namespace quorvel::core::filters {

inline constexpr size_t kMaxFilters = 32;

// The stream's data through /Filter and /DecodeParms, indirect values looked
// up through resolver. A stream without filters gives its stored bytes,
// shared rather than copied. The stream is not changed.
Result<Bytes> decode_stream(const Stream& stream, Resolve& resolver);

// A copy of value with a chain of up to 31 references followed; none for an
// absent value, a failed lookup or a longer chain.
std::optional<Object> resolve_value(const Object* value, Resolve& resolver);

// dict with each value passed through resolve_value one level deep; values
// that resolve to nothing become Null.
Dict resolve_dict_values(const Dict& dict, Resolve& resolver);

// The name of the last filter of the stream dictionary's chain, or none.
// Never fails: lookups that fail are passed over.
std::optional<Name> trailing_filter_with(ObjectSource& source, const Dict& dict);
// With propagate, a failed lookup ends the query with the source's error.
Result<std::optional<Name>> read_trailing_filter(ObjectSource& source, const Dict& dict, bool propagate);

}  // namespace quorvel::core::filters
