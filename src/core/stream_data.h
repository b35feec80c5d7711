// The decoded bytes that content interpreters and resource loaders consume:
// a page's whole content, one content stream, or any fully decoded stream.
#pragma once

#include <vector>

#include "core/bytes.h"
#include "core/document.h"
#include "core/error.h"
#include "core/object.h"
#include "core/source.h"

namespace quorvel::core {

// /Contents decoded: one stream, or an array's streams joined by LF. An
// array part that cannot be resolved or decoded is left out, its error added
// to `skipped` when given, so one bad part does not take the others' content
// with it; only when every stream part fails is the page's content an error
// (the first part's), as for a single stream. Missing and non-stream parts
// are skipped silently.
Result<Bytes> page_content_with(ObjectSource& source, const PageRec& page,
                                std::vector<Error>* skipped = nullptr);

// One content stream (page part, form, pattern, appearance) fully decoded.
Result<Bytes> content_stream_data_with(ObjectSource& source, const Stream& stream);

// Fully decoded data: a stream whose last filter is an image codec (DCT, JPX)
// is refused with UnsupportedFilter rather than handed back encoded.
Result<Bytes> decoded_stream_data_with(ObjectSource& source, const Stream& stream);

// page_content_with over the loaded document.
Result<Bytes> page_content(const PageRec& page, Document& doc, std::vector<Error>* skipped = nullptr);

}  // namespace quorvel::core
