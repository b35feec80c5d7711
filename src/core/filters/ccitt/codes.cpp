/*
 * Expands the run-length code lists into direct lookup tables, so that a decoder resolves a code
 * with one index instead of a search bit by bit. Each colour's table is built on first use from
 * its own list and then the shared extended codes. The two-dimensional mode codes get a similar
 * table of 128 entries, computed at compile time.
 */
#include "core/filters/ccitt/codes.h"

namespace quorvel::core::filters::ccitt {

namespace {

// ITU-T T.4 Table 2 (terminating codes 0..63) then Table 3 (make-up codes).
constexpr Code kWhite[] = {
    {0x35, 0, 8},     {0x07, 1, 6},     {0x07, 2, 4},     {0x08, 3, 4},     {0x0B, 4, 4},     {0x0C, 5, 4},
    {0x0E, 6, 4},     {0x0F, 7, 4},     {0x13, 8, 5},     {0x14, 9, 5},     {0x07, 10, 5},    {0x08, 11, 5},
    {0x08, 12, 6},    {0x03, 13, 6},    {0x34, 14, 6},    {0x35, 15, 6},    {0x2A, 16, 6},    {0x2B, 17, 6},
    {0x27, 18, 7},    {0x0C, 19, 7},    {0x08, 20, 7},    {0x17, 21, 7},    {0x03, 22, 7},    {0x04, 23, 7},
    {0x28, 24, 7},    {0x2B, 25, 7},    {0x13, 26, 7},    {0x24, 27, 7},    {0x18, 28, 7},    {0x02, 29, 8},
    {0x03, 30, 8},    {0x1A, 31, 8},    {0x1B, 32, 8},    {0x12, 33, 8},    {0x13, 34, 8},    {0x14, 35, 8},
    {0x15, 36, 8},    {0x16, 37, 8},    {0x17, 38, 8},    {0x28, 39, 8},    {0x29, 40, 8},    {0x2A, 41, 8},
    {0x2B, 42, 8},    {0x2C, 43, 8},    {0x2D, 44, 8},    {0x04, 45, 8},    {0x05, 46, 8},    {0x0A, 47, 8},
    {0x0B, 48, 8},    {0x52, 49, 8},    {0x53, 50, 8},    {0x54, 51, 8},    {0x55, 52, 8},    {0x24, 53, 8},
    {0x25, 54, 8},    {0x58, 55, 8},    {0x59, 56, 8},    {0x5A, 57, 8},    {0x5B, 58, 8},    {0x4A, 59, 8},
    {0x4B, 60, 8},    {0x32, 61, 8},    {0x33, 62, 8},    {0x34, 63, 8},    {0x1B, 64, 5},    {0x12, 128, 5},
    {0x17, 192, 6},   {0x37, 256, 7},   {0x36, 320, 8},   {0x37, 384, 8},   {0x64, 448, 8},   {0x65, 512, 8},
    {0x68, 576, 8},   {0x67, 640, 8},   {0xCC, 704, 9},   {0xCD, 768, 9},   {0xD2, 832, 9},   {0xD3, 896, 9},
    {0xD4, 960, 9},   {0xD5, 1024, 9},  {0xD6, 1088, 9},  {0xD7, 1152, 9},  {0xD8, 1216, 9},  {0xD9, 1280, 9},
    {0xDA, 1344, 9},  {0xDB, 1408, 9},  {0x98, 1472, 9},  {0x99, 1536, 9},  {0x9A, 1600, 9},  {0x18, 1664, 6},
    {0x9B, 1728, 9},
};

// Leading zeros exist only through the length field: {0x37, 0, 10} is 0000110111, while the same
// 0x37 means run 22 at 11 bits and run 53 at 12.
constexpr Code kBlack[] = {
    {0x37, 0, 10},    {0x02, 1, 3},     {0x03, 2, 2},     {0x02, 3, 2},     {0x03, 4, 3},     {0x03, 5, 4},
    {0x02, 6, 4},     {0x03, 7, 5},     {0x05, 8, 6},     {0x04, 9, 6},     {0x04, 10, 7},    {0x05, 11, 7},
    {0x07, 12, 7},    {0x04, 13, 8},    {0x07, 14, 8},    {0x18, 15, 9},    {0x17, 16, 10},   {0x18, 17, 10},
    {0x08, 18, 10},   {0x67, 19, 11},   {0x68, 20, 11},   {0x6C, 21, 11},   {0x37, 22, 11},   {0x28, 23, 11},
    {0x17, 24, 11},   {0x18, 25, 11},   {0xCA, 26, 12},   {0xCB, 27, 12},   {0xCC, 28, 12},   {0xCD, 29, 12},
    {0x68, 30, 12},   {0x69, 31, 12},   {0x6A, 32, 12},   {0x6B, 33, 12},   {0xD2, 34, 12},   {0xD3, 35, 12},
    {0xD4, 36, 12},   {0xD5, 37, 12},   {0xD6, 38, 12},   {0xD7, 39, 12},   {0x6C, 40, 12},   {0x6D, 41, 12},
    {0xDA, 42, 12},   {0xDB, 43, 12},   {0x54, 44, 12},   {0x55, 45, 12},   {0x56, 46, 12},   {0x57, 47, 12},
    {0x64, 48, 12},   {0x65, 49, 12},   {0x52, 50, 12},   {0x53, 51, 12},   {0x24, 52, 12},   {0x37, 53, 12},
    {0x38, 54, 12},   {0x27, 55, 12},   {0x28, 56, 12},   {0x58, 57, 12},   {0x59, 58, 12},   {0x2B, 59, 12},
    {0x2C, 60, 12},   {0x5A, 61, 12},   {0x66, 62, 12},   {0x67, 63, 12},   {0x0F, 64, 10},   {0xC8, 128, 12},
    {0xC9, 192, 12},  {0x5B, 256, 12},  {0x33, 320, 12},  {0x34, 384, 12},  {0x35, 448, 12},  {0x6C, 512, 13},
    {0x6D, 576, 13},  {0x4A, 640, 13},  {0x4B, 704, 13},  {0x4C, 768, 13},  {0x4D, 832, 13},  {0x72, 896, 13},
    {0x73, 960, 13},  {0x74, 1024, 13}, {0x75, 1088, 13}, {0x76, 1152, 13}, {0x77, 1216, 13}, {0x52, 1280, 13},
    {0x53, 1344, 13}, {0x54, 1408, 13}, {0x55, 1472, 13}, {0x5A, 1536, 13}, {0x5B, 1600, 13}, {0x64, 1664, 13},
    {0x65, 1728, 13},
};

// Each of these codes begins with seven zeros, which no code in the two colour lists does, so they
// claim windows the colours leave free.
constexpr Code kExtended[] = {
    {0x08, 1792, 11}, {0x0C, 1856, 11}, {0x0D, 1920, 11}, {0x12, 1984, 12}, {0x13, 2048, 12},
    {0x14, 2112, 12}, {0x15, 2176, 12}, {0x16, 2240, 12}, {0x17, 2304, 12}, {0x1C, 2368, 12},
    {0x1D, 2432, 12}, {0x1E, 2496, 12}, {0x1F, 2560, 12},
};

// Writes a code into all the 13-bit windows that begin with it. White run 2 is 0111, length 4, so
// the shift is 9 and it fills windows 0x0E00 to 0x0FFF. A length above 13 would make the shift
// wrap.
void fill(std::array<uint32_t, 8192>& lookup, std::span<const Code> codes) {
  for (const Code& c : codes) {
    const unsigned shift = 13 - c.length;
    const uint32_t first = uint32_t{c.code} << shift;
    for (uint32_t w = first; w < first + (1u << shift); ++w) {
      // The first code to claim a window keeps it. Storing run + 1 keeps run 0 distinct from an
      // empty slot; white run 2 becomes 0x00040003.
      if (lookup[w] == 0) lookup[w] = (uint32_t{c.length} << 16) | (uint32_t{c.run} + 1);
    }
  }
}

// The empty braces zero the lookup, which fill() needs because 0 marks a free window. The table
// holds only a view of codes, so the list must outlive it, as the static arrays above do.
CodeTable build(std::span<const Code> codes) {
  CodeTable t{codes, {}};
  fill(t.lookup, codes);  // the colour's own codes first, as a sequential scan would
  fill(t.lookup, kExtended);
  return t;
}

}  // namespace

// The static local is initialised once, even when several threads make the first call together.
const CodeTable& white_codes() {
  static const CodeTable t = build(kWhite);
  return t;
}

const CodeTable& black_codes() {
  static const CodeTable t = build(kBlack);
  return t;
}

std::span<const Code> extended_makeup_codes() { return kExtended; }

namespace {

// Each test shifts away the bits that belong to whatever follows the code. For 0110101, shifting
// by 4 leaves 011, which is vertical +1 of length 3, and the 0101 stays for the next read.
constexpr ModeCode mode_of(uint32_t w) {
  if (w & 0x40) return {Mode::Vertical, 0, 1};
  if ((w >> 4) == 3) return {Mode::Vertical, 1, 3};
  if ((w >> 4) == 2) return {Mode::Vertical, -1, 3};
  if ((w >> 4) == 1) return {Mode::Horizontal, 0, 3};
  if ((w >> 3) == 1) return {Mode::Pass, 0, 4};
  if ((w >> 1) == 3) return {Mode::Vertical, 2, 6};
  if ((w >> 1) == 2) return {Mode::Vertical, -2, 6};
  if (w == 3) return {Mode::Vertical, 3, 7};
  if (w == 2) return {Mode::Vertical, -3, 7};
  if (w == 1) return {Mode::Extension, 0, 7};
  return {Mode::Invalid, 0, 7};
}

constexpr std::array<ModeCode, 128> mode_table() {
  std::array<ModeCode, 128> t{};
  for (uint32_t w = 0; w < 128; ++w) t[w] = mode_of(w);
  return t;
}

}  // namespace

// The extern declaration in the header gives this external linkage; a constexpr object at
// namespace scope would otherwise be local to this source file.
constexpr std::array<ModeCode, 128> kModeCodes = mode_table();

}  // namespace quorvel::core::filters::ccitt
