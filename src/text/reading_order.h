// The order in which a page's spans come back.
#pragma once

#include <cstdint>

namespace quorvel::text {

enum class ReadingOrder : uint8_t {
  Content,        // as the content stream shows them
  StructureTree,  // by the logical structure tree
  Geometric,      // content order here; the layout analysis reorders by position
};

}  // namespace quorvel::text
