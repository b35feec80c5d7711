// A finished canvas made into what a page needs: its content bytes and its
// /Resources, writing the font dictionaries (once per document through the
// font cache) and the image XObjects with their soft masks on the way.
#pragma once

#include <utility>
#include <vector>

#include "write/canvas.h"
#include "write/writer.h"

namespace quorvel::write {

using FontCache = std::vector<std::pair<font::Standard14, core::ObjRef>>;

std::pair<core::ByteVec, core::Dict> lower_canvas(Writer& w, canvas::CanvasParts parts, FontCache& fonts);

}  // namespace quorvel::write
