// Watermarks: the first page of an overlay document, made one Form XObject,
// painted over (or beneath) every page of a base document. Each page gets
// the form in its resources under a name no page uses yet, and its content
// is wrapped between two small streams that save the graphics state and
// paint the form. Either an incremental update of the base or a fresh file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/document.h"
#include "write/error.h"
#include "write/writer.h"

namespace quorvel::write {

inline constexpr std::string_view kWatermarkName = "QuorvelWatermark";

// "QuorvelWatermark", or that name followed by 2, 3, ... when pages use it.
Result<std::string> free_form_name(core::Document& base, std::span<const core::Page> pages);
// The content before and after the page's own.
std::pair<std::string, std::string> wrapper_streams(std::string_view name, bool under);

// The base bytes followed by one update section.
Result<core::ByteVec> watermark_placed(core::Document& base, core::Document& overlay, bool under);
// A fresh file with everything the base's catalog and /Info reach.
Result<core::ByteVec> watermark_rewrite_placed(core::Document& base, core::Document& overlay,
                                               const WriteOptions& options, bool under);

}  // namespace quorvel::write
