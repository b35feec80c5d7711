// Drives the CMap parser and every lookup over the parsed result.
#include <cstddef>
#include <cstdint>

#include "core/cmap/cid_cmap.h"

using namespace quorvel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ByteSpan in(data, size);
  // A resolver that hands back a small parent exercises the chain paths.
  auto parent = std::make_shared<const cmap::CidCmap>(cmap::CidCmap::identity(false));
  auto m = cmap::CidCmap::parse_with(in, nullptr, [&](std::string_view) { return parent; });
  size_t pos = 0;
  while (pos < size) {
    auto [code, len] = m.code_at(in, pos);
    if (len == 0 || len > 4) __builtin_trap();
    (void)m.cid(code, static_cast<uint8_t>(len));
    pos += len;
  }
  uint64_t budget = 1 << 16;
  m.mappings([&](uint8_t, uint32_t low, uint32_t high, uint32_t) {
    if (high < low) __builtin_trap();
    if (budget) --budget;
  });
  return 0;
}
