// The linearization parameter dictionary (ISO 32000-1 Annex F), read from
// the file's first 1024 bytes on request.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace quorvel::core {

struct Linearization {
  double version = 0;
  uint64_t file_length = 0;
  std::vector<std::pair<uint64_t, uint64_t>> hint_streams;
  uint32_t first_page_object = 0;
  uint64_t first_page_end = 0;
  uint32_t page_count = 0;
  uint64_t main_xref_offset = 0;
  uint32_t first_page = 0;
};

std::optional<Linearization> linearization_dictionary(ByteSpan file);

}  // namespace quorvel::core
