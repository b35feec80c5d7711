// Markdown text to blocks through cmark-gfm with exactly the table,
// strikethrough and task-list extensions. The parser allocates from a
// counted arena with a budget proportional to the text: cmark-gfm pads short
// table rows to the head's width inside the parser, so a few kilobytes can
// ask for gigabytes. Past the budget the parse stops with a write error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "markdown/block.h"
#include "write/error.h"

namespace quorvel::markdown {

struct Blocks {
  std::vector<block::Block> blocks;
  uint32_t skipped_html = 0;
  uint32_t dropped_links = 0;
};

// What the parser may allocate for a text of this many bytes.
size_t parse_budget(size_t text_bytes);
// Longer texts are refused before parsing: cmark-gfm aborts the process on
// a buffer of 1 GiB.
inline constexpr size_t kMaxMarkdownBytes = size_t{256} << 20;

write::Result<Blocks> read_blocks(std::string_view markdown);
// The same with an explicit budget in bytes (tests).
write::Result<Blocks> read_blocks(std::string_view markdown, size_t budget);

// The peak number of bytes the parser held for the last read on this thread.
size_t last_parse_peak();

}  // namespace quorvel::markdown
