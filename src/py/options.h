// Option values from Python names, refused with the module's fixed messages
// so that every method taking the same option accepts the same inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "render/encode/encode.h"
#include "render/render.h"
#include "text/reading_order.h"
#include "write/pdf.h"

namespace quorvel::py {

// "none", "fast", "default" or "best", exactly; otherwise ValueError.
render::PngCompression png_compression_from_str(std::string_view text);

// Checks the compression, then the quality (1 to 100), then the format name
// (any ASCII case), stopping at the first failure with its ValueError.
render::ImageFormat image_format_from_str(std::string_view format, std::string_view compression,
                                          int64_t quality);

// A page-size name or <width>x<height>; otherwise PdfError (as a
// DeferredPdfError) naming the input and the accepted forms, or ValueError
// for a side above 14,400 points.
quorvel::write::pdf::PageSize page_size_from_str(std::string_view text);

// ValueError when a side is above 14,400 points; `shown` names the size as
// the caller gave it.
void check_page_extent(double width, double height, const std::string& shown);

// Checks the scale (finite, above 0), then the fonts mode; without a mode or
// with "full" and no directory the quorvel_fonts package is asked for one.
// The optional-content state and the render cache stay empty.
render::RenderOptions resolve_render_options(const std::optional<std::string>& fonts,
                                             const std::optional<std::string>& font_dir, float scale);

// "content", "structure-tree" or "geometric", exactly; otherwise ValueError.
text::ReadingOrder reading_order_from_str(std::string_view text);

}  // namespace quorvel::py
