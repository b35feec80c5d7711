// ToUnicode parsing, then a lookup of every code the input's hex strings
// name and of codes around every range, checked against the file-order scan.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text/cmap.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  core::ByteSpan in(data, size);
  text::ToUnicode m = text::ToUnicode::parse(in);
  auto check = [&](uint32_t code) {
    std::string got;
    bool hit = m.lookup_into(code, got);
    // Single mappings take precedence over ranges, so the range scan below says nothing about such
    // a code.
    if (m.chars().contains(code)) return;
    // Where ranges overlap, the first in file order wins.
    const text::ToUnicode::Range* first = nullptr;
    for (const auto& r : m.ranges()) {
      if (r.low <= code && code <= r.high) {
        first = &r;
        break;
      }
    }
    if (hit != (first != nullptr)) __builtin_trap();
    if (first) {
      std::vector<uint16_t> units = first->dest;
      // Only the last UTF-16 unit advances, wrapping at 16 bits: with low 0x10 and destination
      // 0041, code 0x12 gives 0043. This needs a non-empty dest.
      units.back() = static_cast<uint16_t>(units.back() + (code - first->low));
      std::string want;
      text::cmap::append_utf16(want, units.data(), units.size());
      if (want != got) __builtin_trap();
    }
  };
  for (size_t i = 0; i < size; ++i) {
    if (data[i] != '<') continue;
    // An unclosed string runs to the end of the input.
    size_t j = i + 1;
    while (j < size && data[j] != '>') ++j;
    check(text::cmap::hex_code(in.subspan(i + 1, j - i - 1)).first);
  }
  size_t n = 0;
  for (const auto& r : m.ranges()) {
    if (++n > 256) break;
    check(r.low);
    check(r.high);
    // The guards keep the neighbouring codes from wrapping around at 0 and UINT32_MAX.
    if (r.low > 0) check(r.low - 1);
    if (r.high < UINT32_MAX) check(r.high + 1);
  }
  return 0;
}
