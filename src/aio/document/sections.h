// One cross-reference section read from a window of bytes at its offset,
// without knowing its length: the window doubles while a parse cannot tell
// whether the window cut the section short.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

#include "aio/error.h"
#include "aio/fetcher.h"
#include "core/object.h"
#include "core/xref.h"

namespace quorvel::aio {

struct ParsedSection {
  std::optional<uint64_t> prev;
  std::optional<uint64_t> xref_stm;
  std::vector<std::pair<uint32_t, core::XrefEntry>> entries;
  core::Dict trailer;
  uint64_t start = 0;
  uint64_t data_end = 0;
  size_t entry_count = 0;
  uint64_t trailer_start = 0;
  uint64_t trailer_end = 0;
  core::SectionKind kind = core::SectionKind::Table;
};

// need: the window a stream section's direct /Length calls for, when known.
struct Incomplete {
  uint64_t need = 0;
};
using WindowOutcome = std::variant<ParsedSection, Incomplete, core::Error>;

inline constexpr uint64_t kFirstSectionWindow = 4096;

// The section in window (which starts at offset); at_end: the window reaches
// the end of the document, whose length is doc_len.
WindowOutcome parse_section_window(core::ByteSpan window, uint64_t offset, uint64_t doc_len, bool at_end);

Result<ParsedSection> parse_section_at(const Fetcher& fetcher, uint64_t offset, std::stop_token stop);

}  // namespace quorvel::aio
